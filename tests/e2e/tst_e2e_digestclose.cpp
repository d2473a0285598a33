// The real program started with a file far too big to digest during the test (sparse): while its
// progress dialog is up, the main window is closed the way a user does, and the program ends at
// once and cleanly, leaving no window behind.

#include "E2eSupport.h"

#include "../core/FileTestSupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace e2e;

class tst_E2eDigestClose : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeDuringDigest();
};

void tst_E2eDigestClose::closeDuringDigest()
{
    QTemporaryDir files;
    QTemporaryDir config;
    QVERIFY(files.isValid() && config.isValid());
    const QString big = files.filePath(QStringLiteral("big.bin"));
    QVERIFY(testsupport::makeSparseFile(QFile::encodeName(big), off_t(1) << 40));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(CONCORDIX_APP), {big});
    QVERIFY(app.waitForStarted());
    auto kill = qScopeGuard([&] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    });

    // The main window (a normal window titled as the program, framed by the window manager) and
    // the progress dialog over it (another visible window of the program, titled otherwise).
    const QString pid = QString::number(app.processId());
    auto progressShown = [&] {
        const QStringList ids = run(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     pid, QStringLiteral("--name"), QStringLiteral(".")})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString name = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).trimmed();
            if (!name.isEmpty() && name != QLatin1String("Concordix"))
                return true;
        }
        return false;
    };
    // Each look is latched: the window list is read anew on every try, and a window seen once may
    // be missing from one listing while the window manager maps it again; the wait must not fail
    // on such a blink after it has seen what it waits for.
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!window.isEmpty() || !(window = findMainWindow(app.processId())).isEmpty(), 30000);
    bool progressSeen = false;
    QTRY_VERIFY_WITH_TIMEOUT(progressSeen || (progressSeen = progressShown()), 30000);

    run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window});
    const bool ended = app.waitForFinished(30000);
    const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
    QVERIFY2(ended, qPrintable("the program did not end after its window was closed\n" + errors));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(errors));
    kill.dismiss();
}

QTEST_GUILESS_MAIN(tst_E2eDigestClose)
#include "tst_e2e_digestclose.moc"
