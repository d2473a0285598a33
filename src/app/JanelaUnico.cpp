// The single-file tab of the main window: choosing a file for a side by dialog, by drop or by
// typing, the digest of that one file (behind a progress dialog that can stop it), and the verdict.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "core/FolderListing.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormAbrir.h"
#include "dialogs/Ask.h"
#include "dialogs/FormMultiplos.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Unico.h"

namespace concordix {

namespace {

const QColor kDroppedColour(0, 255, 0);

} // namespace

void JanelaConcordix::startSingleDigest(const QString& path, int side)
{
    arquivo = path;
    md5tipo = side;
    startWorker(new ThreadMD5Unico({*this, *this, *this}, ThreadMD5Unico::Job{md5tipo, arquivo}));
}

QString JanelaConcordix::sidePath(int side) const
{
    const QLineEdit* edit = side == 1 ? ui->arq_origem : ui->arq_destino;
    return realPathBehind(edit->text(), m_pathInEdit[side == 1 ? 0 : 1]);
}

void JanelaConcordix::putPathInEdit(int side, const QString& path)
{
    m_pathInEdit[side == 1 ? 0 : 1] = path;
    (side == 1 ? ui->arq_origem : ui->arq_destino)->setText(displayPath(path));
}

void JanelaConcordix::showDigest(int side, const QString& path, const QString& digest,
                                 const std::optional<FileIdentity>& identity)
{
    m_digest[side == 1 ? 0 : 1] = SideDigest{path, digest, identity};
    (side == 1 ? ui->md5_origem : ui->md5_destino)
        ->setText(lerid(Msg::DigestLabel) + QLatin1Char(' ') + digest);
}

QString JanelaConcordix::digestFor(int side, const QString& path) const
{
    const SideDigest& d = m_digest[side == 1 ? 0 : 1];
    if (d.digest.isEmpty() || d.path != path)
        return {};
    // A translation puts the label back to the bare prefix: the digest is then no longer shown.
    const QLabel* label = side == 1 ? ui->md5_origem : ui->md5_destino;
    if (label->text() != lerid(Msg::DigestLabel) + QLatin1Char(' ') + d.digest)
        return {};
    // A file written over since it was read (or replaced, or gone) needs a digest of its own.
    if (!d.identity || fileIdentity(path) != d.identity)
        return {};
    return d.digest;
}

void JanelaConcordix::reportDigestFailure(int side, const QString& path, const QString& reason)
{
    // The progress dialog may still hold the window disabled.
    const Msg failed = side == 1 ? Msg::SourceDigestFailedWhy : Msg::DestinationDigestFailedWhy;
    Ask::critical(Ask::AboveAll, lerid(failed).arg(displayPath(path), reason));
}

ProgressSink* JanelaConcordix::openDigestProgress(std::shared_ptr<VerifyControl> control)
{
    // No run control of the window's: a close during a digest leaves at once, abandoning it.
    abrir_progresso(*this, *this, this, std::move(control));
    return form_multiplos();
}

void JanelaConcordix::closeDigestProgress()
{
    fechar_progresso();
}

bool JanelaConcordix::refuseSameFile()
{
    const std::optional<FileIdentity> source = fileIdentity(sidePath(1));
    const std::optional<FileIdentity> destination = fileIdentity(sidePath(2));
    if (!source || !destination || source->device != destination->device
        || source->inode != destination->inode)
        return false;
    Ask::warning(this, lerid(Msg::SameFileBothSides));
    return true;
}

void JanelaConcordix::connectFileEdits()
{
    for (int side : {1, 2}) {
        QLineEdit* edit = side == 1 ? ui->arq_origem : ui->arq_destino;
        connect(edit, &QLineEdit::textChanged, this, [this, side] { fileEditChanged(side); });
        connect(edit, &QLineEdit::returnPressed, this, &JanelaConcordix::bt_verificar01Click);
        for (QLabel* label : {ui->md5_origem, ui->md5_destino})
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
}

void JanelaConcordix::fileEditChanged(int side)
{
    SideDigest& d = m_digest[side == 1 ? 0 : 1];
    if (d.digest.isEmpty() || d.path == sidePath(side))
        return;
    // The digest shown belongs to the file named before: beside another path it would mislead.
    d = SideDigest{};
    (side == 1 ? ui->md5_origem : ui->md5_destino)->setText(lerid(Msg::DigestLabel));
}

void JanelaConcordix::chooseFile(int side)
{
    AbrirDialogo->setNameFilter(QStringLiteral("%1 (*)").arg(lerid(Msg::AllFilesFilter).trimmed()));
    AbrirDialogo->selectFile(m_lastChosenFile);
    if (AbrirDialogo->exec() != QDialog::Accepted || AbrirDialogo->selectedFile().isEmpty())
        return;
    m_lastChosenFile = AbrirDialogo->selectedFile();
    startSingleDigest(m_lastChosenFile, side);
}

void JanelaConcordix::bt01Click()
{
    chooseFile(1);
}

void JanelaConcordix::bt02Click()
{
    chooseFile(2);
}

void JanelaConcordix::dropFiles(const QStringList& paths, int side)
{
    if (paths.size() > 1) {
        Ask::warning(this, lerid(Msg::DropOneFile));
        return;
    }
    const QString path = paths.value(0);
    if (path.isEmpty()) // not a local file
        return;
    startSingleDigest(path, side);
    QFrame* square = side == 1 ? ui->cor_origem : ui->cor_destino;
    QPalette pal = square->palette();
    pal.setColor(QPalette::Window, kDroppedColour);
    square->setPalette(pal);
}

void JanelaConcordix::drag_a_origemFMDragDrop(const QStringList& paths, QPoint)
{
    dropFiles(paths, 1);
}

void JanelaConcordix::drag_a_destinoFMDragDrop(const QStringList& paths, QPoint)
{
    dropFiles(paths, 2);
}

void JanelaConcordix::bt_verificar01Click()
{
    if (ui->arq_origem->text().isEmpty() || ui->arq_destino->text().isEmpty()) {
        Ask::warning(this, lerid(Msg::FilesNeeded));
        return;
    }
    // One file given twice would always pass for its own copy, as one folder would.
    if (refuseSameFile())
        return;
    // A digest counts only for the file it was computed from. A side without one for the file its
    // edit names now (typed by hand, a translation since, a failed digest after an earlier
    // success) is digested first; two missing digests can never pass for equal ones.
    QList<ThreadMD5Unico::Job> missing;
    for (int side : {1, 2}) {
        const QString path = sidePath(side);
        if (digestFor(side, path).isEmpty())
            missing.append(ThreadMD5Unico::Job{side, path});
    }
    if (missing.isEmpty())
        giveVerdict();
    else
        startWorker(new ThreadMD5Unico({*this, *this, *this}, missing));
}

void JanelaConcordix::giveVerdict()
{
    const QString origem = digestFor(1, sidePath(1));
    const QString destino = digestFor(2, sidePath(2));
    if (origem.isEmpty() || destino.isEmpty() || refuseSameFile())
        return;
    if (origem != destino)
        Ask::critical(this, lerid(Msg::FilesDiffer));
    else
        Ask::information(this, lerid(Msg::FilesEqual)); // good news: no warning sign
}

} // namespace concordix
