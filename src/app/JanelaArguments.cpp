// Paths handed to the main window from outside: the program's own arguments and folders dropped
// on the folder tab's edits.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "app/FileDropReceiver.h"
#include "core/FileSystem.h"
#include "core/FolderListing.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"
#include "dialogs/Ask.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Unico.h"

namespace concordix {

// Relative arguments are joined to currentFolder, or stay relative when it is empty. With /tmp,
// "." becomes /tmp and "./a" is joined as "a"; ".." is not resolved here. Only the first "--" is
// dropped: a later one is a path, and so is an argument that starts with a dash, before or after
// it.
QStringList pathsFromArguments(const QList<QByteArray>& arguments, const QByteArray& currentFolder)
{
    QStringList paths;
    bool options = true;
    const QString current = pathFromNative(currentFolder);
    for (const QByteArray& argument : arguments) {
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (argument.isEmpty())
            continue;
        QString path = pathFromNative(argument);
        if (!path.startsWith(QLatin1Char('/')) && !current.isEmpty()) {
            if (path == QLatin1String("."))
                path = current;
            else
                path = childPath(current, path.startsWith(QLatin1String("./")) ? path.mid(2) : path);
        }
        paths.append(path);
    }
    return paths;
}

// openDigestPaths has the first say, and true from it ends the matter. What remains must be one or
// two paths of the same kind, where whatever isFolder denies is treated as a file. Files start
// work at once, while folders only fill the edits and wait for the user.
void JanelaConcordix::openPaths(const QStringList& paths)
{
    if (paths.isEmpty() || openDigestPaths(paths))
        return;
    const bool folders = isFolder(paths.first());
    // The kind of the second path is looked at only when there are exactly two; a folder with a
    // file is refused before any edit changes.
    if (paths.size() > 2 || (paths.size() == 2 && isFolder(paths.last()) != folders)) {
        Ask::warning(this, lerid(Msg::OpenOneOrTwo));
        return;
    }
    if (folders) {
        ui->page_controle->setCurrentWidget(ui->tab02);
        putFolderInEdit(ui->pasta_origem, paths.first());
        if (paths.size() == 2)
            putFolderInEdit(ui->pasta_destino, paths.last());
        return;
    }
    ui->page_controle->setCurrentWidget(ui->tab01);
    if (paths.size() == 1) {
        startSingleDigest(paths.first(), 1);
        return;
    }
    // As if the user had chosen both files and pressed Verify: the edits name them, and the
    // verdict follows the digests.
    putPathInEdit(1, paths.first());
    putPathInEdit(2, paths.last());
    bt_verificar01Click();
}

void JanelaConcordix::acceptFolderDrops()
{
    for (QLineEdit* edit : {ui->pasta_origem, ui->pasta_destino}) {
        // The receiver is a child of its edit, which deletes it.
        auto* receiver = new FileDropReceiver(edit, edit->objectName() + QStringLiteral("_drop"));
        connect(receiver, &FileDropReceiver::filesDropped, this,
                [this, edit](const QStringList& paths, QPoint) {
                    // The count comes first, since a folder dropped together with something that
                    // is not a local file is still two items and is refused.
                    if (paths.size() != 1 || paths.first().isEmpty() || !isFolder(paths.first())) {
                        Ask::warning(this, lerid(Msg::DropOneFolder));
                        return;
                    }
                    putFolderInEdit(edit, paths.first());
                });
    }
}

} // namespace concordix
