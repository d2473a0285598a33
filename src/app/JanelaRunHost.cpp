// The main window as the host of runs: what workers and dialogs reach of it (RunHost), in terms
// of its own controls and of the dialogs a run opens.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "app/Traducao.h"
#include "core/MessageTable.h"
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
            ui->rz_subdiretorios->isChecked(), ui->rz_extras->isChecked()};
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
    setTrayHint(lerid(38));
}

void JanelaConcordix::setTrayAtRest()
{
    stopAnimation();
    setTrayPicture(0);
    setTrayHint(applicationTitle());
}

void JanelaConcordix::openWait(const QString& title)
{
    espera_abrir(title);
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
    abrir_progresso(*this, std::move(control));
}

ProgressSink* JanelaConcordix::progress()
{
    return form_multiplos();
}

void JanelaConcordix::closeProgress()
{
    fechar_progresso();
}

void JanelaConcordix::showSummary(const VerifyCounts& counts, bool listHasRows)
{
    mostrar_resultado(counts, outcomeStatus(listHasRows),
                      [this](const QString& title, const QString& text) {
                          showBalloon(title, text);
                      });
}

void JanelaConcordix::applyLanguage(MessageList table)
{
    traduzir(*this, std::move(table));
    // The item chosen is now the language in force, also when the box kept the focus through the
    // switch and so sees no new entry before the next choice.
    index = ui->idiomas->currentIndex();
}

QString JanelaConcordix::chosenLanguageName() const
{
    return ui->idiomas->currentText();
}

} // namespace concordix
