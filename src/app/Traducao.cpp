#include "app/Traducao.h"

#include "ui_JanelaConcordix.h"

#include "app/JanelaConcordix.h"
#include "app/SideTabWidget.h"
#include "core/Catalogo.h"
#include "core/QtTranslation.h"
#include "dialogs/ErrorReport.h"
#include "dialogs/FormMultiplos.h"
#include "workers/ListaArquivos.h"

#include <QAction>
#include <QSignalBlocker>
#include <QTextDocument>

namespace concordix {

namespace {

// A message as a caption: the line breaks a language file marks become the ones Qt lays out.
QString caption(Msg m)
{
    return normalizedLineBreaks(lerid(m));
}

// Tool tips guess at rich text; a hint from a language file is always shown as it is written.
QString plainToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setCaptions(Ui::JanelaConcordix& ui)
{
    if (ListaArquivos* lista = ui.lista_arquivos->lista())
        lista->setHeaderTexts(caption(Msg::FileLabel), caption(Msg::KindColumn),
                              caption(Msg::PathColumn));
    ui.page_controle->setTabText(ui.page_controle->indexOf(ui.tab01), caption(Msg::SingleFileTab));
    ui.page_controle->setTabText(ui.page_controle->indexOf(ui.tab02), caption(Msg::FoldersTab));
    ui.grupo_opcao->setTitle(caption(Msg::OptionsGroup));
    ui.lab06->setText(caption(Msg::LanguageLabel));
    ui.rz_sempre_acima->setText(caption(Msg::AlwaysOnTopOption));
    ui.rz_minimizar->setText(caption(Msg::MinimizeToTrayOption));
    ui.group_pasta->setTitle(caption(Msg::FoldersGroup));
    ui.lab07->setText(caption(Msg::SourceFolderLabel));
    ui.lab08->setText(caption(Msg::DestinationFolderLabel));
    ui.rz_subdiretorios->setText(caption(Msg::IncludeSubfoldersOption));
    ui.rz_extras->setText(caption(Msg::ExtrasOption));
    ui.rz_ler_disco->setText(caption(Msg::ReadFromDeviceOption));
    ui.bt_verificar01->setText(caption(Msg::VerifyButton));
    ui.bt_verificar02->setText(caption(Msg::VerifyButton));
    ui.lab09->setText(caption(Msg::RejectedListLabel));
    ui.group_arquivo->setTitle(caption(Msg::FileLabel));
    ui.lab01->setText(caption(Msg::SourceFileLabel));
    ui.lab02->setText(caption(Msg::DestinationFileLabel));
    ui.lab03->setText(caption(Msg::DragDropHint));
    ui.lab04->setText(caption(Msg::SourceFileLabel));
    ui.lab05->setText(caption(Msg::DestinationFileLabel));
    ui.md5_origem->setText(caption(Msg::DigestLabel));
    ui.md5_destino->setText(caption(Msg::DigestLabel));
    ui.bt_copiar->setText(caption(Msg::CopyRejectedButton));
    ui.title_memoria->setText(caption(Msg::MemoryInUseLabel));
    ui.image_site->setToolTip(plainToolTip(lerid(Msg::VisitWebSiteHint)));
}

} // namespace

void traduzir(JanelaConcordix& w, MessageList table)
{
    MessageTable::publish(std::move(table));
    // A digest on show stays, behind the new caption: a switch loses no result.
    bool shown[2];
    for (int side : {0, 1}) {
        const QLabel* label = side == 0 ? w.ui->md5_origem : w.ui->md5_destino;
        const QString& digest = w.m_digest[side].digest;
        shown[side] = !digest.isEmpty() && label->text().endsWith(QLatin1Char(' ') + digest);
    }
    setCaptions(*w.ui);
    w.nameBrowseControls();
    for (int side : {0, 1}) {
        if (shown[side]) {
            (side == 0 ? w.ui->md5_origem : w.ui->md5_destino)
                ->setText(lerid(Msg::DigestLabel) + QLatin1Char(' ') + w.m_digest[side].digest);
        }
    }
    // The about entry is bound to its action: the action carries the caption to the entry.
    w.menu_sobre->setText(caption(Msg::About));
    w.Sobre1->setText(caption(Msg::About));
    w.RestaurarMinimizar1->setText(caption(Msg::RestoreMinimizeEntry));
    w.Sair1->setText(caption(Msg::QuitEntry));
}

void traduzir(JanelaConcordix& w, const QString& languageFile)
{
    const QLocale locale = languageLocale(languageFile);
    useQtTranslation(locale);
    setSizeLocale(locale);
    traduzir(w, MessageTable::load(languageFile));
    setErrorReportTexts(ErrorReportTexts::load(languageFile));
}

void carregar_idiomas(JanelaConcordix& w, const QString& languageFolder)
{
    const Catalogo catalogo = Catalogo::discover(languageFolder, w.settings());
    // Written now, or with the rest of the start when the creation sequence runs; a failure is
    // reported by the window and the language is applied all the same.
    w.saveSettings();
    if (!catalogo.found)
        return;

    // Filling and selecting are the program's doing, not a user's choice of language.
    {
        const QSignalBlocker blocker(w.ui->idiomas);
        w.ui->idiomas->clear();
        w.ui->idiomas->addItems(catalogo.items);
        w.ui->idiomas->setCurrentIndex(-1);
    }
    traduzir(w, catalogo.languageFile);
    {
        const QSignalBlocker blocker(w.ui->idiomas);
        w.ui->idiomas->setCurrentIndex(catalogo.selected);
    }
}

void carregar_idiomas(JanelaConcordix& w)
{
    carregar_idiomas(w, languageFolder());
}

} // namespace concordix
