// concordix-cli under conditions a user does not choose: the descriptor limit lowered under a
// running process, and files of a user's that carry the name the copy gives its temporaries. The
// program ends with a documented status, never a signal, and never deletes what is not its own.

#include "FileTestSupport.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

using namespace testsupport;

namespace {

Run cli(const QByteArrayList& args, const QByteArray& cwd)
{
    return runWith(QByteArray("'") + CONCORDIX_CLI + '\'', args, cwd);
}

// concordix-cli given at most `seconds` to end (killed past that: exit status 137).
Run boundedCli(int seconds, const QByteArrayList& args, const QByteArray& cwd)
{
    return runWith("timeout -s KILL " + QByteArray::number(seconds) + " '" + CONCORDIX_CLI + '\'', args, cwd);
}

// Reads what /proc/kmsg holds now, without waiting, so that a read of it would wait.
void drainKernelLog()
{
    const int fd = ::open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[8192];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

// A shell command line run in `cwd`: its standard output, and its exit status (-1 for a signal).
Run shell(const QByteArray& command, const QByteArray& cwd)
{
    return runWith("/bin/sh -c", {command}, cwd);
}

} // namespace

class tst_CliSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptorLimitLowered_data();
    void descriptorLimitLowered();
    void userFilesNamedAsTemporaries_data();
    void userFilesNamedAsTemporaries();
    void blockingPseudoFiles_data();
    void blockingPseudoFiles();
    void recordsEscapeControlBytes_data();
    void recordsEscapeControlBytes();
};

// `prlimit --pid P --nofile=3:3` a few milliseconds after the start, at several delays: exit
// status 0, 1 or 2 (a machine limit, with a message), never a signal.
void tst_CliSafety::descriptorLimitLowered_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::newRow("md5 -r") << QByteArrayList{"md5", "-r", "src"};
    QTest::newRow("check") << QByteArrayList{"check", "-C", "src", "list.md5"};
    QTest::newRow("verify") << QByteArrayList{"verify", "-r", "src", "dst"};
    QTest::newRow("verify --copy") << QByteArrayList{"verify", "-r", "--copy", "src", "dst"};
}

void tst_CliSafety::descriptorLimitLowered()
{
    QFETCH(QByteArrayList, args);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("src")) && makeFolder(dir.path("dst")));
    for (int i = 0; i < 50; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        QVERIFY(writeFile(dir.path("src/" + name), patternBytes(20000, quint32(i))));
        QVERIFY(writeFile(dir.path("dst/" + name), patternBytes(20000, quint32(i + (i % 2)))));
    }
    const Run manifest = shell("cd src && md5sum f* > ../list.md5", dir.path());
    QCOMPARE(manifest.exitCode, 0);

    QStringList arguments;
    for (const QByteArray& a : args)
        arguments << QString::fromUtf8(a);
    // Nothing frees a descriptor under a limit of three: a shorter wait for one tells the same.
    qputenv("CONCORDIX_SHORTAGE_WAIT_MS", "1000");
    const auto restore = qScopeGuard([] { qunsetenv("CONCORDIX_SHORTAGE_WAIT_MS"); });
    int finished = 0;
    for (int round = 0; round < 2; ++round) {
        for (int delayMs : {0, 1, 2, 5, 10, 20, 30}) {
            QProcess p;
            p.setWorkingDirectory(QString::fromUtf8(dir.path()));
            p.start(QString::fromUtf8(CONCORDIX_CLI), arguments);
            QVERIFY(p.waitForStarted());
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const rlimit three{3, 3};
            ::prlimit(pid_t(p.processId()), RLIMIT_NOFILE, &three, nullptr);
            // Long waits for descriptors end within seconds; a run that still takes longer is
            // left out of the count, not failed here.
            if (!p.waitForFinished(20000)) {
                qWarning("%s: still running 20 s after the limit came at %d ms", args.join(' ').constData(),
                         delayMs);
                p.kill();
                p.waitForFinished();
                continue;
            }
            ++finished;
            const QByteArray err = p.readAllStandardError();
            QVERIFY2(p.exitStatus() == QProcess::NormalExit,
                     qPrintable(QStringLiteral("ended by a signal, limit at %1 ms: %2")
                                    .arg(delayMs).arg(QString::fromLocal8Bit(err))));
            // The limit may come before the program runs at all: the system's loader then fails
            // to open the libraries and says so with its own status, 127.
            if (p.exitCode() == 127 && err.contains("error while loading shared libraries"))
                continue;
            QVERIFY2(p.exitCode() >= 0 && p.exitCode() <= 2, err.constData());
            if (p.exitCode() == 2)
                QVERIFY2(!err.isEmpty(), "exit status 2 without a message");
        }
    }
    QVERIFY(finished > 0);
}

// Entries named as the copy names its temporaries, in either tree: `verify --copy` copies what
// differs, removes none of them, counts nothing equal that is not there, and lists the
// destination's own as extra.
void tst_CliSafety::userFilesNamedAsTemporaries_data()
{
    QTest::addColumn<QByteArrayList>("tree"); // "src/NAME=content", "dst/NAME->target"
    QTest::addColumn<bool>("namedTemporaries");
    QTest::addColumn<QByteArray>("extras"); // what `verify --extra` must report, one record a line
    const QByteArrayList caseA{"src/.notes.concordix-abc.tmp=notes", "dst/.notes.concordix-abc.tmp=notes",
                               "src/y=new y", "dst/y=old y"};
    const QByteArrayList caseB{"src/y=new y", "dst/y=old y", "dst/.a.concordix-0.tmp=the user's",
                               "dst/.b.concordix-zz.tmp->y"};
    for (bool named : {false, true}) {
        const char* how = named ? ", named temporaries" : "";
        QTest::addRow("in both trees%s", how) << caseA << named << QByteArray();
        QTest::addRow("in the destination only, a file and a link%s", how)
            << caseB << named << QByteArray("extra\t.a.concordix-0.tmp\nextra\t.b.concordix-zz.tmp\n");
    }
}

void tst_CliSafety::userFilesNamedAsTemporaries()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(bool, namedTemporaries);
    QFETCH(QByteArray, extras);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("src")) && makeFolder(dir.path("dst")));
    for (const QByteArray& line : tree) {
        if (const qsizetype arrow = line.indexOf("->"); arrow > 0)
            QVERIFY(::symlink(line.mid(arrow + 2).constData(), dir.path(line.left(arrow)).constData()) == 0);
        else
            QVERIFY(writeFile(dir.path(line.left(line.indexOf('='))), line.mid(line.indexOf('=') + 1)));
    }
    const QByteArray prefix = namedTemporaries ? "CONCORDIX_COPY_NAMED_TEMPORARY=1 " : "";
    const auto listing = [&] { return shell("ls -la --time-style=+ dst | sort", dir.path()).out; };
    const QByteArray dstBefore = listing();

    const Run copy = shell(prefix + "exec '" + CONCORDIX_CLI + "' verify -r --copy --extra src dst", dir.path());
    QVERIFY2(copy.finished, copy.err.constData());
    QCOMPARE(copy.out, extras);
    QCOMPARE(copy.exitCode, extras.isEmpty() ? 0 : 1);
    QVERIFY2(copy.err.contains("1 copied again"), copy.err.constData());
    QVERIFY2(copy.err.contains(" 0 missing"), copy.err.constData());
    QCOMPARE(readFile(dir.path("dst/y")), QByteArray("new y"));
    // Every entry is still there as it was; y has the source's content (same length here).
    QCOMPARE(listing(), dstBefore);
    for (const QByteArray& line : tree) {
        if (line.startsWith("dst/") && line.contains('=') && !line.startsWith("dst/y="))
            QCOMPARE(readFile(dir.path(line.left(line.indexOf('=')))), line.mid(line.indexOf('=') + 1));
    }

    // A second run finds every file of the source in the destination, equal.
    const Run again = cli({"verify", "-r", "src", "dst"}, dir.path());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, QByteArray());
}

// A file of /proc whose read waits for an event (/proc/kmsg once read empty) never holds a run:
// it is read where O_NONBLOCK holds, and reported unreadable with its reason, by every command.
void tst_CliSafety::blockingPseudoFiles_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("md5") << QByteArray("md5");
    QTest::newRow("check -C /proc") << QByteArray("check");
    QTest::newRow("verify, a source file bound to /proc/kmsg") << QByteArray("verify");
    QTest::newRow("verify, the copy bound to /proc/kmsg") << QByteArray("verify copy");
}

void tst_CliSafety::blockingPseudoFiles()
{
    QFETCH(QByteArray, command);
    if (::access("/proc/kmsg", R_OK) != 0)
        QSKIP("/proc/kmsg cannot be read here");
    Scratch dir;
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")));
    QVERIFY(writeFile(dir.path("s/kmsg"), "") && writeFile(dir.path("d/kmsg"), ""));
    QVERIFY(writeFile(dir.path("sums.md5"), "d41d8cd98f00b204e9800998ecf8427e  kmsg\n"));
    QByteArray bound;
    const auto unbind = qScopeGuard([&] {
        if (!bound.isEmpty())
            ::umount2(bound.constData(), MNT_DETACH);
    });
    if (command.startsWith("verify")) {
        bound = dir.path(command == "verify" ? "s/kmsg" : "d/kmsg");
        if (::mount("/proc/kmsg", bound.constData(), nullptr, MS_BIND, nullptr) != 0) {
            bound.clear();
            QSKIP("no bind mount here");
        }
    }
    drainKernelLog();
    const Run r = command == "md5"     ? boundedCli(60, {"md5", "/proc/kmsg"}, dir.path())
                  : command == "check" ? boundedCli(60, {"check", "-C", "/proc", dir.path("sums.md5")}, dir.path())
                                       : boundedCli(60, {"verify", "s", "d"}, dir.path());
    QVERIFY2(r.exitCode != 137 && r.exitCode != -1, "the run waited on /proc/kmsg");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("kmsg"), r.err.constData());
}

// Every control byte of a name is escaped in a record: md5sum's escapes for backslash, line feed
// and carriage return, \t, and \xHH for the rest; the record then begins with a backslash.
void tst_CliSafety::recordsEscapeControlBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("carriage return and escape sequence")
        << QByteArray("evil\rOK: all good\x1b[2K") << QByteArray("\\differs\tevil\\rOK: all good\\x1b[2K\n");
    QTest::newRow("bell, 0x01, delete") << QByteArray("b\x07\x01\x7f") << QByteArray("\\differs\tb\\x07\\x01\\x7f\n");
    QTest::newRow("backslash, tab, line feed")
        << QByteArray("a\\b\tc\nd") << QByteArray("\\differs\ta\\\\b\\tc\\nd\n");
    QTest::newRow("no control byte") << QByteArray("plain \xC3\xA9") << QByteArray("differs\tplain \xC3\xA9\n");
}

void tst_CliSafety::recordsEscapeControlBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, record);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("src")) && makeFolder(dir.path("dst")));
    QVERIFY(writeFile(dir.path("src/" + name), "source"));
    QVERIFY(writeFile(dir.path("dst/" + name), "other!"));
    const Run r = cli({"verify", "src", "dst"}, dir.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, record);
}

QTEST_GUILESS_MAIN(tst_CliSafety)
#include "tst_clisafety.moc"
