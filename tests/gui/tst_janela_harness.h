#pragma once
// Shared by the main-window GUI tests: numbered messages, driving the open-file dialog, real drop
// events, and md5sum as the oracle for digests. The application object, the box answerer and
// waiting for quiet come from GuiTestSupport.h.

#include "GuiTestSupport.h"

#include "app/JanelaConcordix.h"
#include "core/MessageTable.h"
#include "dialogs/FormAbrir.h"
#include "dialogs/FormEspera.h"
#include "dialogs/FormPasta.h"
#include "workers/OnUiThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace harness {

// A message table whose entry n reads "Mn" (Msg::DigestLabel "M40:", which holds the one ":" the
// digest labels need), so a box's text tells exactly which message it shows.
inline void publishNumberedMessages()
{
    using concordix::Msg;
    QStringList table;
    for (int i = 0; i <= 76; ++i)
        table.append(QStringLiteral("M%1").arg(i));
    table[int(Msg::DigestLabel)] += QLatin1Char(':');
    // 77 to 121 read as they would beyond the table; from 122 numbered again, the digest failures
    // with their path and reason on lines of their own.
    for (int i = 77; i < 122; ++i)
        table.append(concordix::MessageTable::fallback(i));
    for (int i = 122; i <= 125; ++i)
        table.append(QStringLiteral("M%1").arg(i));
    for (Msg failed : {Msg::SourceDigestFailedWhy, Msg::DestinationDigestFailedWhy})
        table[int(failed)] += QStringLiteral("\r\n%2\r\n%3");
    concordix::MessageTable::publish(std::make_shared<const QStringList>(table));
}

// A text that is no message of that table.
constexpr concordix::Msg kNoMessage = concordix::Msg(-1);

// The message a text of that table shows, or kNoMessage.
inline concordix::Msg messageShown(const QString& text)
{
    if (!text.startsWith(QLatin1Char('M')))
        return kNoMessage;
    bool ok = false;
    const int n = text.section(QStringLiteral("\r\n"), 0, 0).mid(1).remove(QLatin1Char(':')).toInt(&ok);
    return ok ? concordix::Msg(n) : kNoMessage;
}

// The messages of the boxes seen, in order.
inline QList<concordix::Msg> messagesShown(const QList<guitest::Seen>& seen)
{
    QList<concordix::Msg> shown;
    for (const guitest::Seen& b : seen)
        shown.append(messageShown(b.text));
    return shown;
}

// Drives the open-file dialog when it appears: types `path` into its file-name box and presses
// Enter, or cancels it when `path` is empty. Records what the dialog offered when it opened.
class FileDialogDriver : public QObject
{
public:
    QString path;
    // Chooses by selecting the path's row in the tree and pressing OK, instead of typing it.
    bool pickInTree = false;
    QString rowLabel; // what the tree showed for the row chosen
    bool handled = false;
    QString nameBoxAtOpen;
    QStringList nameFilters;
    QString objectNameSeen;

    explicit FileDialogDriver(QString p)
        : path(std::move(p))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

private:
    void poll()
    {
        auto* dialog = qobject_cast<concordix::FormAbrir*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || handled)
            return;
        handled = true;
        m_timer.stop();
        objectNameSeen = dialog->objectName();
        nameFilters = dialog->nameFilters();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        nameBoxAtOpen = edit ? edit->text() : QString();
        if (path.isEmpty() || !edit) {
            dialog->reject();
            return;
        }
        if (pickInTree) {
            auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("lista_arquivos"));
            const QModelIndex row = dialog->model()->indexOf(path);
            if (!tree || !row.isValid()) {
                dialog->reject();
                return;
            }
            rowLabel = row.data().toString();
            tree->setCurrentIndex(row);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btok")), Qt::LeftButton);
            return;
        }
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTimer m_timer;
};

// "file://" and the path's bytes percent-encoded, as file managers put them in a text/uri-list.
inline QByteArray fileUri(const QByteArray& nativePath)
{
    return "file://" + nativePath.toPercentEncoding("/");
}

// Sends a real drag-enter and drop carrying `uriList` to the middle of `target`.
inline bool dropUriList(QWidget* target, const QByteArray& uriList)
{
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), uriList);
    const QPoint pos = target->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Writes a file whose name is given as raw bytes (it may not be valid UTF-8).
inline bool writeNativeFile(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

// md5sum's digest of every file in `folder` taken together, in upper case; with one file in the
// folder this is that file's digest, whatever bytes its name holds (the shell passes them as
// they are).
inline QString md5sumOfFolderContent(const QString& folder)
{
    QProcess p;
    p.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("cat -- \"$1\"/* | md5sum"), QStringLiteral("sh"),
             folder});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toUpper();
}

inline QString md5sumOf(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("md5sum"), {QStringLiteral("--"), path});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toUpper();
}

} // namespace harness
