// Leaving the program while a single-file digest runs: from the tray menu's exit while the worker
// waits on a box of the user-interface thread, from the exit while the worker is deep in a digest
// that would take half an hour, and from the close box during that digest. Each case runs the
// program's own start-up and shutdown in a child process (this executable again), which must end
// by itself, normally and with status 0.

#include "tst_janela_harness.h"

#include "app/TrayIcon.h"
#include "dialogs/FormMultiplos.h"

#include <QAction>
#include <QFile>

using namespace concordix;

namespace {

const char* const kScenario = "CONCORDIX_EXIT_SCENARIO";
const char* const kFile = "CONCORDIX_EXIT_FILE";

// The child: the program's window digests the given file; once the scenario's moment has come it
// leaves the way the scenario says, and returns what Application::run returns.
int runChild(int argc, char** argv)
{
    const QByteArray scenario = qgetenv(kScenario);
    Application app(argc, argv);
    JanelaConcordix janela;
    janela.show();
    janela.startSingleDigest(QString::fromUtf8(qgetenv(kFile)), 1);

    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &janela, [&] {
        const bool boxUp = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        // The digest runs behind the progress dialog.
        const bool waiting = form_multiplos() && form_multiplos()->isVisible();
        if (scenario == "exit-during-box" && boxUp) {
            watch.stop();
            guitest::trayAction(janela, "Sair1")->trigger();
        } else if (scenario == "exit-during-digest" && waiting && !boxUp) {
            watch.stop();
            guitest::trayAction(janela, "Sair1")->trigger();
        } else if (scenario == "close-during-digest" && waiting && !boxUp) {
            watch.stop();
            janela.close();
        }
    });
    watch.start();
    return app.run();
}

} // namespace

class tst_JanelaSaida : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavingNeverHangs_data();
    void leavingNeverHangs();
};

void tst_JanelaSaida::leavingNeverHangs_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("hugeFile");
    QTest::newRow("exit while the worker waits on a failure box") << "exit-during-box" << false;
    QTest::newRow("exit in the middle of a long digest") << "exit-during-digest" << true;
    QTest::newRow("close box in the middle of a long digest") << "close-during-digest" << true;
}

void tst_JanelaSaida::leavingNeverHangs()
{
    QFETCH(QString, scenario);
    QFETCH(bool, hugeFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString file = dir.filePath(QStringLiteral("missing.bin"));
    if (hugeFile) {
        // Sparse: 1 TiB of zeros takes far longer to digest than this test waits.
        file = dir.filePath(QStringLiteral("huge.bin"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(1) << 40));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kScenario), scenario);
    env.insert(QString::fromLatin1(kFile), file);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(ended, qPrintable("the program did not end: " + errors));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1String("QThread: Destroyed")), qPrintable(errors));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kScenario))
        return runChild(argc, argv);
    return guitest::runGuiTests<tst_JanelaSaida>(argc, argv);
}

#include "tst_janela_saida.moc"
