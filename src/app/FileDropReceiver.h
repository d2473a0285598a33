#pragma once
// Receives files dropped from a file manager on one panel of the main window. A drop arrives as a
// text/uri-list; a name that is not valid UTF-8 comes percent-encoded byte by byte, so the paths
// are decoded from the raw URI bytes and passed through the path codec, never through QUrl's text.

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QStringList>

class QWidget;

namespace concordix {

// The items of a text/uri-list (comments and blank lines left out), each as a local path in path
// codec form, or an empty string for an item that is not a local file.
QStringList pathsFromUriList(const QByteArray& uriList);

class FileDropReceiver : public QObject
{
    Q_OBJECT
public:
    // Installs itself on `target`, which starts accepting drops.
    FileDropReceiver(QWidget* target, const QString& name);

Q_SIGNALS:
    // Every dropped item in the order given, with the drop point in the target's coordinates.
    // Items that are not local files count as items but arrive as empty strings.
    void filesDropped(const QStringList& paths, QPoint position);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_target;
};

} // namespace concordix
