// The real program on the test display, ended by SIGINT, SIGTERM or SIGHUP as a session or a
// terminal ends it: it leaves as its close box makes it leave (a normal end, status 0, window gone),
// not killed half-way.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        p.kill();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The program's visible windows titled "Concordix" (the main window once it is shown).
QStringList mainWindows(qint64 pid)
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Concordix$")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class tst_E2eSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavesOnStopSignal_data();
    void leavesOnStopSignal();
};

void tst_E2eSignals::leavesOnStopSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_E2eSignals::leavesOnStopSignal()
{
    QFETCH(int, signal);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(CONCORDIX_APP), {});
    QVERIFY2(app.waitForStarted(), CONCORDIX_APP);
    struct Stop
    {
        QProcess& p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        }
    } stop{app};

    QTRY_VERIFY_WITH_TIMEOUT(!mainWindows(app.processId()).isEmpty(), 30000);
    QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
    QVERIFY2(app.waitForFinished(30000), "the program did not end on the signal");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, app.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(tst_E2eSignals)
#include "tst_e2e_signals.moc"
