#pragma once
// One program per user and settings folder: a second start hands its paths to the running one,
// which shows its window and opens them, and then the second start ends. Two starts with
// different settings folders (XDG_CONFIG_HOME) are different programs and both run.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace concordix {

class JanelaConcordix;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The local socket's path for this user and `settingsFolder` (pasta_programa()).
    static QString serverName(const QString& settingsFolder);
    // The name for this user and this program's settings folder.
    static QString serverName();

    // Hands `paths` to the program listening on `name`: true once it has taken them, false when
    // no program listens there (or it did not answer in time: then this start runs on its own).
    static bool handOver(const QString& name, const QStringList& paths);

    // Listens on `name` for later starts at once, so that two starts at the same moment cannot
    // both miss each other. When another program listens there already, heldElsewhere() is true.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    bool isListening() const;
    bool heldElsewhere() const { return m_heldElsewhere; }
    // Takes over a name left behind by a program that ended without removing it (heldElsewhere(),
    // but handOver() found no one to answer).
    void takeOver();
    // From now on what later starts hand over goes to `janela`: the window is shown and brought
    // to the front, then the paths go to JanelaConcordix::openPaths. Starts that came before
    // this are answered now.
    void serve(JanelaConcordix& janela);

private:
    static void openWhenIdle(JanelaConcordix* janela, const QStringList& paths);
    void takeConnection();
    void readFrom(QLocalSocket* socket);

    JanelaConcordix* m_janela = nullptr;
    QLocalServer* m_server;
    QString m_name;
    bool m_heldElsewhere = false;
};

} // namespace concordix
