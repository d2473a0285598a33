// The real program on the test display, ended by SIGINT, SIGTERM or SIGHUP as a session or a
// terminal ends it: it leaves as its close box makes it leave (a normal end, status 0, window gone),
// not killed half-way.

#include "E2eSupport.h"

#include <QTest>

#include <signal.h>

using namespace e2e;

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
    Program program;
    QVERIFY2(program.started(), CONCORDIX_APP);
    QProcess& app = program.process;

    QTRY_VERIFY_WITH_TIMEOUT(!windowsTitledConcordix(app.processId()).isEmpty(), 30000);
    QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
    QVERIFY2(app.waitForFinished(30000), "the program did not end on the signal");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, app.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(tst_E2eSignals)
#include "tst_e2e_signals.moc"
