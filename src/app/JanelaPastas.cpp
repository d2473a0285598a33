// The folder tab's own options (whether a run takes in the sub-folders, lists the files found
// only at the destination, and reads the copy from the device), and how the rejected list's own
// notices reach the user.

#include "app/JanelaConcordix.h"
#include "app/TrayIcon.h"

#include "ui_JanelaConcordix.h"

#include "core/Ini.h"
#include "dialogs/Ask.h"
#include "dialogs/ListaArquivosView.h"

#include <QCheckBox>

namespace concordix {

namespace {

const QString kOpcao = QStringLiteral("opcao");
const QString kListarExtras = QStringLiteral("listar_extras");
const QString kIncluirSubdiretorios = QStringLiteral("incluir_subdiretorios");
const QString kLerCopiaDoDisco = QStringLiteral("ler_copia_do_disco");

} // namespace

// Step 11 of the creation sequence, which runs once: the boxes are set before their handlers are
// connected, so that restoring writes nothing back.
void JanelaConcordix::restoreFolderOptions()
{
    // Off unless the user turned it on: a run then looks exactly as it always has.
    ui->rz_extras->setChecked(settings().readBool(kOpcao, kListarExtras, false));
    // Off on a first start, as the form has it; then as the user left it.
    ui->rz_subdiretorios->setChecked(settings().readBool(kOpcao, kIncluirSubdiretorios, false));
    // On unless the user turned it off: a verdict about the medium, not the page cache.
    ui->rz_ler_disco->setChecked(settings().readBool(kOpcao, kLerCopiaDoDisco, true));
    ui->rz_ler_disco->setStyle(ui->rz_extras->style());

    const auto remember = [this](QCheckBox* box, const QString& key) {
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
            settings().writeBool(kOpcao, key, on);
            saveSettings();
        });
    };
    remember(ui->rz_subdiretorios, kIncluirSubdiretorios);
    remember(ui->rz_ler_disco, kLerCopiaDoDisco);

    // A balloon where a tray shows one; a box otherwise, so that the notice is never lost.
    connect(ui->lista_arquivos, &ListaArquivosView::notice, this, [this](const QString& text) {
        if (tray_icone && tray_icone->isDocked())
            showBalloon(applicationTitle(), text);
        else
            Ask::information(this, text);
    });
}

void JanelaConcordix::rz_extrasClick()
{
    settings().writeBool(kOpcao, kListarExtras, ui->rz_extras->isChecked());
    saveSettings();
}

} // namespace concordix
