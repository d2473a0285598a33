#include "app/FileDropReceiver.h"

#include "core/PathCodec.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace concordix {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

QByteArray localHostName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return QByteArray(buf);
}

// The local path of one URI, or an empty string when it does not name a local file.
QString localPath(const QByteArray& uri)
{
    const int colon = uri.indexOf(':');
    if (colon <= 0 || uri.left(colon).toLower() != "file")
        return {};
    QByteArray rest = uri.mid(colon + 1);
    // A fragment or query is never part of a file URI's path; a name holding "#" or "?" arrives
    // percent-encoded.
    const int cut = [&] {
        const int hash = rest.indexOf('#');
        const int query = rest.indexOf('?');
        if (hash < 0)
            return query;
        if (query < 0)
            return hash;
        return qMin(hash, query);
    }();
    if (cut >= 0)
        rest.truncate(cut);
    if (rest.startsWith("//")) {
        const int slash = rest.indexOf('/', 2);
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.toLower() != "localhost" && host != localHostName())
            return {};
        rest = slash < 0 ? QByteArray() : rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
    if (bytes.contains('\0'))
        return {};
    return pathFromNative(bytes);
}

} // namespace

QStringList pathsFromUriList(const QByteArray& uriList)
{
    QStringList paths;
    const QList<QByteArray> lines = uriList.split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        paths.append(localPath(line));
    }
    return paths;
}

FileDropReceiver::FileDropReceiver(QWidget* target, const QString& name)
    : QObject(target)
    , m_target(target)
{
    setObjectName(name);
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool FileDropReceiver::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (e->mimeData() && e->mimeData()->hasFormat(kUriList))
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (!e->mimeData() || !e->mimeData()->hasFormat(kUriList)) {
            e->ignore();
            return true;
        }
        const QStringList paths = pathsFromUriList(e->mimeData()->data(kUriList));
        e->acceptProposedAction();
        // Delivered after the drop has finished: the handler may open a modal box, and the file
        // manager that started the drag must not wait for the user to close it.
        if (!paths.isEmpty()) {
            const QPoint pos = e->position().toPoint();
            QMetaObject::invokeMethod(
                this, [this, paths, pos] { Q_EMIT filesDropped(paths, pos); }, Qt::QueuedConnection);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace concordix
