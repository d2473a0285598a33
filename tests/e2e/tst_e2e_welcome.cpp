// The first start's welcome balloon, with the real program on an X server of the test's own, so
// that the tray host can come before, with, after the program or not at all. The balloon points
// at the icon in the tray, and `bemvindo` is written once it has been shown, never before.

#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>

using namespace e2e;

namespace {

// Xvfb on a free display of its own, stopped with the object.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        for (int n = 150; n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            name = QStringLiteral(":%1").arg(n);
            break;
        }
        if (name.isEmpty())
            return;
        m_server.start(QStringLiteral("Xvfb"), {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1024x768x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                // Else the server starts over when its last client
                                                // leaves, refusing whoever connects meanwhile.
                                                QStringLiteral("-noreset")});
    }
    ~PrivateDisplay()
    {
        for (QProcess* p : {&m_tray, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
    }

    bool up()
    {
        return !name.isEmpty() && m_server.waitForStarted()
            && QTest::qWaitFor([this] { return tool(QStringLiteral("xdpyinfo"), {}, nullptr); }, 15000);
    }

    // Runs an X tool on this display; its output goes to `out` when given.
    bool tool(const QString& program, const QStringList& args, QString* out) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        if (out)
            *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString output(const QString& program, const QStringList& args) const
    {
        QString out;
        tool(program, args, &out);
        return out;
    }

    void startTrayHost()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        m_tray.setProcessEnvironment(env);
        m_tray.start(QStringLiteral("tint2"),
                     {QStringLiteral("-c"), QStringLiteral(CONCORDIX_SOURCE_DIR "/tests/tint2rc")});
    }

    bool trayOwned() const
    {
        return !output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                   QStringLiteral("tint2")})
                    .trimmed()
                    .isEmpty();
    }

    // The on-screen rectangle of a window.
    QRect geometry(const QString& window) const
    {
        const QString info = output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        const auto number = [&](const char* label) {
            const auto m = QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
                               .match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                number("Height")};
    }

    // The program's shown windows that carry the window type `type` (balloons are tool tips).
    QStringList windowsOfType(qint64 pid, const char* type) const
    {
        QStringList found;
        const QStringList ids = output(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid),
                                        QStringLiteral("--name"), QStringLiteral(".*")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            if (output(QStringLiteral("xprop"), {QStringLiteral("-id"), id,
                                                 QStringLiteral("_NET_WM_WINDOW_TYPE")})
                    .contains(QLatin1String(type)))
                found.append(id);
        }
        return found;
    }

    QString name;

private:
    QProcess m_server;
    QProcess m_tray;
};

} // namespace

class tst_E2eWelcome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void balloonOnceIconIsInTray_data();
    void balloonOnceIconIsInTray();
};

void tst_E2eWelcome::balloonOnceIconIsInTray_data()
{
    // -1: before the program; 0: with it; 1: once its window is up and its start is written
    // (the welcome is decided by then); -2: never.
    QTest::addColumn<int>("trayAfterMs");
    QTest::newRow("tray host already up") << -1;
    QTest::newRow("tray host started with the program") << 0;
    QTest::newRow("tray host once the program is up") << 1;
    QTest::newRow("no tray host") << -2;
}

void tst_E2eWelcome::balloonOnceIconIsInTray()
{
    QFETCH(int, trayAfterMs);
    PrivateDisplay display;
    QVERIFY2(display.up(), "Xvfb did not start");
    if (trayAfterMs == -1) {
        display.startTrayHost();
        QTRY_VERIFY_WITH_TIMEOUT(display.trayOwned(), 30000);
    }

    QTemporaryDir config;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(CONCORDIX_APP), {});
    QVERIFY(app.waitForStarted());
    const auto stop = qScopeGuard([&app] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    });
    if (trayAfterMs == 0)
        display.startTrayHost();

    const QString settings = config.path() + QStringLiteral("/Tremoni/Concordix/config.ini");
    const auto welcomed = [&settings] {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly)
            && QString::fromUtf8(f.readAll())
                   .contains(QRegularExpression(QStringLiteral("^bemvindo=1\\s*$"),
                                                QRegularExpression::MultilineOption));
    };
    // The window is up and the start's settings are written.
    // Each look at the windows is latched: Qt's wait reads its condition once more after it held,
    // and a window being framed by the window manager is briefly unmapped.
    bool windowUp = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        windowUp || (windowUp = !display.windowsOfType(app.processId(), "_NET_WM_WINDOW_TYPE_NORMAL").isEmpty()),
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settings), 30000);

    if (trayAfterMs > 0 || trayAfterMs == -2) {
        // No tray yet: the start has passed its welcome step (its settings are written at the end
        // of it), with no balloon and nothing recorded. The program's exit below shows nothing
        // was recorded later either.
        QVERIFY(display.windowsOfType(app.processId(), "_NET_WM_WINDOW_TYPE_TOOLTIP").isEmpty());
        QVERIFY(!welcomed());
        if (trayAfterMs > 0)
            display.startTrayHost();
    }

    if (trayAfterMs != -2) {
        QStringList balloons;
        QTRY_VERIFY_WITH_TIMEOUT(
            !balloons.isEmpty()
                || !(balloons = display.windowsOfType(app.processId(), "_NET_WM_WINDOW_TYPE_TOOLTIP")).isEmpty(),
            30000);
        const QRect balloon = display.geometry(balloons.first());
        // The icon: the program's small window the tray host has taken in, at the bottom edge.
        QRect icon;
        const QStringList ids = display.output(QStringLiteral("xdotool"),
                                               {QStringLiteral("search"), QStringLiteral("--pid"),
                                                QString::number(app.processId())})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QRect r = display.geometry(id);
            if (r.width() > 0 && r.width() <= 32 && r.height() <= 32 && r.top() > 700)
                icon = r;
        }
        display.tool(QStringLiteral("import"),
                     {QStringLiteral("-window"), QStringLiteral("root"),
                      QDir(QStringLiteral(CONCORDIX_BIN_DIR))
                          .absoluteFilePath(QStringLiteral("../e2e-welcome-%1.png")
                                                .arg(QString::fromLatin1(QTest::currentDataTag()))
                                                .replace(QLatin1Char(' '), QLatin1Char('-')))},
                     nullptr);
        QVERIFY2(icon.isValid(), "no tray icon found at the bottom of the screen");
        QVERIFY2(balloon.adjusted(-8, -8, 8, 8).contains(icon.center()),
                 qPrintable(QStringLiteral("balloon %1,%2 %3x%4; icon centre %5,%6")
                                .arg(balloon.x()).arg(balloon.y()).arg(balloon.width())
                                .arg(balloon.height()).arg(icon.center().x()).arg(icon.center().y())));
        QTRY_VERIFY_WITH_TIMEOUT(welcomed(), 10000);
    }

    // Ended as a session ends it; a start that never saw a tray has recorded nothing.
    QCOMPARE(::kill(pid_t(app.processId()), SIGTERM), 0);
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(welcomed(), trayAfterMs != -2);
}

QTEST_GUILESS_MAIN(tst_E2eWelcome)
#include "tst_e2e_welcome.moc"
