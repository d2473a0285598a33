#include "app/SingleInstance.h"

#include "app/JanelaConcordix.h"
#include "core/Funcoes.h"
#include "workers/OnUiThread.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace concordix {

namespace {

// What a second start sends: a tag that tells our own message from a stranger's bytes, then the
// paths. QDataStream keeps every UTF-16 unit, so a path with undecodable bytes (held as lone
// surrogates) arrives as it left.
constexpr quint32 kTag = 0x434e4458; // "CNDX"
constexpr char kTaken = 'k';
// A running program answers at once; one that hangs must not hold the new start for long.
constexpr int kAnswerMs = 3000;

} // namespace

QString SingleInstance::serverName(const QString& settingsFolder)
{
    // In the user's runtime folder, which only its owner may enter (Qt makes it 0700 when it has
    // to make it): no other user can reach or take the name. The settings folder's path can be
    // long and hold any byte; its digest is a short, plain name.
    const QByteArray folder = QDir::cleanPath(settingsFolder).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
        + QStringLiteral("/concordix-") + QString::fromLatin1(digest);
}

QString SingleInstance::serverName()
{
    return serverName(pasta_programa());
}

bool SingleInstance::handOver(const QString& name, const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kTag << paths;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(kAnswerMs))
        return false;
    // Taken only once the running program says so: a listener that died meanwhile leaves this
    // start to run on its own.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(kAnswerMs))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_name(name)
{
    // No socket options: with them Qt makes the socket aside and renames it into place, which
    // would replace a running program's name instead of finding it taken.
    if (!m_server->listen(name))
        m_heldElsewhere = m_server->serverError() == QAbstractSocket::AddressInUseError;
}

bool SingleInstance::isListening() const
{
    return m_server->isListening();
}

void SingleInstance::takeOver()
{
    QLocalServer::removeServer(m_name);
    m_heldElsewhere = !m_server->listen(m_name)
        && m_server->serverError() == QAbstractSocket::AddressInUseError;
}

void SingleInstance::serve(JanelaConcordix& janela)
{
    m_janela = &janela;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
    takeConnection();
}

void SingleInstance::takeConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A connection that never sends its paths is dropped.
        QTimer::singleShot(kAnswerMs, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket)
{
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_4);
    in.startTransaction();
    quint32 tag = 0;
    QStringList paths;
    in >> tag >> paths;
    if (!in.commitTransaction())
        return; // the rest is still on its way
    if (tag != kTag) {
        socket->abort();
        return;
    }
    socket->putChar(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    // The second start wanted the program: it sees the window, wherever it was.
    JanelaConcordix* janela = m_janela;
    janela->restoreApp();
    janela->raise();
    janela->activateWindow();
    if (!paths.isEmpty())
        openWhenIdle(janela, paths);
}

// A run under way keeps its edits, its dialog and its results: the paths handed over wait until
// no worker is left and no box waits for an answer, then fill the window as at a start.
static bool windowBusy()
{
    return liveWorkers() > 0 || QApplication::activeModalWidget() != nullptr;
}

void SingleInstance::openWhenIdle(JanelaConcordix* janela, const QStringList& paths)
{
    QTimer::singleShot(windowBusy() ? 300 : 0, janela, [janela, paths] {
        if (windowBusy())
            openWhenIdle(janela, paths);
        else
            janela->openPaths(paths);
    });
}

} // namespace concordix
