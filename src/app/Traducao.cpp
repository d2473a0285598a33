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
QString caption(int n)
{
    return normalizedLineBreaks(lerid(n));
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
        lista->setHeaderTexts(caption(12), caption(58), caption(105));
    ui.page_controle->setTabText(ui.page_controle->indexOf(ui.tab01), caption(0));
    ui.page_controle->setTabText(ui.page_controle->indexOf(ui.tab02), caption(1));
    ui.grupo_opcao->setTitle(caption(2));
    ui.lab06->setText(caption(3));
    ui.rz_sempre_acima->setText(caption(4));
    ui.rz_minimizar->setText(caption(57));
    ui.group_pasta->setTitle(caption(5));
    ui.lab07->setText(caption(6));
    ui.lab08->setText(caption(7));
    ui.rz_subdiretorios->setText(caption(8));
    ui.rz_extras->setText(caption(87));
    ui.rz_ler_disco->setText(caption(95));
    ui.bt_verificar01->setText(caption(9));
    ui.bt_verificar02->setText(caption(9));
    ui.lab09->setText(caption(10));
    ui.group_arquivo->setTitle(caption(12));
    ui.lab01->setText(caption(13));
    ui.lab02->setText(caption(14));
    ui.lab03->setText(caption(15));
    ui.lab04->setText(caption(13));
    ui.lab05->setText(caption(14));
    ui.md5_origem->setText(caption(40));
    ui.md5_destino->setText(caption(40));
    ui.bt_copiar->setText(caption(11));
    ui.title_memoria->setText(caption(65));
    ui.image_site->setToolTip(plainToolTip(lerid(70)));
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
                ->setText(lerid(40) + QLatin1Char(' ') + w.m_digest[side].digest);
        }
    }
    // The about entry is bound to its action: the action carries the caption to the entry.
    w.menu_sobre->setText(caption(61));
    w.Sobre1->setText(caption(61));
    w.RestaurarMinimizar1->setText(caption(60));
    w.Sair1->setText(caption(62));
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
