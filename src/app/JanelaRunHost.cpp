// The main window as the host of runs: what workers and dialogs reach of it (the roles of
// workers/WindowRoles.h), in terms of its own controls and of the dialogs a run opens.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "app/Traducao.h"
#include "core/MessageTable.h"
#include "dialogs/Ask.h"
#include "dialogs/ErrorReport.h"
#include "dialogs/FormEspera.h"
#include "dialogs/FormFinal.h"
#include "dialogs/FormMultiplos.h"
#include "dialogs/FormPasta.h"
#include "workers/ListaArquivos.h"

#include <QAction>

#include <utility>

namespace concordix {

FolderRequest JanelaConcordix::folderRequest() const
{
    return {folderInEdit(ui->pasta_origem), folderInEdit(ui->pasta_destino),
            ui->rz_subdiretorios->isChecked(), ui->rz_extras->isChecked(),
            ui->rz_ler_disco->isChecked()};
}

ListaArquivos* JanelaConcordix::rejectedList()
{
    return ui->lista_arquivos->lista();
}

bool JanelaConcordix::holdCloseForRun()
{
    FormMultiplos* form = form_multiplos();
    if (!form || !m_runControl)
        return false; // no folder verification, or one past its progress dialog: nothing to lose
    if (!m_leaveAfterStop && !form->stopPending()) {
        // The stop button's own way: the digests halt and the run asks its stop question.
        m_leaveAfterStop = true;
        form->bt_pararClick();
    }
    return true;
}

void JanelaConcordix::setRunMenus(RunMenus stage)
{
    const auto enable = [](QAction* action, bool on) {
        if (action)
            action->setEnabled(on);
    };
    // The window's stop state follows the stop question; a run that ended stopped keeps it.
    if (stage != RunMenus::Ended)
        parar = stage == RunMenus::StopAsked;
    if (stage == RunMenus::StopDeclined)
        m_leaveAfterStop = false;
    if (stage == RunMenus::Ended) {
        const bool stopped = m_runControl && m_runControl->isStopRequested();
        m_runControl.reset();
        if (std::exchange(m_leaveAfterStop, false) && stopped) {
            close();
            return;
        }
    }
    switch (stage) {
    case RunMenus::Started:
        enable(Sair1, false);
        break;
    case RunMenus::StopAsked:
        enable(Sobre1, false);
        enable(RestaurarMinimizar1, false);
        break;
    case RunMenus::StopDeclined:
    case RunMenus::Ended:
        if (stage == RunMenus::Ended)
            enable(Sair1, true);
        // The about entry stays off while the about box is open: it would only bring it back.
        enable(Sobre1, !sobre_aberto);
        enable(RestaurarMinimizar1, true);
        break;
    }
}

void JanelaConcordix::setTrayBusy()
{
    startAnimation();
    setTrayHint(lerid(Msg::VerifyingFiles));
}

void JanelaConcordix::setTrayAtRest()
{
    stopAnimation();
    setTrayPicture(0);
    setTrayHint(applicationTitle());
}

void JanelaConcordix::openWait(const QString& title)
{
    espera_abrir(this, title);
}

void JanelaConcordix::setWaitTitle(const QString& title)
{
    espera_titulo(title);
}

void JanelaConcordix::closeWait()
{
    espera_fechar();
}

void JanelaConcordix::openProgress(std::shared_ptr<VerifyControl> control)
{
    m_runControl = control;
    m_leaveAfterStop = false;
    abrir_progresso(*this, *this, this, std::move(control));
}

ProgressSink* JanelaConcordix::progress()
{
    return form_multiplos();
}

void JanelaConcordix::closeProgress()
{
    fechar_progresso();
}

void JanelaConcordix::showSummary(const VerifyReport& report)
{
    if (ListaArquivos* lista = rejectedList())
        lista->setSummary(report);
    mostrar_resultado(this, report,
                      [this](const QString& title, const QString& text) {
                          showBalloon(title, text);
                      });
}

void JanelaConcordix::applyLanguage(MessageList table, const QLocale& locale)
{
    setSizeLocale(locale);
    traduzir(*this, std::move(table));
    translateDigestButtons();
    // The item chosen is now the language in force, also when the box kept the focus through the
    // switch and so sees no new entry before the next choice.
    index = ui->idiomas->currentIndex();
}

QString JanelaConcordix::chosenLanguageName() const
{
    return ui->idiomas->currentText();
}

std::shared_ptr<VerifyRun> JanelaConcordix::lastRun() const
{
    return m_lastRun;
}

void JanelaConcordix::keepRun(std::shared_ptr<VerifyRun> run)
{
    m_lastRun = std::move(run);
}

void JanelaConcordix::rowsCopied()
{
    teste_md5 = true;
}

static_assert(int(BoxRequest::Ok) == int(Ask::Ok) && int(BoxRequest::Yes) == int(Ask::Yes)
              && int(BoxRequest::No) == int(Ask::No) && int(BoxRequest::Cancel) == int(Ask::Cancel)
              && int(BoxRequest::NoButton) == int(Ask::NoButton));

BoxRequest::Button JanelaConcordix::showBox(const BoxRequest& box)
{
    QWidget* owner = this;
    if (box.owner == BoxRequest::Owner::Progress)
        owner = form_multiplos(); // no dialog: above all, as the progress dialog would be
    else if (box.owner == BoxRequest::Owner::AboveAll)
        owner = Ask::AboveAll;
    const Ask::Extras extras{box.objectName, box.details};
    // The stop question of a close request says that the program closes when the run stops.
    const QString questionText = m_leaveAfterStop && box.objectName == QLatin1String("pergunta_parar")
        ? lerid(Msg::StopAndCloseQuestion)
        : box.text;
    Ask::Button pressed = Ask::NoButton;
    switch (box.kind) {
    case BoxRequest::Kind::Question:
        pressed = Ask::question(owner, questionText, Ask::Buttons::fromInt(box.buttons), extras);
        break;
    case BoxRequest::Kind::Information:
        pressed = Ask::information(owner, box.text, extras);
        break;
    case BoxRequest::Kind::Warning:
        pressed = Ask::warning(owner, box.text, extras);
        break;
    case BoxRequest::Kind::Critical:
        pressed = Ask::critical(owner, box.text, extras);
        break;
    }
    return BoxRequest::Button(int(pressed));
}

void JanelaConcordix::reportError(const QString& text)
{
    showErrorReport(text);
}

} // namespace concordix
