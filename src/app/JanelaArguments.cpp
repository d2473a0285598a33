// Paths handed to the main window from outside: the program's own arguments and folders dropped
// on the folder tab's edits.

#include "app/JanelaConcordix.h"

#include "ui_JanelaConcordix.h"

#include "app/FileDropReceiver.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "dialogs/FormPasta.h"
#include "workers/Ask.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Unico.h"

#include <sys/stat.h>

namespace concordix {

namespace {

// True for a folder, or a link to one.
bool isFolder(const QString& path)
{
    struct stat st {};
    return ::stat(pathToNative(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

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
        if (path == QLatin1String("."))
            path = current.isEmpty() ? path : current;
        else if (path.startsWith(QLatin1String("./")))
            path = current.isEmpty() ? path : current + path.mid(1);
        else if (!path.startsWith(QLatin1Char('/')) && !current.isEmpty())
            path = current + QLatin1Char('/') + path;
        paths.append(path);
    }
    return paths;
}

void JanelaConcordix::openPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const bool folders = isFolder(paths.first());
    if (paths.size() > 2 || (paths.size() == 2 && isFolder(paths.last()) != folders)) {
        Ask::warning(this, lerid(85));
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
    QList<ThreadMD5Unico::Job> jobs{ThreadMD5Unico::Job{1, paths.first()}};
    if (paths.size() == 2)
        jobs.append(ThreadMD5Unico::Job{2, paths.last()});
    startWorker(new ThreadMD5Unico(*this, jobs));
}

void JanelaConcordix::acceptFolderDrops()
{
    for (QLineEdit* edit : {ui->pasta_origem, ui->pasta_destino}) {
        auto* receiver = new FileDropReceiver(edit, edit->objectName() + QStringLiteral("_drop"));
        connect(receiver, &FileDropReceiver::filesDropped, this,
                [this, edit](const QStringList& paths, QPoint) {
                    if (paths.size() != 1 || paths.first().isEmpty() || !isFolder(paths.first())) {
                        Ask::warning(this, lerid(86));
                        return;
                    }
                    putFolderInEdit(edit, paths.first());
                });
    }
}

} // namespace concordix
