// The folder tab's own option: whether a run also lists the files found only at the destination.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "core/Ini.h"

namespace concordix {

namespace {

const QString kOpcao = QStringLiteral("opcao");
const QString kListarExtras = QStringLiteral("listar_extras");

} // namespace

void JanelaConcordix::restoreFolderOptions()
{
    // Off unless the user turned it on: a run then looks exactly as it always has.
    ui->rz_extras->setChecked(settings().readBool(kOpcao, kListarExtras, false));
}

void JanelaConcordix::rz_extrasClick()
{
    settings().writeBool(kOpcao, kListarExtras, ui->rz_extras->isChecked());
    saveSettings();
}

} // namespace concordix
