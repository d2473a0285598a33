// Reads beneath the folders a run opened once: a folder swapped for a link to somewhere else
// while a run goes on is never read through, and a destination that is the source file itself
// is no copy. Races swap with renameat2(RENAME_EXCHANGE) in a loop on a thread of their own.

#include "core/FolderVerifier.h"
#include "core/PathCodec.h"
#include "core/TreeRoot.h"

#include "FileTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace concordix;
using namespace testsupport;

namespace {

constexpr int kRounds = 200;
// Rounds that each start the command line: every run meets hundreds of exchanges.
constexpr int kCliRounds = 60;
constexpr int kRaceSeconds = 30;

class Rows : public VerifyObserver
{
public:
    QList<RejectedRow> rows;
    VerifyCounts counts;
    void rowFound(const RejectedRow& row) override { rows.append(row); }
    void finished(const VerifyCounts& c, bool) override { counts = c; }
};

// Files "f0".."f<n-1>" in `folder`, each with content that names `tag` and its number.
bool fillFolder(const QByteArray& folder, const QByteArray& tag, int n)
{
    if (!makeParentFolders(folder + "/f"))
        return false;
    for (int i = 0; i < n; ++i) {
        if (!writeFile(folder + "/f" + QByteArray::number(i), tag + ' ' + QByteArray::number(i) + '\n'))
            return false;
    }
    return true;
}

struct RaceResult
{
    int rounds = 0;
    long swaps = 0;
};

template <typename Round>
RaceResult race(const QByteArray& a, const QByteArray& b, Round round, int rounds = kRounds)
{
    RaceResult r;
    Swapper swapper(a, b);
    QElapsedTimer clock;
    clock.start();
    while (r.rounds < rounds && clock.elapsed() < kRaceSeconds * 1000) {
        if (!round())
            break;
        ++r.rounds;
    }
    swapper.stop();
    r.swaps = swapper.swaps();
    return r;
}

QByteArray cli()
{
    return QByteArrayLiteral(CONCORDIX_CLI);
}

} // namespace

class tst_ReadBeneath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { qunsetenv("CONCORDIX_MD5_RING"); }
    void cleanup() { qunsetenv("CONCORDIX_MD5_RING"); }

    void swappedDuringVerify_data();
    void swappedDuringVerify();
    void swappedDuringCli_data();
    void swappedDuringCli();
    void fileSwappedForLink_data();
    void fileSwappedForLink();
    void destinationIsTheSource_data();
    void destinationIsTheSource();
    void destinationIsTheSourceCli();
    void limitLoweredUnderARun();
};

// What is swapped: "sub" exchanges src/a with src/lnk -> ../outside; "root" exchanges the
// destination folder, opened by the run beforehand, with a link to outside/. `outside` holds the
// same names with other content (and a name of its own), so any read from it shows as a differing,
// missing or extra row.
void tst_ReadBeneath::swappedDuringVerify_data()
{
    QTest::addColumn<QByteArray>("swapped");
    QTest::addColumn<bool>("ring");
    QTest::newRow("source sub-folder, io_uring batch") << QByteArray("sub") << true;
    QTest::newRow("source sub-folder, plain opens") << QByteArray("sub") << false;
    QTest::newRow("destination root, io_uring batch") << QByteArray("root") << true;
    QTest::newRow("destination root, plain opens") << QByteArray("root") << false;
}

void tst_ReadBeneath::swappedDuringVerify()
{
    QFETCH(QByteArray, swapped);
    QFETCH(bool, ring);
    if (!ring)
        qputenv("CONCORDIX_MD5_RING", "0");
    Scratch dir;
    const QByteArray base = dir.path();
    QVERIFY(makeFolder(base + "/src") && makeFolder(base + "/dst"));
    QVERIFY(fillFolder(base + "/src/a", "inside", 8) && fillFolder(base + "/dst/a", "inside", 8));
    QVERIFY(fillFolder(base + "/src/b", "inside b", 4) && fillFolder(base + "/dst/b", "inside b", 4));
    QVERIFY(fillFolder(base + "/outside/a", "OUTSIDE", 8) && fillFolder(base + "/outside/b", "OUTSIDE b", 4));
    for (int i = 0; i < 8; ++i)
        QVERIFY(writeFile(base + "/outside/f" + QByteArray::number(i), "OUTSIDE " + QByteArray::number(i) + '\n'));
    QVERIFY(writeFile(base + "/outside/only-outside", "OUTSIDE\n"));

    QByteArray a, b;
    if (swapped == "sub") {
        QVERIFY(::symlink("../outside", (base + "/src/lnk").constData()) == 0);
        a = base + "/src/a";
        b = base + "/src/lnk";
    } else {
        QVERIFY(::symlink("outside", (base + "/dlnk").constData()) == 0);
        a = base + "/dst";
        b = base + "/dlnk";
    }
    const QString source = pathFromNative(base + "/src");
    const QString destination = pathFromNative(base + "/dst");
    auto sourceRoot = TreeRoot::open(source);
    auto destinationRoot = TreeRoot::open(destination);
    QVERIFY(sourceRoot && destinationRoot);

    QString fault;
    const RaceResult r = race(a, b, [&] {
        VerifyOptions options;
        options.sourceFolder = source;
        options.destinationFolder = destination;
        options.sourceRoot = *sourceRoot;
        options.destinationRoot = *destinationRoot;
        options.recursive = true;
        options.jobs = 2;
        FolderVerifier verifier(options);
        Rows rows;
        if (verifier.run(rows) != VerifyResult::Completed) {
            fault = QStringLiteral("the run did not complete");
            return false;
        }
        for (qint64 i = 0; i < verifier.listedCount(); ++i) {
            if (verifier.listedPath(i).contains(QLatin1String("only-outside"))) {
                fault = QStringLiteral("listed from outside: ") + verifier.listedPath(i);
                return false;
            }
        }
        for (const RejectedRow& row : rows.rows) {
            // The only honest failure: a folder that was a link when the walk came to it, or a
            // file whose folder was one when it was opened. Never a digest of outside content.
            // The real folder met under the link's name while swapped is inside the tree: its
            // files are listed under that name and missing at the destination.
            const bool refusedLink = row.kind == RejectKind::Unreadable && row.failedSide == FileSide::Source
                && swapped == "sub";
            const bool insideUnderOtherName = row.kind == RejectKind::Missing && swapped == "sub"
                && row.relativePath.startsWith(QLatin1String("lnk/"));
            if (!refusedLink && !insideUnderOtherName) {
                fault = QStringLiteral("row %1 %2: %3").arg(int(row.kind)).arg(row.relativePath,
                                                                                row.failure ? row.failure->reason : QString());
                return false;
            }
        }
        return true;
    });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY2(r.rounds >= 1 && r.swaps > 0, qPrintable(QStringLiteral("%1 rounds, %2 swaps").arg(r.rounds).arg(r.swaps)));
    qInfo("%d rounds, %ld swaps", r.rounds, r.swaps);
}

// The command line with a sub-folder swapped for a link out of the tree: `md5 -r` never prints a
// digest of outside content, `check -C DIR` never finds a name equal to a digest of it.
void tst_ReadBeneath::swappedDuringCli_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("md5 -r, source sub-folder") << QByteArray("md5");
    QTest::newRow("check -C DIR, a sub-folder of DIR") << QByteArray("check");
}

void tst_ReadBeneath::swappedDuringCli()
{
    QFETCH(QByteArray, command);
    Scratch dir;
    const QByteArray base = dir.path();
    QVERIFY(fillFolder(base + "/tree/a", "inside", 6));
    QVERIFY(fillFolder(base + "/outside", "OUTSIDE", 6));
    QVERIFY(::symlink("../outside", (base + "/tree/lnk").constData()) == 0);
    QSet<QByteArray> outsideDigests;
    QByteArray manifest;
    for (int i = 0; i < 6; ++i) {
        const QByteArray d = md5sumOf(base + "/outside/f" + QByteArray::number(i));
        outsideDigests.insert(d);
        manifest += d + "  a/f" + QByteArray::number(i) + '\n';
    }
    QVERIFY(writeFile(base + "/outside.md5", manifest));

    QString fault;
    const RaceResult r = race(base + "/tree/a", base + "/tree/lnk", [&] {
        const Run run = command == "md5" ? runWith(cli(), {"md5", "-r", "tree"}, base)
                                         : runWith(cli(), {"check", "-C", "tree", "outside.md5"}, base);
        if (!run.finished) {
            fault = QStringLiteral("did not end");
            return false;
        }
        if (command == "md5") {
            for (const QByteArray& line : run.out.split('\n')) {
                if (outsideDigests.contains(line.left(32))) {
                    fault = QStringLiteral("outside digest printed: ") + QString::fromUtf8(line);
                    return false;
                }
            }
        } else if (run.exitCode != 1 || !run.err.contains(" 0 equal,")) {
            fault = QStringLiteral("check: exit %1: %2").arg(run.exitCode).arg(QString::fromUtf8(run.err));
            return false;
        }
        return true;
    });
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(r.swaps > 0);
    qInfo("%d rounds, %ld swaps", r.rounds, r.swaps);
}

// A source file exchanged again and again with a link that leads out of the source, to what the
// copy holds under the file's name: read through the link, the copy would look faithful. The
// file is read as itself (and differs), compared as a link, or refused as replaced; never
// equal, and `md5 -r` never prints a digest of what lies outside.
void tst_ReadBeneath::fileSwappedForLink_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("ring");
    QTest::newRow("verify, io_uring batch") << QByteArray("verify") << true;
    QTest::newRow("verify, plain opens") << QByteArray("verify") << false;
    QTest::newRow("md5 -r") << QByteArray("md5") << true;
}

void tst_ReadBeneath::fileSwappedForLink()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, ring);
    if (!ring)
        qputenv("CONCORDIX_MD5_RING", "0");
    Scratch dir;
    const QByteArray base = dir.path();
    QVERIFY(fillFolder(base + "/src", "inside", 64) && fillFolder(base + "/dst", "inside", 64));
    QVERIFY(makeParentFolders(base + "/outside/secret"));
    QVERIFY(writeFile(base + "/outside/secret", "SECRET\n") && writeFile(base + "/dst/f7", "SECRET\n"));
    QVERIFY(::symlink("../outside/secret", (base + "/src/lnk").constData()) == 0);
    QVERIFY(::symlink("../outside/secret", (base + "/dst/lnk").constData()) == 0);
    const QByteArray secret = md5sumOf(base + "/outside/secret");

    QString fault;
    const RaceResult r = race(base + "/src/f7", base + "/src/lnk", [&] {
        const Run run = command == "md5" ? runWith(cli(), {"md5", "-r", "src"}, base)
                                         : runWith(cli(), {"verify", "-r", "src", "dst"}, base);
        if (!run.finished) {
            fault = QStringLiteral("did not end");
            return false;
        }
        if (command == "md5") {
            for (const QByteArray& line : run.out.split('\n')) {
                if (line.startsWith(secret)) {
                    fault = QStringLiteral("outside digest printed: ") + QString::fromUtf8(line);
                    return false;
                }
            }
        } else if (run.exitCode != 1 || !(run.out.contains("differs\tf7\n") || run.out.contains("unreadable\tf7\n"))) {
            fault = QStringLiteral("verify: exit %1: %2 %3")
                        .arg(run.exitCode)
                        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
            return false;
        }
        return true;
    }, kCliRounds);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(r.swaps > 0);
    qInfo("%d rounds, %ld swaps", r.rounds, r.swaps);
}

// A destination entry that is the source file itself is no copy: a differs row with the reason,
// never counted equal. A link to another file with the same content is compared by content.
void tst_ReadBeneath::destinationIsTheSource_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<bool>("same");
    for (bool ring : {true, false}) {
        const char* via = ring ? ", io_uring batch" : ", plain opens";
        QTest::addRow("file link%s", via) << QByteArray("file link") << ring << true;
        QTest::addRow("folder link%s", via) << QByteArray("folder link") << ring << true;
        QTest::addRow("hard link%s", via) << QByteArray("hard link") << ring << true;
        QTest::addRow("bind mount%s", via) << QByteArray("bind mount") << ring << true;
        QTest::addRow("link to another file, same content%s", via) << QByteArray("other") << ring << false;
    }
}

void tst_ReadBeneath::destinationIsTheSource()
{
    QFETCH(QByteArray, how);
    QFETCH(bool, ring);
    QFETCH(bool, same);
    if (!ring)
        qputenv("CONCORDIX_MD5_RING", "0");
    Scratch dir;
    const QByteArray base = dir.path();
    QVERIFY(fillFolder(base + "/src/sub", "content", 1));
    QVERIFY(makeFolder(base + "/dst"));
    QVERIFY(makeFolder(base + "/elsewhere"));
    QVERIFY(writeFile(base + "/elsewhere/f0", "content 0\n"));
    bool mounted = false;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2((base + "/dst/sub").constData(), MNT_DETACH);
    });
    if (how == "file link") {
        QVERIFY(makeFolder(base + "/dst/sub"));
        QVERIFY(::symlink((base + "/src/sub/f0").constData(), (base + "/dst/sub/f0").constData()) == 0);
    } else if (how == "folder link") {
        QVERIFY(::symlink("../src/sub", (base + "/dst/sub").constData()) == 0);
    } else if (how == "hard link") {
        QVERIFY(makeFolder(base + "/dst/sub"));
        QVERIFY(::link((base + "/src/sub/f0").constData(), (base + "/dst/sub/f0").constData()) == 0);
    } else if (how == "bind mount") {
        QVERIFY(makeFolder(base + "/dst/sub"));
        if (::mount((base + "/src/sub").constData(), (base + "/dst/sub").constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no bind mount here: %1").arg(QString::fromLocal8Bit(strerror(errno)))));
        mounted = true;
    } else {
        QVERIFY(makeFolder(base + "/dst/sub"));
        QVERIFY(::symlink((base + "/elsewhere/f0").constData(), (base + "/dst/sub/f0").constData()) == 0);
    }

    VerifyOptions options;
    options.sourceFolder = pathFromNative(base + "/src");
    options.destinationFolder = pathFromNative(base + "/dst");
    options.recursive = true;
    FolderVerifier verifier(options);
    Rows rows;
    QCOMPARE(verifier.run(rows), VerifyResult::Completed);
    if (!same) {
        QVERIFY(rows.rows.isEmpty());
        QCOMPARE(rows.counts.equal, 1);
        return;
    }
    QCOMPARE(rows.rows.size(), 1);
    const RejectedRow& row = rows.rows.first();
    QCOMPARE(row.kind, RejectKind::Differs);
    QCOMPARE(row.relativePath, QStringLiteral("sub/f0"));
    QVERIFY(row.failure.has_value());
    QCOMPARE(row.failure->kind, Failure::Kind::Invalid);
    QCOMPARE(row.failure->reason, QStringLiteral("the same file as the source"));
    QCOMPARE(rows.counts.equal, 0);
    QCOMPARE(rows.counts.differing, 1);
}

void tst_ReadBeneath::destinationIsTheSourceCli()
{
    Scratch dir;
    const QByteArray base = dir.path();
    QVERIFY(fillFolder(base + "/src/sub", "content", 1));
    QVERIFY(writeFile(base + "/src/a", "a\n"));
    QVERIFY(makeFolder(base + "/dst"));
    QVERIFY(::symlink((base + "/src/a").constData(), (base + "/dst/a").constData()) == 0);
    QVERIFY(::symlink("../src/sub", (base + "/dst/sub").constData()) == 0);
    const Run run = runWith(cli(), {"verify", "-r", "src", "dst"}, base);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray("differs\ta\ndiffers\tsub/f0\n"));
}

// RLIMIT_NOFILE lowered under a running verify: it ends within seconds with the machine-limit
// status (2), never by a signal and never after minutes of waiting file by file.
void tst_ReadBeneath::limitLoweredUnderARun()
{
    Scratch dir;
    const QByteArray base = dir.path();
    // Enough small files that the run still opens files when the limit comes.
    for (int d = 0; d < 100; ++d) {
        QVERIFY(fillFolder(base + "/src/d" + QByteArray::number(d), "x", 40));
        QVERIFY(fillFolder(base + "/dst/d" + QByteArray::number(d), "x", 40));
    }
    int endedByLimit = 0;
    for (int round = 0; round < 4; ++round) {
        QProcess p;
        p.setWorkingDirectory(QString::fromUtf8(base));
        p.start(QString::fromUtf8(cli()), {QStringLiteral("verify"), QStringLiteral("-r"), QStringLiteral("src"),
                                           QStringLiteral("dst")});
        QVERIFY(p.waitForStarted());
        // Once the run is under way (the application and its libraries up): the limit then meets
        // the walk, the digests and their waits.
        QTest::qSleep(100 + 50 * round);
        const int limited = QProcess::execute(QStringLiteral("prlimit"),
                                              {QStringLiteral("--pid"), QString::number(p.processId()),
                                               QStringLiteral("--nofile=3:3")});
        QElapsedTimer clock;
        clock.start();
        const bool ended = p.waitForFinished(20000);
        if (!ended)
            p.kill();
        QVERIFY2(ended, "still running 20 s after the limit");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        if (limited != 0 || p.exitCode() != 2) {
            // Ended before the limit came (0 or 1 is then its verdict).
            QVERIFY2(p.exitCode() == 0 || p.exitCode() == 1, p.readAllStandardError().constData());
            continue;
        }
        ++endedByLimit;
    }
    QVERIFY(endedByLimit > 0);
}

QTEST_GUILESS_MAIN(tst_ReadBeneath)
#include "tst_readbeneath.moc"
