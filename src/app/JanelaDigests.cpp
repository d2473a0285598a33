// The folder tab's digest files: the source folder's digests saved to a file that md5sum and
// `concordix-cli check` read, and the destination folder checked against such a file, with the
// rows, progress and summary of a folder verification. The buttons are made here, from code,
// under the folder group.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "core/FileSystem.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/Ask.h"
#include "dialogs/FormFinal.h"
#include "dialogs/FormPasta.h"
#include "workers/ThreadMD5Digests.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>

namespace concordix {

namespace {

// Placed in the free space of the designed page, no designed control moved: "Save Digests..."
// under Verify, beside the folder group; "Check Against Digest File..." right-aligned on the line
// of the list's caption, whose text ends well before it.
constexpr int kButtonHeight = 22;
constexpr int kSaveY = 127;
constexpr int kCheckY = 152;
constexpr int kGap = 6;

bool isDigestFileName(const QString& path)
{
    return path.endsWith(QLatin1String(".md5"), Qt::CaseInsensitive);
}

// The dialog is Qt's own, not the desktop's: its controls can be reached by tests, and the
// names it hands back are the bytes on disk whatever their encoding.
QString chooseDigestFile(QWidget* owner, QFileDialog::AcceptMode mode, const QString& offered)
{
    QFileDialog dialog(owner);
    dialog.setObjectName(mode == QFileDialog::AcceptSave ? QStringLiteral("dialogo_salvar_digests")
                                                         : QStringLiteral("dialogo_conferir_digests"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setWindowTitle(
        lerid(mode == QFileDialog::AcceptSave ? Msg::SaveDigestsTitle : Msg::CheckDigestsTitle));
    dialog.setNameFilters({lerid(Msg::DigestFileFilter), lerid(Msg::AnyFileFilter)});
    if (mode == QFileDialog::AcceptSave)
        dialog.setDefaultSuffix(QStringLiteral("md5"));
    if (!offered.isEmpty()) {
        dialog.setDirectory(QFileInfo(offered).absolutePath());
        dialog.selectFile(QFileInfo(offered).fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

} // namespace

void JanelaConcordix::addDigestButtons()
{
    QWidget* page = ui->tab02;
    bt_salvar_digests = new QPushButton(page);
    bt_salvar_digests->setObjectName(QStringLiteral("bt_salvar_digests"));
    bt_conferir_digests = new QPushButton(page);
    bt_conferir_digests->setObjectName(QStringLiteral("bt_conferir_digests"));
    // Reached as the page's other buttons beside its edits are: by the mouse, not by Tab.
    for (QPushButton* b : {bt_salvar_digests, bt_conferir_digests})
        b->setFocusPolicy(ui->bt_copiar->focusPolicy());
    translateDigestButtons();
    connect(bt_salvar_digests, &QPushButton::clicked, this, &JanelaConcordix::bt_salvar_digestsClick);
    connect(bt_conferir_digests, &QPushButton::clicked, this, &JanelaConcordix::bt_conferir_digestsClick);
    // A verification of two folders makes the list's rows copyable again.
    connect(ui->bt_verificar02, &QToolButton::clicked, this, [this] { ui->bt_copiar->setEnabled(true); });
}

void JanelaConcordix::translateDigestButtons()
{
    if (!bt_salvar_digests)
        return;
    bt_salvar_digests->setText(lerid(Msg::SaveDigestsButton));
    bt_conferir_digests->setText(lerid(Msg::CheckDigestsButton));
    const QRect verify = ui->bt_verificar02->geometry();
    const int right = verify.right() + 1;
    const int groupRight = ui->group_pasta->geometry().right() + 1;
    bt_salvar_digests->setGeometry(groupRight + kGap / 2, kSaveY, right - groupRight - kGap / 2, kButtonHeight);
    // As wide as its text asks, never over the caption's text.
    const QRect caption = ui->lab09->geometry();
    const int captionEnd = caption.x() + ui->lab09->fontMetrics().horizontalAdvance(ui->lab09->text()) + kGap;
    const int width = std::min(bt_conferir_digests->sizeHint().width(), right - captionEnd);
    bt_conferir_digests->setGeometry(right - width, kCheckY, width, kButtonHeight);
}

void JanelaConcordix::bt_salvar_digestsClick()
{
    const QString folder = folderInEdit(ui->pasta_origem);
    if (folder.isEmpty()) {
        Ask::warning(this, lerid(Msg::SourceFolderNeeded));
        return;
    }
    const QString offered = folder.endsWith(QLatin1Char('/')) ? QString() : folder + QStringLiteral(".md5");
    const QString file = chooseDigestFile(this, QFileDialog::AcceptSave, offered);
    if (file.isEmpty())
        return;
    minimizado = false;
    ThreadMD5Digests::iniciar(*this, *this, *this,
                              {DigestJob::Kind::Save, folder, file, ui->rz_subdiretorios->isChecked(), false,
                               ReadMode::FromDevice});
}

void JanelaConcordix::bt_conferir_digestsClick()
{
    if (folderInEdit(ui->pasta_destino).isEmpty()) {
        Ask::warning(this, lerid(Msg::DestinationFolderNeeded));
        return;
    }
    const QString file = chooseDigestFile(this, QFileDialog::AcceptOpen, m_digestFileOffered);
    if (!file.isEmpty())
        startDigestCheck(file);
}

void JanelaConcordix::startDigestCheck(const QString& digestFile)
{
    m_digestFileOffered = digestFile;
    minimizado = false;
    ThreadMD5Digests::iniciar(*this, *this, *this,
                              {DigestJob::Kind::Check, folderInEdit(ui->pasta_destino), digestFile, true,
                               ui->rz_extras->isChecked(),
                               ui->rz_ler_disco->isChecked() ? ReadMode::FromDevice : ReadMode::Cached});
}

bool JanelaConcordix::openDigestPaths(const QStringList& paths)
{
    if (paths.isEmpty() || paths.size() > 2 || !isDigestFileName(paths.first()) || !isRegularFile(paths.first())
        || (paths.size() == 2 && !isFolder(paths.last())))
        return false;
    const QString file = paths.first();
    const QString folder = paths.size() == 2 ? paths.last() : file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
    ui->page_controle->setCurrentWidget(ui->tab02);
    putFolderInEdit(ui->pasta_destino, folder.isEmpty() ? QStringLiteral("/") : folder);
    m_digestFileOffered = file;
    if (paths.size() == 2)
        startDigestCheck(file);
    return true;
}

void JanelaConcordix::showDigestSummary(const VerifyCounts& counts, const QString& status, bool good,
                                        const std::vector<std::pair<QString, qint64>>& more)
{
    const OutcomeStatus outcome{status, good ? QColor(0, 128, 0) : QColor(255, 0, 0)};
    mostrar_resultado(this, counts, outcome,
                      [this](const QString& title, const QString& text) { showBalloon(title, text); }, more);
}

void JanelaConcordix::digestCheckShown()
{
    // The rows are not of a comparison of two folders: nothing to copy over them, nothing to
    // check again.
    m_lastRun.reset();
    teste_md5 = false;
    ui->bt_copiar->setEnabled(false);
}

} // namespace concordix
