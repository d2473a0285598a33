// The folder-verification engine against trees built here, byte by byte, through POSIX.

#include "core/FolderVerifier.h"
#include "core/PathCodec.h"

#include "FileTestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <sys/resource.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using namespace concordix;
using namespace testsupport;

namespace {

// Gives the word that starts each row in the expected results. The three kinds that leave through
// break come out as "?", so a row of an unexpected kind shows up as a failed text comparison.
// There is no default label, so a compiler that warns about unhandled enumerators will point here
// when a kind is added.
QByteArray kindName(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs: return "differs";
    case RejectKind::Missing: return "missing";
    case RejectKind::Unreadable: return "unreadable";
    case RejectKind::Extra:
    case RejectKind::Malformed:
    case RejectKind::NotFromDevice: break; // never a row of this engine
    }
    return "?";
}

// Puts five counts into one text, so a failed comparison shows all of them at once: countsText({0,
// 1, 0, 2, 1}) reads "differing 0 unreadable 1 missing 0 total 2 equal 1". The braces used across
// the tests follow that same order. The count of unreadable folders is not in the text, so a test
// that needs it has to add it.
QString countsText(const VerifyCounts& c)
{
    return QStringLiteral("differing %1 unreadable %2 missing %3 total %4 equal %5")
        .arg(c.differing).arg(c.unreadable).arg(c.missing).arg(c.total).arg(c.equal);
}

// Records every event, checks their order as they come, and lets a test act at chosen points.
class Recorder : public VerifyObserver
{
public:
    QByteArrayList log;           // every event, as text, for comparing whole runs
    // The full records, for checks on fields that the text forms leave out, such as failure,
    // failedSide and linkTarget.
    QList<RejectedRow> rows;
    QByteArrayList rowTexts;      // "kind relative-path (native bytes)"
    VerifyCounts counts;
    bool finishedCalled = false;
    bool stopped = false;
    int pauses = 0;
    // -1 means that listed() has not come yet. Zero cannot serve for that, because an empty source
    // folder has a real total of 0.
    qint64 total = -1;
    QString orderError;           // the first breach of the documented order

    // Runs inside the fileStarted event, before the file's row can arrive. A stop asked for here
    // therefore drops the row of that same file.
    std::function<void(qint64 index)> onFileStarted;
    std::function<void()> onPause;

    // Must come once, before the first fileStarted and before finished. The total it brings is the
    // one each later fileStarted has to repeat.
    void listed(qint64 n) override
    {
        expect(total == -1 && !finishedCalled, "listed twice or after finished");
        total = n;
        log.append("listed " + QByteArray::number(n));
    }
    // Files must arrive as 0, 1, 2 and so on without a gap, whatever order their digests end in.
    // Each start opens the way for at most one row; an equal file leaves it unused, and the next
    // start simply opens it again.
    void fileStarted(qint64 index, qint64 n, const QString& sourcePath) override
    {
        expect(total == n, "fileStarted total differs from listed");
        expect(index == m_next, "fileStarted out of order");
        expect(!finishedCalled, "fileStarted after finished");
        m_next = index + 1;
        m_rowAllowed = true;
        log.append("start " + QByteArray::number(index) + ' ' + pathToNative(sourcePath));
        // Called last, so the log and the order state already include this file when the test's
        // action asks for a stop or a pause.
        if (onFileStarted)
            onFileStarted(index);
    }
    void rowFound(const RejectedRow& row) override
    {
        // A folder's row comes between files; a file's row right after its fileStarted.
        if (row.folder) {
            // A folder's row does not touch m_rowAllowed: it belongs to no file, so it neither
            // needs a fileStarted nor uses one up.
            expect(total >= 0 && !finishedCalled, "folder row outside the run");
        } else {
            expect(m_rowAllowed, "row without its fileStarted, or two rows for one file");
            // Closes the way again, so a second row for the same file is recorded as a breach.
            m_rowAllowed = false;
        }
        rows.append(row);
        const QByteArray text = kindName(row.kind) + ' ' + pathToNative(row.relativePath);
        rowTexts.append(text);
        // The log line also carries both full paths, which makes a comparison of two logs stricter
        // than one of rowTexts. It also means that logs can be compared only between runs over the
        // same tree.
        log.append("row " + text + ' ' + pathToNative(row.sourcePath) + " -> "
                   + pathToNative(row.destinationPath));
    }
    // Makes no check of the order, because a pause may come at any point of a run, even before
    // listed.
    void pauseRequested() override
    {
        ++pauses;
        log.append("pause");
        if (onPause)
            onPause();
    }
    // Keeps the final counts and the stop flag for the test to read once run() has returned. It
    // expects listed to have come first, and that holds for stopped and empty runs too.
    void finished(const VerifyCounts& c, bool wasStopped) override
    {
        expect(!finishedCalled, "finished twice");
        expect(total >= 0, "finished before listed");
        finishedCalled = true;
        counts = c;
        stopped = wasStopped;
        log.append("finished " + countsText(c).toUtf8() + (wasStopped ? " stopped" : ""));
    }

private:
    // Notes a breach instead of failing at once: QVERIFY in a callback would return from the
    // callback alone, and the run would go on. The first breach is kept, as later ones often
    // follow from it. A test has to check orderError itself after the run.
    void expect(bool ok, const char* what)
    {
        if (!ok && orderError.isEmpty())
            orderError = QString::fromLatin1(what);
    }
    // The index the next fileStarted must bring.
    qint64 m_next = 0;
    // True from a fileStarted until that file's row has come.
    bool m_rowAllowed = false;
};

// Runs one verification on the calling thread and returns when it has ended, so the recorder can
// be read straight away. An absent recheck list means the source folder is walked; a list limits
// the run to the paths in it. With pairBytes at 0 every pair is compared by its bytes, and with
// kDigestsOnly every pair is digested.
VerifyResult verify(const QString& source, const QString& destination, bool recursive, int jobs,
                    Recorder& recorder, std::shared_ptr<VerifyControl> control = {},
                    DigestHooks hooks = {}, std::optional<QStringList> recheck = {},
                    std::uint64_t pairBytes = kPairCompareBytes)
{
    VerifyOptions options;
    options.pairBytes = pairBytes;
    options.sourceFolder = source;
    options.destinationFolder = destination;
    options.recursive = recursive;
    options.jobs = jobs;
    options.control = std::move(control);
    options.hooks = std::move(hooks);
    options.recheck = std::move(recheck);
    FolderVerifier verifier(options);
    return verifier.run(recorder);
}

// No file reaches this size, so the limit from which pairs are compared by bytes is never met.
constexpr std::uint64_t kDigestsOnly = std::numeric_limits<std::uint64_t>::max();

// verify() with every file digested, however large (large pairs are otherwise compared by bytes).
VerifyResult verifyByDigests(const QString& source, const QString& destination, int jobs,
                             Recorder& recorder, std::shared_ptr<VerifyControl> control)
{
    // The hooks stay unset here, so the run goes through the engine's own digester with nothing of
    // the test between its blocks.
    VerifyOptions options;
    options.sourceFolder = source;
    options.destinationFolder = destination;
    options.recursive = true;
    options.jobs = jobs;
    options.control = std::move(control);
    options.pairBytes = kDigestsOnly;
    FolderVerifier verifier(options);
    return verifier.run(recorder);
}

// Goes through the path codec because names in these trees may hold bytes that are not UTF-8.
// QString::fromUtf8 would turn such bytes into replacement characters, and the file would no
// longer be found.
QString q(const QByteArray& native)
{
    return pathFromNative(native);
}

// Hooks that count files and blocks and let a test act between blocks, from the digest thread.
struct CountingDigester
{
    // Digests begun, one for each file and side. A digest started over would count again.
    std::atomic<int> calls{0};
    std::atomic<int> blocks{0};
    // Up while a digest is in the engine's own check, which is where it waits during a pause. A
    // test polls it to learn that a digest has halted.
    std::atomic<bool> insideInterrupt{false};
    std::function<void(int block)> onBlock; // called before the engine's own interrupt check

    DigestHooks hooks()
    {
        DigestHooks h;
        h.mayStart = [this](const QString&) {
            ++calls;
            return true;
        };
        h.interrupt = [this](const Interrupt& interrupt) {
            // The increment hands each block a number of its own, even with two digests running at
            // once. A test for n == 3 is therefore true in exactly one thread, once.
            const int n = ++blocks;
            // Runs before interrupt(), so a stop or pause asked for here is already set when the
            // check of this same block looks for it.
            if (onBlock)
                onBlock(n);
            insideInterrupt = true;
            const bool stop = interrupt();
            insideInterrupt = false;
            // The engine's answer is passed on unchanged; without it the digest would not learn of
            // a stop.
            return stop;
        };
        return h;
    }
};

// Hooks that change nothing: the run must be the one it is without them.
DigestHooks passThroughHooks()
{
    DigestHooks h;
    h.mayStart = [](const QString&) { return true; };
    h.interrupt = [](const Interrupt& interrupt) { return interrupt(); };
    return h;
}

// Bytes this process has read through read() and its kin so far, all threads included.
qint64 bytesRead()
{
    // The kernel's rchar counts what read calls returned, whether it came from disk, from the
    // cache or from a hole, but not memory-mapped reads. It grows for the life of the process, so
    // tests work with differences. Reading this file adds a few bytes to it as well.
    const QByteArray io = readFile("/proc/self/io");
    for (const QByteArray& line : io.split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    // No such line was found, or the file could not be read.
    return -1;
}

// A pair of files of `size` bytes, holes only, differing in their last byte when `differ`.
bool sparsePair(const Tree& t, off_t size, bool differ)
{
    for (const QByteArray& root : {t.source(), t.destination()}) {
        const int fd = ::open((root + "/big").constData(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return false;
        // The source stops at root != destination and gets no write; the destination gets its "x"
        // only when `differ` is set. A file system that cannot hold the size fails in ftruncate,
        // which the caller sees as false.
        const bool ok = ::ftruncate(fd, size) == 0
            && (!differ || root != t.destination() || ::pwrite(fd, "x", 1, size - 1) == 1);
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Qt Test calls each private slot as a test of its own, and runs a slot once for each row that the
// slot of the same name ending in _data has added. There are no fields, so nothing passes from one
// test to the next; each builds its own tree.
class tst_FolderVerifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void digestsGoOnWhileListing_data();
    void digestsGoOnWhileListing();
    void trees_data();
    void trees();
    void lockedFiles_data();
    void lockedFiles();
    void unreadableByPermission();
    void deepTree();
    void onlyLeadingPrefixReplaced();
    void sameFolderRefused_data();
    void sameFolderRefused();
    void missingSourceFolder();
    void recheckList();
    void jobCountDoesNotChangeResults();
    void stopBetweenFiles_data();
    void stopBetweenFiles();
    void stopMidFile();
    void pauseMidFileResumesWhereItWas();
    void pauseThenStopKeepsRows();
    void stopBeforeEmptyRun();
    void pausedBeforeStart();
    void stopWhileListing();
    void defaultDigesterStopsMidFile();
    void defaultDigesterPausesAndReadsOnce();
    void unlistedFolders_data();
    void unlistedFolders();
    void linksThatCannotBeFollowed_data();
    void linksThatCannotBeFollowed();
    void entrySwappedAfterListing_data();
    void entrySwappedAfterListing();
    void machineLimits_data();
    void machineLimits();
    void fewDescriptors_data();
    void fewDescriptors();
    void memoryShortInDigester();
};

// In the tree lines "s:" is the source, "d:" the destination and "b:" both. After the name, "="
// gives the content, "=#n" a content of n bytes with a final "+" for the differing variant, "->" a
// link target, "|fifo" a FIFO, and a closing "/" a folder. The rows column holds what
// Recorder::rowTexts must be, in order.
void tst_FolderVerifier::trees_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QString>("counts");

    // Writes the expected counts in the wording of countsText. In this table total is the sum of
    // the other four, since there are no folder rows.
    const auto counts = [](int d, int u, int m, int t, int e) {
        return QStringLiteral("differing %1 unreadable %2 missing %3 total %4 equal %5")
            .arg(d).arg(u).arg(m).arg(t).arg(e);
    };

    QTest::newRow("all equal, sub-folders walked")
        << QByteArrayList{"b:a.txt=one", "b:sub/b.txt=two", "b:sub/deeper/c=three"} << true
        << QByteArrayList{} << counts(0, 0, 0, 3, 3);
    // sub/b.txt has no copy at the destination, so a run that entered the folder would report it
    // missing and count 2 files.
    QTest::newRow("not recursive: sub-folders left out")
        << QByteArrayList{"b:a.txt=one", "s:sub/b.txt=two"} << false
        << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    // The run goes from source to destination. A file that exists only at the destination gives no
    // row and is in no count.
    QTest::newRow("empty source folder")
        << QByteArrayList{"d:extra=1"} << true << QByteArrayList{} << counts(0, 0, 0, 0, 0);
    QTest::newRow("one byte differs")
        << QByteArrayList{"s:a=abc", "d:a=abd", "b:b=same"} << true
        << QByteArrayList{"differs a"} << counts(1, 0, 0, 2, 1);
    // With blocks of 1,048,576 bytes, 3,000,000 bytes take three reads, so a check that ended
    // after the first or second block would call the pair equal. The other file is exactly one
    // block long, the edge where a reader may expect one more.
    QTest::newRow("last byte past one block differs")
        << QByteArrayList{"s:big=#3000000", "d:big=#3000000+", "b:same=#1048576"} << true
        << QByteArrayList{"differs big"} << counts(1, 0, 0, 2, 1);
    QTest::newRow("empty pair equal, empty against content differs")
        << QByteArrayList{"b:empty=", "s:grown=", "d:grown=x"} << true
        << QByteArrayList{"differs grown"} << counts(1, 0, 0, 2, 1);
    // "d:sub/" makes the folder without its file, so sub/c is missing from a folder that exists,
    // while the other missing file lies at the top.
    QTest::newRow("missing at destination")
        << QByteArrayList{"s:a=1", "b:b=2", "s:sub/c=3", "d:sub/"} << true
        << QByteArrayList{"missing a", "missing sub/c"} << counts(0, 0, 2, 3, 1);
    // trees() looks for this exact tag to remove the destination folder, so the text has to be
    // changed in both places or in neither.
    QTest::newRow("destination folder missing altogether")
        << QByteArrayList{"s:a=1"} << true << QByteArrayList{"missing a"} << counts(0, 0, 1, 1, 0);
    // The name is taken at the destination, but not by something that could be a copy of a file,
    // so the verdict is missing and not differs.
    QTest::newRow("folder at the place of a destination file is missing")
        << QByteArrayList{"s:a=1", "d:a/"} << true
        << QByteArrayList{"missing a"} << counts(0, 0, 1, 1, 0);
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so an engine
    // that opened it would hang the test.
    QTest::newRow("FIFO at the destination is missing, never opened")
        << QByteArrayList{"s:p=1", "d:p|fifo"} << true
        << QByteArrayList{"missing p"} << counts(0, 0, 1, 1, 0);
    QTest::newRow("link to a FIFO at the destination is missing")
        << QByteArrayList{"s:p=1", "d:f|fifo", "d:p->f"} << true
        << QByteArrayList{"missing p"} << counts(0, 0, 1, 1, 0);
    // Here the source is the side that cannot be read as a file, so the verdict is unreadable even
    // though the destination holds a regular file.
    QTest::newRow("FIFO at the source is unreadable, never hangs")
        << QByteArrayList{"s:p|fifo", "d:p=1"} << true
        << QByteArrayList{"unreadable p"} << counts(0, 1, 0, 1, 0);
    // The source has three entries: t, a (a link to t) and z. Each matches by content, whichever
    // side holds the link. The file y exists only at the destination and is not counted.
    QTest::newRow("links to files are followed on both sides")
        << QByteArrayList{"b:t=1", "s:a->t", "d:a=1", "s:z=2", "d:y=2", "d:z->y"} << true
        << QByteArrayList{} << counts(0, 0, 0, 3, 3);
    QTest::newRow("link at the source to a file that differs")
        << QByteArrayList{"s:t=1", "d:t=1", "s:a->t", "d:a=2"} << true
        << QByteArrayList{"differs a"} << counts(1, 0, 0, 2, 1);
    QTest::newRow("broken link at the source, a file at the destination: differs")
        << QByteArrayList{"s:a->nowhere", "d:a=1"} << true
        << QByteArrayList{"differs a"} << counts(1, 0, 0, 1, 0);
    QTest::newRow("broken link at the destination is missing")
        << QByteArrayList{"s:a=1", "d:a->nowhere"} << true
        << QByteArrayList{"missing a"} << counts(0, 0, 1, 1, 0);
    QTest::newRow("link loop at the source, a file at the destination: differs")
        << QByteArrayList{"s:loop->loop", "d:loop=1"} << true
        << QByteArrayList{"differs loop"} << counts(1, 0, 0, 1, 0);
    // Only real/x is counted. Following "up" would lead back to the source folder and round again,
    // and following "elsewhere" would count x twice. Links to folders give no row either.
    QTest::newRow("link to a folder is not entered, no endless descent")
        << QByteArrayList{"b:real/x=1", "s:real/up->..", "s:elsewhere->real"} << true
        << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    QTest::newRow("hidden folders are walked")
        << QByteArrayList{"s:.config/a=1", "d:.config/a=2"} << true
        << QByteArrayList{"differs .config/a"} << counts(1, 0, 0, 1, 0);
    QTest::newRow("name with ';' is one row")
        << QByteArrayList{"s:a;b.txt=1", "d:a;b.txt=2", "s:x;y/f=1"} << true
        << QByteArrayList{"differs a;b.txt", "missing x;y/f"} << counts(1, 0, 1, 2, 0);
    QTest::newRow("name with a line break")
        << QByteArrayList{"s:two\nlines=1", "d:two\nlines=2"} << true
        << QByteArrayList{"differs two\nlines"} << counts(1, 0, 0, 1, 0);
    // The two odd names lie at the top, so they come before the file in the sub-folder, and 0x80
    // sorts before 0xff. In "\x80only" the escape ends at the "o" because that is no hex digit; a
    // name going on with a letter from a to f would be read as part of the number.
    QTest::newRow("names that are not UTF-8")
        << QByteArrayList{"s:\xff\xfe.txt=1", "d:\xff\xfe.txt=2", "b:caf\xe9/x=3", "s:\x80only=1"}
        << true << QByteArrayList{"missing \x80only", "differs \xff\xfe.txt"}
        << counts(1, 0, 1, 3, 1);
    // By byte value B would come before a; with case ignored a comes first. Both files come before
    // what the folders A and a2 hold, though "A" would sort before "B" if files and folders were
    // mixed.
    QTest::newRow("walk order: files of a folder before its sub-folders, case ignored")
        << QByteArrayList{"s:B=1", "s:a=1", "s:A/z=1", "s:a2/y=1"} << true
        << QByteArrayList{"missing a", "missing B", "missing A/z", "missing a2/y"}
        << counts(0, 0, 4, 4, 0);
}

void tst_FolderVerifier::trees()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(bool, recursive);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, counts);

    Tree t;
    QVERIFY(t.build(tree));
    // rmdir removes an empty folder only, which fits this row since its tree puts nothing at the
    // destination.
    if (QTest::currentDataTag() == QByteArrayLiteral("destination folder missing altogether"))
        QCOMPARE(::rmdir(t.destination().constData()), 0);

    // Every pair by digests, then every pair by its bytes: the same rows.
    for (const auto& [jobs, pairBytes] : {std::pair{1, kPairCompareBytes}, std::pair{3, kPairCompareBytes},
                                          std::pair{1, std::uint64_t(0)}, std::pair{3, std::uint64_t(0)}}) {
        // A new recorder for each of the four runs, because its order checks and its rows cover a
        // single run.
        Recorder r;
        QCOMPARE(verify(q(t.source()), q(t.destination()), recursive, jobs, r, {}, {}, {}, pairBytes),
                 VerifyResult::Completed);
        QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
        QCOMPARE(r.rowTexts, rows);
        QCOMPARE(countsText(r.counts), counts);
        QVERIFY(!r.stopped);
        for (const RejectedRow& row : r.rows) {
            // The structured record, whatever the name holds.
            QCOMPARE(pathToNative(row.sourcePath), t.source() + '/' + pathToNative(row.relativePath));
            QCOMPARE(pathToNative(row.destinationPath),
                     t.destination() + '/' + pathToNative(row.relativePath));
            // For "sub/c" the last slash is at 3, so the name starts at 4. Without a slash
            // lastIndexOf gives -1, and starting at 0 takes the whole text.
            QCOMPARE(row.name, row.relativePath.mid(row.relativePath.lastIndexOf(QLatin1Char('/')) + 1));
            // Holds in both directions: an unreadable row carries its failure, and a differing or
            // missing row carries none.
            QCOMPARE(row.failure.has_value(), row.kind == RejectKind::Unreadable);
        }
    }
}

// The lock is tried on each side in turn, since a lock noticed on one side only would let the
// other be read in the middle of a write.
void tst_FolderVerifier::lockedFiles_data()
{
    QTest::addColumn<QByteArray>("lockedSide");
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<int>("side");

    // Another process holding the file for writing (an exclusive lock) makes it unreadable.
    QTest::newRow("source held by a writer") << QByteArray("s") << QByteArray("unreadable held")
                                             << int(FileSide::Source);
    QTest::newRow("destination held by a writer: unreadable, never equal")
        << QByteArray("d") << QByteArray("unreadable held") << int(FileSide::Destination);
}

void tst_FolderVerifier::lockedFiles()
{
    QFETCH(QByteArray, lockedSide);
    QFETCH(QByteArray, row);
    QFETCH(int, side);

    Tree t;
    QVERIFY(t.build({"b:held=same content", "b:other=2"}));
    // The lock object is declared before the run and lives until the test returns, so it covers
    // the whole verification.
    HeldLock lock((lockedSide == "s" ? t.source() : t.destination()) + "/held", LOCK_EX);
    // Without the lock the two files are equal, and the failure further down would seem to lie in
    // the engine instead of the setup.
    QVERIFY(lock.held());

    Recorder r;
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r), VerifyResult::Completed);
    QCOMPARE(r.rowTexts, QByteArrayList{row});
    QCOMPARE(int(r.rows.first().failedSide), side);
    QVERIFY(r.rows.first().failure);
    QCOMPARE(r.rows.first().failure->kind, Failure::Kind::Locked);
    // Two files in all: "held" is unreadable and "other" is still compared and equal, so one
    // locked file does not hold up the rest.
    QCOMPARE(countsText(r.counts), countsText({0, 1, 0, 2, 1}));
}

// Takes away the permission of one source file, one destination file and one source folder, and
// expects a row for each with the side that failed.
void tst_FolderVerifier::unreadableByPermission()
{
    Tree t;
    QVERIFY(t.build({"b:ok=1", "b:noread=1", "b:x=1", "s:closed/f=1", "d:closed/f=1"}));
    // The unprivileged child has to pass through this folder to reach either tree. Left closed to
    // others, it would make everything unreadable.
    QCOMPARE(::chmod(t.scratch.path().constData(), 0755), 0);
    QCOMPARE(::chmod((t.source() + "/noread").constData(), 0), 0);
    QCOMPARE(::chmod((t.destination() + "/x").constData(), 0), 0);
    QCOMPARE(::chmod((t.source() + "/closed").constData(), 0), 0);

    // As root, permission bits do not stop reads: the run goes to an unprivileged child.
    QByteArray output;
    // The child works on its own copy of memory, so its recorder cannot be read from here. The
    // result comes back as text through fd, and the exit status tells a skip (77) and a failed
    // write (1) from success (0).
    const int status = runInChild([&](int fd) {
        if (!becomeNobody())
            return 77;
        Recorder r;
        const VerifyResult result = verify(q(t.source()), q(t.destination()), true, 2, r);
        QByteArray text = (result == VerifyResult::Completed ? "completed\n" : "other\n")
            + countsText(r.counts).toUtf8() + '\n';
        for (const RejectedRow& row : r.rows)
            text += kindName(row.kind) + ' ' + pathToNative(row.relativePath) + ' '
                + (row.failedSide == FileSide::Source ? "source" : "destination") + '\n';
        return writeAllTo(fd, text) ? 0 : 1;
    }, &output);
    if (status == 77)
        QSKIP("cannot become user nobody (65534) to test unreadable files");
    // The expected counts have 3 unreadable and 1 equal, yet a total of 3. The total counts listed
    // files (ok, noread and x), while the closed folder counts as unreadable without being a file;
    // the f inside it is never seen.
    QCOMPARE(status, 0);
    // The sub-folder that cannot be listed is a row of its own, in walk order.
    QCOMPARE(output, QByteArray("completed\n") + countsText({0, 3, 0, 3, 1}).toUtf8() + '\n'
                         + "unreadable noread source\n"
                         + "unreadable x destination\n"
                         + "unreadable closed/ source\n");
}

// Checks a tree whose paths are longer than Linux accepts in one call, so it can be reached only
// in steps.
void tst_FolderVerifier::deepTree()
{
    Tree t;
    QVERIFY(t.build({}));
    QByteArray rel;
    // 24 parts of 200 letters and a slash make 4,824 bytes, above the limit of 4,096 for one path,
    // while each part stays below the usual 255 bytes for one name.
    for (int i = 0; i < 24; ++i)
        rel += QByteArray(200, char('a' + i % 26)) + '/';
    QVERIFY(rel.size() > 4096);
    for (const QByteArray& root : {t.source(), t.destination()}) {
        QByteArray at = root;
        // The path ends in a slash, so split() gives an empty last part, which must not be made
        // into a folder.
        for (const QByteArray& part : rel.split('/')) {
            if (part.isEmpty())
                continue;
            at += '/' + part;
            QVERIFY(makeFolder(at));
        }
    }
    QVERIFY(writeFile(t.source() + '/' + rel + "same", "1"));
    QVERIFY(writeFile(t.destination() + '/' + rel + "same", "1"));
    QVERIFY(writeFile(t.source() + '/' + rel + "diff", "1"));
    QVERIFY(writeFile(t.destination() + '/' + rel + "diff", "2"));
    QVERIFY(writeFile(t.source() + '/' + rel + "gone", "1"));

    Recorder r;
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r), VerifyResult::Completed);
    QCOMPARE(r.rowTexts, (QByteArrayList{"differs " + rel + "diff", "missing " + rel + "gone"}));
    QCOMPARE(countsText(r.counts), countsText({1, 0, 1, 3, 1}));
}

void tst_FolderVerifier::onlyLeadingPrefixReplaced()
{
    // Relative folder texts "dados" and "copia", and a file dados/x/dados/y.txt: replacing every
    // occurrence would compare copia/x/copia/y.txt, which matches the source.
    Tree t;
    QVERIFY(t.build({}));
    // The current folder belongs to the whole process. The guard puts it back even when a QVERIFY
    // returns early; without it later tests would start from a folder that may be gone.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromUtf8(t.scratch.path())));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    QVERIFY(makeFolder("dados") && makeFolder("dados/x") && makeFolder("dados/x/dados"));
    QVERIFY(writeFile("dados/x/dados/y.txt", "original"));
    QVERIFY(makeFolder("copia") && makeFolder("copia/x") && makeFolder("copia/x/dados")
            && makeFolder("copia/x/copia"));
    // The true copy is damaged and the decoy below is intact. An engine that replaced every
    // "dados" would read the decoy, find the files equal and report no row.
    QVERIFY(writeFile("copia/x/dados/y.txt", "damaged"));
    QVERIFY(writeFile("copia/x/copia/y.txt", "original"));

    Recorder r;
    QCOMPARE(verify(QStringLiteral("dados"), QStringLiteral("copia"), true, 2, r), VerifyResult::Completed);
    QCOMPARE(r.rowTexts, QByteArrayList{"differs x/dados/y.txt"});
    // The row's paths keep the relative form in which the folders were given; they are not made
    // absolute.
    QCOMPARE(r.rows.first().sourcePath, QStringLiteral("dados/x/dados/y.txt"));
    QCOMPARE(r.rows.first().destinationPath, QStringLiteral("copia/x/dados/y.txt"));

    // The same rule asked of the function directly: the leading "dados/" is replaced, and the
    // second one stays.
    QCOMPARE(FolderVerifier::destinationFor(QStringLiteral("dados/x/dados/y"), QStringLiteral("dados/"),
                                            QStringLiteral("copia/")),
             QStringLiteral("copia/x/dados/y"));
    // "dados/" occurs in this path but not at its start, so the file is not under the source
    // folder and has no destination: the result is an empty text.
    QCOMPARE(FolderVerifier::destinationFor(QStringLiteral("other/dados/y"), QStringLiteral("dados/"),
                                            QStringLiteral("copia/")),
             QString());
}

// A leading "@" is a mark of this table, which the test replaces with the absolute path of the
// scratch folder. The other texts are used as they stand, relative to it.
void tst_FolderVerifier::sameFolderRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("result");

    const int same = int(VerifyResult::SameFolder);
    QTest::newRow("trailing separator") << "a" << "a/" << same;
    QTest::newRow("dot") << "a" << "a/." << same;
    QTest::newRow("dot dot") << "a" << "b/../a" << same;
    QTest::newRow("doubled separators") << "a" << "./a//" << same;
    // No tidying of the text can show that these two are one folder; the link has to be resolved.
    QTest::newRow("link to the folder") << "a" << "link" << same;
    QTest::newRow("link the other way") << "link/" << "a" << same;
    QTest::newRow("absolute against relative") << "@a" << "a" << same;
    // The counterpart to the refusals: a and b hold equal files but are two folders, so the run
    // must go ahead.
    QTest::newRow("sibling folders are compared") << "a" << "b" << int(VerifyResult::Completed);
    // An empty text has a result of its own, and must not be taken for the current folder.
    QTest::newRow("empty source text") << "" << "b" << int(VerifyResult::EmptyFolder);
    QTest::newRow("empty destination text") << "a" << "" << int(VerifyResult::EmptyFolder);
}

void tst_FolderVerifier::sameFolderRefused()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(int, result);

    Tree t;
    QVERIFY(t.build({}));
    const QString root = QString::fromUtf8(t.scratch.path());
    QVERIFY(makeFolder(t.scratch.path("a")) && makeFolder(t.scratch.path("b")));
    QVERIFY(writeFile(t.scratch.path("a/f"), "1") && writeFile(t.scratch.path("b/f"), "1"));
    // The target "a" is relative to where the link stands, so it leads to the folder beside it.
    QCOMPARE(::symlink("a", t.scratch.path("link").constData()), 0);
    // "@a" becomes the scratch path, a slash and "a". An empty text is returned as it is, since
    // the rows with an empty folder depend on it.
    const auto resolve = [&](const QString& text) {
        if (text.isEmpty())
            return text;
        return text.startsWith(QLatin1Char('@')) ? root + QLatin1Char('/') + text.mid(1) : text;
    };
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    Recorder r;
    QCOMPARE(int(verify(resolve(source), resolve(destination), true, 2, r)), result);
    if (result != int(VerifyResult::Completed)) {
        // Not even listed or finished is sent, so a caller must look at the returned value to
        // learn of a refusal.
        QVERIFY2(r.log.isEmpty(), "a refused run sends no event");
    } else {
        QCOMPARE(countsText(r.counts), countsText({0, 0, 0, 1, 1}));
    }
}

// A source folder that does not exist gives a completed run of zero files and no row. That differs
// from one that exists but cannot be listed, which gets a folder row in unlistedFolders.
void tst_FolderVerifier::missingSourceFolder()
{
    Tree t;
    QVERIFY(t.build({"d:a=1"}));
    Recorder r;
    QCOMPARE(verify(q(t.scratch.path("nothing")), q(t.destination()), true, 2, r), VerifyResult::Completed);
    QCOMPARE(r.log, (QByteArrayList{"listed 0", "finished " + countsText({}).toUtf8()}));
}

void tst_FolderVerifier::recheckList()
{
    Tree t;
    // The file e is missing at the destination but is not on the list below, so a row for it would
    // show that the folder had been walked.
    QVERIFY(t.build({"s:a=1", "d:a=2", "s:b=1", "d:b=1", "s:c;d=1", "d:c;d=9", "s:e=1"}));
    // This outside file has the content of the destination's "a", so matching it by name alone
    // would wrongly count it equal.
    QVERIFY(makeFolder(t.scratch.path("elsewhere")) && writeFile(t.scratch.path("elsewhere/a"), "2"));
    const QString s = q(t.source());
    const QString outside = q(t.scratch.path("elsewhere/a"));
    // Only the listed files, in the order given; a path outside the source folder has no
    // destination and is never counted equal.
    const QStringList list{s + QStringLiteral("/c;d"), s + QStringLiteral("/a"),
                           s + QStringLiteral("/b"), outside};
    Recorder r;
    QCOMPARE(verify(s, q(t.destination()), false, 2, r, {}, {}, list), VerifyResult::Completed);
    // The first row is c;d, as in the list; sorted order would put a first. The file outside the
    // source has no relative path, so its whole path stands in the row.
    QCOMPARE(r.rowTexts, (QByteArrayList{"differs c;d", "differs a", "missing " + pathToNative(outside)}));
    QCOMPARE(r.rows.last().destinationPath, QString());
    // Four listed files: c;d and a differ, the outside one is missing and b is equal.
    QCOMPARE(countsText(r.counts), countsText({2, 0, 1, 4, 1}));
}

void tst_FolderVerifier::jobCountDoesNotChangeResults()
{
    // A mixed tree with sizes around the read block, every kind of row, several folders.
    QByteArrayList lines;
    // The values lie just below, at and just above 64 bytes and the block of 1,048,576, where
    // errors in handling a short last read would show. The last one is two and a half blocks.
    const int sizes[] = {0, 1, 63, 64, 65, 4096, 1048575, 1048576, 1048577, 2621440};
    // The remainders by 4, 6 and 10 choose folder, kind and size separately, so the combinations
    // vary from file to file. For example i = 9 goes to one/, differs, and has 2,621,440 + 9 =
    // 2,621,449 bytes.
    for (int i = 0; i < 120; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        const QByteArray folder = QByteArrayList{"", "one/", "one/two/", "Three/"}.at(i % 4);
        const QByteArray size = QByteArray::number(sizes[i % 10] + (i % 10 == 9 ? i : 0));
        // Of every six files three are equal, one differs, one is missing and one is unreadable.
        // Over 120 files that is 60, 20, 20 and 20.
        switch (i % 6) {
        case 0: case 1: case 2:
            lines << "b:" + folder + name + "=#" + size;
            break;
        case 3:
            lines << "s:" + folder + name + "=#" + size << "d:" + folder + name + "=#" + size + "+";
            if (size == "0")
                lines.last() = "d:" + folder + name + "=x";
            break;
        case 4:
            lines << "s:" + folder + name + "=#" + size;
            break;
        case 5:
            lines << "s:" + folder + name + "|fifo" << "d:" + folder + name + "=1";
            break;
        }
    }
    Tree t;
    QVERIFY(t.build(lines));

    // The run with one job is the reference for the others. Its counts are checked against fixed
    // numbers first, so the comparison below does not rest on a wrong log.
    Recorder one;
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 1, one), VerifyResult::Completed);
    QVERIFY2(one.orderError.isEmpty(), qPrintable(one.orderError));
    QCOMPARE(countsText(one.counts), countsText({20, 20, 20, 120, 60}));
    for (int jobs : {2, 4, 16}) {
        Recorder many;
        QCOMPARE(verify(q(t.source()), q(t.destination()), true, jobs, many), VerifyResult::Completed);
        QVERIFY2(many.orderError.isEmpty(), qPrintable(many.orderError));
        // Compares every event with its paths and order. Digests may end in any order with 16
        // jobs, but what the observer is told must not depend on that.
        QCOMPARE(many.log, one.log);
    }
}

void tst_FolderVerifier::stopBetweenFiles_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("1 job") << 1;
    QTest::newRow("4 jobs") << 4;
}

void tst_FolderVerifier::stopBetweenFiles()
{
    QFETCH(int, jobs);
    Tree t;
    QByteArrayList lines;
    // Numbering from 100 gives all names three digits, so walk order is number order. Counting
    // from 0 would put f10 before f2, and index 3 would be another file.
    for (int i = 0; i < 40; ++i)
        lines << "s:f" + QByteArray::number(100 + i) + "=" + QByteArray::number(i);
    QVERIFY(t.build(lines));

    auto control = std::make_shared<VerifyControl>();
    Recorder r;
    // Index 3 is f103. The stop is set between its start and its row, so that file is begun but
    // not reported.
    r.onFileStarted = [&](qint64 index) {
        if (index == 3)
            control->requestStop();
    };
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, jobs, r, control), VerifyResult::Stopped);
    QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
    QVERIFY(r.stopped);
    // The rows written before the stop stay; nothing comes after it.
    QCOMPARE(r.rowTexts, (QByteArrayList{"missing f100", "missing f101", "missing f102"}));
    // The total stays at the 40 files listed although 3 were judged, so after a stop the counts do
    // not add up to it.
    QCOMPARE(r.log.last(), "finished " + countsText({0, 0, 3, 40, 0}).toUtf8() + " stopped");
}

void tst_FolderVerifier::stopMidFile()
{
    // 64 blocks of holes on each side; a stop after the third block must end the digests there.
    Tree t;
    QVERIFY(t.build({}));
    for (const QByteArray& root : {t.source(), t.destination()}) {
        const int fd = ::open((root + "/big").constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        // The cast comes before the shift: 64 << 20 is 67,108,864 bytes, computed in the type
        // ftruncate takes.
        QCOMPARE(::ftruncate(fd, off_t(64) << 20), 0);
        ::close(fd);
    }
    auto control = std::make_shared<VerifyControl>();
    CountingDigester counting;
    counting.onBlock = [&](int n) {
        if (n == 3)
            control->requestStop();
    };
    Recorder r;
    // Block by block as the digests read (large pairs compared by bytes have tests of their own).
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r, control, counting.hooks(), {},
                    kDigestsOnly),
             VerifyResult::Stopped);
    QVERIFY(r.stopped);
    // A file cut off in the middle gets no verdict at all, neither differing nor unreadable.
    QVERIFY(r.rows.isEmpty());
    // Each of the two digests may be one block further on when the stop is seen.
    QVERIFY2(counting.blocks <= 5, qPrintable(QString::number(counting.blocks)));
}

void tst_FolderVerifier::pauseMidFileResumesWhereItWas()
{
    Tree t;
    // 20,000,000 bytes are about 19 blocks, so the pause at the fourth block comes while both
    // sides of the first file still have much to read. The file "big" sorts after "after", which
    // is digested as well.
    QVERIFY(t.build({"s:big=#20000000", "d:big=#20000000+", "b:after=1"}));
    auto control = std::make_shared<VerifyControl>();
    CountingDigester counting;
    counting.onBlock = [&](int n) {
        if (n == 4)
            control->requestPause();
    };
    int blocksWhilePaused = -1;
    bool halted = false;
    Recorder r;
    r.onPause = [&] {
        // The digests halt in their next block check and stay there while the question is open.
        // No test macro in here: a failure must not leave the run paused for ever.
        halted = QTest::qWaitFor([&] { return counting.insideInterrupt.load(); });
        // Read before resume(), since from then on the digests count further blocks.
        blocksWhilePaused = counting.blocks;
        control->resume();
    };
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r, control, counting.hooks(), {},
                    kDigestsOnly),
             VerifyResult::Completed);
    QCOMPARE(r.pauses, 1);
    QVERIFY(halted);
    // At least 4, as the fourth block is what asked for the pause. The small margin above it is
    // for blocks counted before each digest came to its check; digests that ran on would soon pass
    // it.
    QVERIFY2(blocksWhilePaused >= 4 && blocksWhilePaused <= 6, qPrintable(QString::number(blocksWhilePaused)));
    // Carried on, not started again: one digest per file and side.
    QCOMPARE(counting.calls.load(), 4);
    QCOMPARE(r.rowTexts, QByteArrayList{"differs big"});
    QCOMPARE(countsText(r.counts), countsText({1, 0, 0, 2, 1}));
}

void tst_FolderVerifier::pauseThenStopKeepsRows()
{
    Tree t;
    QVERIFY(t.build({"s:a=1", "s:b=1", "s:c=1", "s:d=1"}));
    auto control = std::make_shared<VerifyControl>();
    Recorder r;
    r.onFileStarted = [&](qint64 index) {
        if (index == 1)
            control->requestPause();
    };
    // The pause is answered with a stop and no resume(), so a stop must by itself end the wait.
    r.onPause = [&] { control->requestStop(); };
    QCOMPARE(verify(q(t.source()), q(t.destination()), false, 2, r, control), VerifyResult::Stopped);
    QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
    QCOMPARE(r.pauses, 1);
    // The pause is seen while b waits for its result; the stop drops b, keeps a's row.
    QCOMPARE(r.rowTexts, QByteArrayList{"missing a"});
    // The total is 4, one row was reported, and b, c and d are in no other count.
    QCOMPARE(r.log.last(), "finished " + countsText({0, 0, 1, 4, 0}).toUtf8() + " stopped");
    QVERIFY(r.stopped);
}

void tst_FolderVerifier::stopBeforeEmptyRun()
{
    Tree t;
    QVERIFY(t.build({}));
    auto control = std::make_shared<VerifyControl>();
    // A stop asked for before the run starts is not forgotten when it does.
    control->requestStop();
    Recorder r;
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r, control), VerifyResult::Stopped);
    // Even a run with nothing to do reports itself as stopped, and still sends listed before
    // finished.
    QCOMPARE(r.log, (QByteArrayList{"listed 0", "finished " + countsText({}).toUtf8() + " stopped"}));

    // The control keeps the stop after the run, so it has to be cleared before it can be used
    // again.
    control->reset();
    Recorder again;
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, again, control), VerifyResult::Completed);
}

void tst_FolderVerifier::pausedBeforeStart()
{
    Tree t;
    QVERIFY(t.build({"b:a=1", "b:sub/b=1"}));
    auto control = std::make_shared<VerifyControl>();
    control->requestPause();
    Recorder r;
    // Resumed from another thread, as a stop button's owner would: the observer does nothing.
    r.onPause = [&] {
        // The thread takes its own copy of the shared pointer, so the control stays alive for it
        // even if the test ends first. It is detached, as nothing here waits for it.
        std::thread([control] { control->resume(); }).detach();
    };
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 2, r, control), VerifyResult::Completed);
    QCOMPARE(r.pauses, 1);
    // The pause comes before listed, so an observer must be able to take it while the total is
    // still unknown.
    QCOMPARE(r.log.first(), QByteArray("pause"));
    QCOMPARE(countsText(r.counts), countsText({0, 0, 0, 2, 2}));
}

void tst_FolderVerifier::stopWhileListing()
{
    // Digest threads already run during the walk; a stop there must end them and report nothing.
    Tree t;
    QByteArrayList lines;
    for (int i = 0; i < 50; ++i)
        lines << "b:f" + QByteArray::number(i) + "=#70000";
    QVERIFY(t.build(lines));
    auto control = std::make_shared<VerifyControl>();
    // Set before the run, the pause reaches the observer while the walk has yet to give its total,
    // and the handler below answers it with the stop.
    control->requestPause();
    Recorder r;
    r.onPause = [&] { control->requestStop(); };
    QCOMPARE(verify(q(t.source()), q(t.destination()), true, 4, r, control), VerifyResult::Stopped);
    // "listed 0" is sent although the folder holds 50 files: a walk that was cut short gives no
    // partial total, and no file is started.
    QCOMPARE(r.log, (QByteArrayList{"pause", "listed 0", "finished " + countsText({}).toUtf8() + " stopped"}));
}

void tst_FolderVerifier::defaultDigesterStopsMidFile()
{
    // Two files of 1 TiB (holes): read to the end they would take minutes. A stop must end the
    // run having read a tiny part of them.
    Tree t;
    QVERIFY(t.build({}));
    // 1 << 40 bytes is 1 TiB. Not every file system takes that size, hence the skip instead of a
    // failure.
    if (!sparsePair(t, off_t(1) << 40, false))
        QSKIP("this file system holds no sparse file of 1 TiB");
    auto control = std::make_shared<VerifyControl>();
    Recorder r;
    const qint64 before = bytesRead();
    bool underWay = false;
    r.onFileStarted = [&](qint64) {
        // Stopped once both digests are well into the file, not before they begin.
        underWay = QTest::qWaitFor([&] { return bytesRead() - before > (qint64(256) << 20); });
        control->requestStop();
    };
    QCOMPARE(verifyByDigests(q(t.source()), q(t.destination()), 2, r, control), VerifyResult::Stopped);
    const qint64 read = bytesRead() - before;
    QVERIFY(underWay);
    // 4 GiB leaves room for what is read while the stop gets through, and is still a small part of
    // the 2 TiB in the two files.
    QVERIFY2(read < (qint64(4) << 30), qPrintable(QString::number(read)));
    QVERIFY(r.rows.isEmpty());
}

void tst_FolderVerifier::defaultDigesterPausesAndReadsOnce()
{
    // Paused while both files are being read, resumed by the observer: the run carries on
    // without reading a byte twice.
    const off_t size = off_t(1) << 30;
    Tree t;
    QVERIFY(t.build({}));
    // The single difference is in the last byte, so both files have to be read to the end before
    // the verdict is known.
    QVERIFY(sparsePair(t, size, true));
    auto control = std::make_shared<VerifyControl>();
    Recorder r;
    const qint64 before = bytesRead();
    bool underWay = false;
    r.onFileStarted = [&](qint64) {
        underWay = QTest::qWaitFor([&] { return bytesRead() - before > (qint64(64) << 20); });
        control->requestPause();
    };
    r.onPause = [&] { control->resume(); };
    QCOMPARE(verifyByDigests(q(t.source()), q(t.destination()), 2, r, control), VerifyResult::Completed);
    const qint64 read = bytesRead() - before;
    QVERIFY(underWay);
    QCOMPARE(r.pauses, 1);
    QCOMPARE(r.rowTexts, QByteArrayList{"differs big"});
    // Both files make 2,147,483,648 bytes, so less would mean that a part was skipped. The
    // allowance above that is 1 MiB, enough for small reads such as /proc/self/io, but reading one
    // block of 1,048,576 bytes again would go past it.
    QVERIFY2(read >= 2 * size && read < 2 * size + (1 << 20), qPrintable(QString::number(read)));
}

// A folder that cannot be listed is a row of its own, counted unreadable, in walk order; a
// destination that cannot be reached through a folder without search permission is unreadable,
// never missing. Run as nobody, so permission bits apply.
void tst_FolderVerifier::unlistedFolders_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("modes"); // "s/path:octal" or "d/path:octal"
    QTest::addColumn<QByteArray>("output");

    // Four files in all. With "closed" shut on the source side f and g can disappear from the
    // total, which is how the rows below tell what the walk could see.
    const QByteArrayList tree{"b:a=1", "b:closed/f=2", "b:closed/in/g=3", "b:z=4"};
    QTest::newRow("source folder without any permission")
        << tree << QByteArrayList{"s/closed:0"}
        << QByteArray("differing 0 unreadable 1 missing 0 total 2 equal 2 folders 1\n"
                      "unreadable closed/ source closed/\n");
    // The child is neither owner nor group, so the last digit counts: 1 allows entering but not
    // reading the names. Nothing inside can be discovered, so the result is that of a folder fully
    // closed.
    QTest::newRow("source folder that can be entered, not listed")
        << tree << QByteArrayList{"s/closed:311"}
        << QByteArray("differing 0 unreadable 1 missing 0 total 2 equal 2 folders 1\n"
                      "unreadable closed/ source closed/\n");
    // Here the last digit is 4: the names can be read, but nothing behind them can be reached. The
    // file f is listed and unreadable, "in" becomes a folder row, and g is never seen, which gives
    // a total of 3 files with 2 unreadable entries, one of them a folder.
    QTest::newRow("source folder that can be listed, not entered")
        << tree << QByteArrayList{"s/closed:644"}
        << QByteArray("differing 0 unreadable 2 missing 0 total 3 equal 2 folders 1\n"
                      "unreadable closed/f source f\n"
                      "unreadable closed/in/ source in/\n");
    // Unreadable can be greater than total: the folder counts as 1 while no file was listed.
    QTest::newRow("no file listed at all, only the folder")
        << QByteArrayList{"b:closed/f=1"} << QByteArrayList{"s/closed:0"}
        << QByteArray("differing 0 unreadable 1 missing 0 total 0 equal 0 folders 1\n"
                      "unreadable closed/ source closed/\n");
    // The source can be walked in full, so the total is 4. Without search permission nobody can
    // say whether f and g exist at the destination, and calling them missing would claim more than
    // is known.
    QTest::newRow("destination folder without search permission: unreadable, not missing")
        << tree << QByteArrayList{"d/closed:644"}
        << QByteArray("differing 0 unreadable 2 missing 0 total 4 equal 2 folders 0\n"
                      "unreadable closed/f destination f\n"
                      "unreadable closed/in/g destination g\n");
    QTest::newRow("destination folder without any permission")
        << tree << QByteArrayList{"d/closed:0"}
        << QByteArray("differing 0 unreadable 2 missing 0 total 4 equal 2 folders 0\n"
                      "unreadable closed/f destination f\n"
                      "unreadable closed/in/g destination g\n");
    QTest::newRow("missing beside a folder that exists is still missing")
        << QByteArrayList{"s:sub/gone=1", "d:sub/"} << QByteArrayList{}
        << QByteArray("differing 0 unreadable 0 missing 1 total 1 equal 0 folders 0\n"
                      "missing sub/gone source gone\n");
    // The source folder's own row has an empty relative path, which leaves two spaces in a row in
    // the text. Its name is that of the folder with a slash.
    QTest::newRow("the source folder itself")
        << tree << QByteArrayList{"s:0"}
        << QByteArray("differing 0 unreadable 1 missing 0 total 0 equal 0 folders 1\n"
                      "unreadable  source s/\n");
}

void tst_FolderVerifier::unlistedFolders()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, modes);
    QFETCH(QByteArray, output);

    Tree t;
    QVERIFY(t.build(tree));
    QCOMPARE(::chmod(t.scratch.path().constData(), 0755), 0);
    // The modes are set after the tree is built, since a folder closed earlier could keep its own
    // files from being written.
    QVERIFY(applyModes(t.root(), modes));

    for (int jobs : {1, 3}) {
        QByteArray got;
        const int status = runInChild([&](int fd) {
            if (!becomeNobody())
                return 77;
            Recorder r;
            // Test macros would report to the wrong process here, so a wrong result or a breach of
            // the event order becomes exit status 2, which the parent compares with 0.
            if (verify(q(t.source()), q(t.destination()), true, jobs, r) != VerifyResult::Completed
                || !r.orderError.isEmpty())
                return 2;
            // Adds the count of unreadable folders, which countsText leaves out. It says how many
            // of the unreadable entries are folders and not files.
            QByteArray text = countsText(r.counts).toUtf8() + " folders "
                + QByteArray::number(r.counts.unreadableFolders) + '\n';
            for (const RejectedRow& row : r.rows)
                text += kindName(row.kind) + ' ' + pathToNative(row.relativePath) + ' '
                    + (row.failedSide == FileSide::Source ? "source " : "destination ")
                    + pathToNative(row.name) + '\n';
            return writeAllTo(fd, text) ? 0 : 1;
        }, &got);
        if (status == 77)
            QSKIP("cannot become user nobody (65534)");
        QCOMPARE(status, 0);
        QCOMPARE(got, output);
    }
}

// cp -a and rsync -a copy a link as a link. One that cannot be followed from where it stands
// (dangling, or a loop) is compared by its target text; one that can be followed is still
// compared by content.
void tst_FolderVerifier::linksThatCannotBeFollowed_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QString>("counts");

    const auto counts = [](int d, int u, int m, int t, int e) {
        return QStringLiteral("differing %1 unreadable %2 missing %3 total %4 equal %5")
            .arg(d).arg(u).arg(m).arg(t).arg(e);
    };
    QTest::newRow("dangling link copied as a link: equal")
        << QByteArrayList{"s:doc/a->../../other/x", "d:doc/a->../../other/x"}
        << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    QTest::newRow("loop copied as a link: equal")
        << QByteArrayList{"s:loop->loop", "d:loop->loop"} << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    QTest::newRow("link to another target: differs")
        << QByteArrayList{"s:a->x", "d:a->y"} << QByteArrayList{"differs a"} << counts(1, 0, 0, 1, 0);
    // The file holds "x", the same bytes as the link's target text, and must still differ: a link
    // and a file are not the same kind of entry.
    QTest::newRow("a file at the destination: differs")
        << QByteArrayList{"s:a->x", "d:a=x"} << QByteArrayList{"differs a"} << counts(1, 0, 0, 1, 0);
    QTest::newRow("nothing at the destination: missing")
        << QByteArrayList{"s:a->x"} << QByteArrayList{"missing a"} << counts(0, 0, 1, 1, 0);
    QTest::newRow("a folder at the destination: missing")
        << QByteArrayList{"s:a->x", "d:a/"} << QByteArrayList{"missing a"} << counts(0, 0, 1, 1, 0);
    // In the source there is no t, so the link is compared by its text, and the text is the same.
    // That the destination's link can be followed does not matter, and its extra t is not counted.
    QTest::newRow("same text, followable only at the destination: equal")
        << QByteArrayList{"s:a->t", "d:t=1", "d:a->t"} << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    // The links named a have different texts but both lead to a "1", so they are equal. Together
    // with t, k and c that makes four equal entries; u and l exist only at the destination.
    QTest::newRow("followable link still compared by content, not by text")
        << QByteArrayList{"b:t=1", "d:u=1", "s:a->t", "d:a->u", "b:k=2", "d:l=3", "s:c->k", "d:c->k"}
        << QByteArrayList{} << counts(0, 0, 0, 4, 4);
    // Both links say "t", but what they lead to is "1" and "2". Going by the text would report t
    // alone.
    QTest::newRow("followable link whose content differs")
        << QByteArrayList{"s:t=1", "d:t=2", "s:a->t", "d:a->t"}
        << QByteArrayList{"differs a", "differs t"} << counts(2, 0, 0, 2, 0);
}

void tst_FolderVerifier::linksThatCannotBeFollowed()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, counts);

    Tree t;
    QVERIFY(t.build(tree));
    for (int jobs : {1, 3}) {
        // Each tree is run with and without hooks, as a link compared by its text must come out
        // the same whether or not a caller's hooks are in use.
        for (bool hooked : {false, true}) {
            Recorder r;
            const DigestHooks hooks = hooked ? passThroughHooks() : DigestHooks{};
            QCOMPARE(verify(q(t.source()), q(t.destination()), true, jobs, r, {}, hooks),
                     VerifyResult::Completed);
            QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
            QCOMPARE(r.rowTexts, rows);
            QCOMPARE(countsText(r.counts), counts);
            for (const RejectedRow& row : r.rows) {
                // What a copy needs to re-create the link as it stands at the source.
                char target[4096];
                // readlink gives the length and writes no closing zero, so n is needed to build
                // the text. For an entry that is no link it gives -1, which makes `unfollowable`
                // false.
                const ssize_t n = ::readlink(pathToNative(row.sourcePath).constData(), target, sizeof target);
                // QFileInfo::exists follows links, so it is false for a dangling link and for a
                // loop. A row for a link that can be followed must have sourceIsLink false and an
                // empty linkTarget.
                const bool unfollowable = n > 0 && !QFileInfo::exists(row.sourcePath);
                QCOMPARE(row.sourceIsLink, unfollowable);
                QCOMPARE(row.linkTarget, unfollowable ? QByteArray(target, n) : QByteArray());
                QVERIFY(!row.failure);
            }
        }
    }
}

// What the walk saw of a source entry is never taken for what is there when it is read: the entry
// "p", listed as a regular file, is swapped for "swap" (made beside the two trees) just before its
// digest starts, and is judged as that. A FIFO swapped in, with a writer waiting for a reader, is
// never opened; a link is followed to its file, or compared as a link when it leads nowhere.
void tst_FolderVerifier::entrySwappedAfterListing_data()
{
    QTest::addColumn<QByteArrayList>("tree");
    QTest::addColumn<QByteArrayList>("rows");
    QTest::addColumn<QString>("counts");

    const auto counts = [](int d, int u, int m, int t, int e) {
        return countsText({d, u, m, t, e});
    };
    // The link targets in this table count from where the link stands after the move: "../t" seen
    // from inside the source is the file t beside the two trees, and a plain "t" is the source's
    // own.
    QTest::newRow("FIFO with a writer waiting: unreadable, never opened")
        << QByteArrayList{"b:p=1", "swap|fifo"} << QByteArrayList{"unreadable p"} << counts(0, 1, 0, 1, 0);
    // A file listed as a file is opened with no link followed: read through the link, the copy
    // would be judged against content that was never the source's.
    QTest::newRow("link to a file of the same content: not followed, unreadable")
        << QByteArrayList{"b:p=1", "t=1", "swap->../t"} << QByteArrayList{"unreadable p"} << counts(0, 1, 0, 1, 0);
    QTest::newRow("link to a file of other content: not followed, unreadable")
        << QByteArrayList{"b:p=1", "t=2", "swap->../t"} << QByteArrayList{"unreadable p"} << counts(0, 1, 0, 1, 0);
    // The source's own t is a listed file too and is equal, hence a total of 2 with one equal and
    // one unreadable.
    QTest::newRow("link to a file inside the source: not followed, unreadable")
        << QByteArrayList{"b:p=1", "s:t=1", "d:t=1", "swap->t"} << QByteArrayList{"unreadable p"}
        << counts(0, 1, 0, 2, 1);
    QTest::newRow("link that leads nowhere, the same link at the destination: equal")
        << QByteArrayList{"s:p=1", "d:p->nowhere", "swap->nowhere"} << QByteArrayList{} << counts(0, 0, 0, 1, 1);
    QTest::newRow("link that leads nowhere, a file at the destination: differs")
        << QByteArrayList{"b:p=1", "swap->nowhere"} << QByteArrayList{"differs p"} << counts(1, 0, 0, 1, 0);
    // A regular file in the place of another can be read as usual, so the new content "2" is what
    // gets compared with "1".
    QTest::newRow("another file of other content: differs")
        << QByteArrayList{"b:p=1", "swap=2"} << QByteArrayList{"differs p"} << counts(1, 0, 0, 1, 0);
}

void tst_FolderVerifier::entrySwappedAfterListing()
{
    QFETCH(QByteArrayList, tree);
    QFETCH(QByteArrayList, rows);
    QFETCH(QString, counts);

    // The tree is built anew for each job count, because the swap uses up "swap" and replaces the
    // source's p.
    for (int jobs : {1, 3}) {
        Tree t;
        QVERIFY(t.build(tree));
        const QByteArray swap = t.root() + "/swap";
        const QByteArray entry = t.source() + "/p";
        struct stat st {};
        // lstat looks at the entry itself; stat would follow the link rows, and would fail for
        // those that lead nowhere.
        QVERIFY(::lstat(swap.constData(), &st) == 0);
        std::optional<BlockedFifoWriter> writer;
        if (S_ISFIFO(st.st_mode)) {
            writer.emplace(swap);
            QVERIFY(writer->started());
            // If the writer were not yet waiting, finding it blocked after the run would prove
            // nothing about the engine.
            QVERIFY(writer->stillBlocked()); // waiting in open() before the run begins
        }
        std::atomic<bool> swapped{false};
        // The writer is let go through the name it opened, so the FIFO goes back there first.
        const auto putBack = qScopeGuard([&] {
            if (swapped.load())
                ::rename(entry.constData(), swap.constData());
        });
        DigestHooks hooks;
        // Runs on whichever thread begins the digest, after p has been listed. The rename replaces
        // the entry in one step, so p is never absent, and the flag keeps a later start from
        // moving anything again.
        hooks.mayStart = [&](const QString& path) {
            if (pathToNative(path) == entry && !swapped.load())
                swapped = ::rename(swap.constData(), entry.constData()) == 0;
            return true;
        };
        Recorder r;
        QCOMPARE(verify(q(t.source()), q(t.destination()), true, jobs, r, {}, hooks),
                 VerifyResult::Completed);
        // Had the rename not happened, a row whose expected result is equal could pass without
        // testing anything.
        QVERIFY(swapped.load());
        QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
        QCOMPARE(r.rowTexts, rows);
        QCOMPARE(countsText(r.counts), counts);
        // A reader opening the FIFO would have released the writer, so a writer still waiting
        // shows that nobody did.
        if (writer)
            QVERIFY2(writer->stillBlocked(), "the FIFO was opened");
    }
}

// A process that may not make a single thread more (ulimit -u as nobody), or that has room for
// only a few thread stacks (ulimit -v), still gets its verdict: fewer threads, down to the calling
// thread digesting the files itself. The same events as an unlimited run, never an abort.
void tst_FolderVerifier::machineLimits_data()
{
    QTest::addColumn<bool>("hooked");
    QTest::addColumn<int>("resource");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("jobs");
    // A process limit of 0 makes each attempt to start a thread fail, so the calling thread has to
    // do all the digesting.
    QTest::newRow("no thread, no hooks") << false << int(RLIMIT_NPROC) << qint64(0) << 8;
    QTest::newRow("no thread, hooks of the caller") << true << int(RLIMIT_NPROC) << qint64(0) << 8;
    // 200,000 KiB are 204,800,000 bytes. With stacks of 8 MiB, a common default, that is room for
    // some twenty threads and far from 1,024, so thread creation starts well and then fails part
    // way.
    QTest::newRow("200,000 KiB of address space, 1024 jobs, hooks of the caller")
        << true << int(RLIMIT_AS) << qint64(200000) * 1024 << 1024;
}

void tst_FolderVerifier::machineLimits()
{
    QFETCH(bool, hooked);
    QFETCH(int, resource);
    QFETCH(qint64, limit);
    QFETCH(int, jobs);
    Tree t;
    // The tree holds equal, differing and missing files, contents longer than one block, and a
    // dangling link, so several ways of judging an entry run under the limit.
    QVERIFY(t.build({"b:a=1", "s:b=1", "d:b=2", "s:c=1", "b:sub/big=#3000000", "s:sub/odd=#2000000",
                     "d:sub/odd=#2000000+", "s:l->nowhere", "d:l->nowhere"}));
    QCOMPARE(::chmod(t.scratch.path().constData(), 0755), 0);
    const DigestHooks hooks = hooked ? passThroughHooks() : DigestHooks{};

    // Under a user id of its own: the process limit counts every process of the user.
    const uid_t uid = unusedUid();
    QVERIFY2(uid != 0, "no free user id from 60000 up");
    // Runs the same tree in a child with or without the limit, and returns the exit status with
    // the whole event log. Both children see the same paths, so their logs can be compared byte
    // for byte.
    auto runAs = [&](bool limited) {
        QByteArray got;
        const int status = runInChild([&](int fd) {
            if (!becomeUser(uid))
                return 77;
            if (limited) {
                // Sets the soft and the hard limit together, so the child cannot raise its limit
                // again.
                const rlimit rl{rlim_t(limit), rlim_t(limit)};
                if (::setrlimit(__rlimit_resource(resource), &rl) != 0)
                    return 3;
                // The limit holds: no thread can be made.
                try {
                    // Tries the limit itself: a thread that starts means the limit has no effect
                    // here, and status 4 fails the test instead of letting it pass for no reason.
                    // The system_error from std::thread is the outcome wanted, so it is swallowed.
                    if (resource == RLIMIT_NPROC) {
                        std::thread([] {}).join();
                        return 4;
                    }
                } catch (const std::system_error&) {
                }
            }
            Recorder r;
            const VerifyResult result = verify(q(t.source()), q(t.destination()), true, jobs, r, {}, hooks);
            const QByteArray text = QByteArray::number(int(result)) + '\n' + r.log.join('\n');
            return writeAllTo(fd, text) ? 0 : 1;
        }, &got);
        return std::make_pair(status, got);
    };
    const auto free = runAs(false);
    if (free.first == 77)
        QSKIP("cannot become user nobody (65534)");
    QCOMPARE(free.first, 0);
    const auto limited = runAs(true);
    // A child that aborted on a failed thread start would not end with 0.
    QCOMPARE(limited.first, 0);
    QCOMPARE(limited.second, free.second);
    // Two empty or equally wrong logs would match as well, so the unlimited run must show the two
    // differences known to be in the tree.
    QVERIFY(free.second.contains("row differs b"));
    QVERIFY(free.second.contains("row differs sub/odd"));
}

// Out of descriptors, files are waited for rather than reported unreadable, and no folder is
// lost: every file of a deep tree is compared and found equal.
void tst_FolderVerifier::fewDescriptors_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("jobs");
    QTest::newRow("64 descriptors, 4 jobs") << 64 << 4;
    // The limit includes descriptors that are open already, such as the standard streams, so 16
    // jobs cannot each have a source and a destination file open at the same time.
    QTest::newRow("24 descriptors, 16 jobs") << 24 << 16;
}

void tst_FolderVerifier::fewDescriptors()
{
    QFETCH(int, limit);
    QFETCH(int, jobs);
    Tree t;
    QByteArray rel;
    QByteArrayList lines;
    // Each pass goes one folder deeper and puts a file there: l0/f, l0/l1/f and so on to depth
    // 100. That is more levels than either limit, so a walk that held one descriptor for each
    // level could not reach the bottom.
    for (int i = 0; i < 100; ++i) {
        rel += "l" + QByteArray::number(i) + '/';
        lines << "b:" + rel + "f=" + QByteArray::number(i);
    }
    // The one difference lies at the very bottom, so finding it proves that the walk got there.
    lines << "s:" + rel + "deep=1" << "d:" + rel + "deep=2";
    QVERIFY(t.build(lines));

    QByteArray got;
    // The limit applies to a whole process and a lowered hard limit cannot be raised again without
    // privilege, so it is set in a child. The tree is already built by then.
    const int status = runInChild([&](int fd) {
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 3;
        Recorder r;
        if (verify(q(t.source()), q(t.destination()), true, jobs, r) != VerifyResult::Completed)
            return 2;
        QByteArray text = countsText(r.counts).toUtf8() + '\n';
        for (const RejectedRow& row : r.rows)
            text += kindName(row.kind) + ' ' + pathToNative(row.relativePath) + '\n';
        return writeAllTo(fd, text) ? 0 : 1;
    }, &got);
    QCOMPARE(status, 0);
    // 100 files named f are equal and "deep" differs, 101 in all. A file given up for want of a
    // descriptor would show as unreadable.
    QCOMPARE(got, countsText({1, 0, 0, 101, 100}).toUtf8() + "\ndiffers " + rel + "deep\n");
}

// A digest that runs out of memory says nothing of its file: the file is read again, never
// reported unreadable for it.
void tst_FolderVerifier::memoryShortInDigester()
{
    Tree t;
    QVERIFY(t.build({"b:a=1", "s:b=1", "d:b=2", "b:sub/c=3"}));
    // mayStart may run on several digest threads at once, and QSet has no locking of its own. The
    // lock is released when the exception leaves the hook.
    std::mutex mutex;
    QSet<QString> failedOnce;
    DigestHooks hooks;
    hooks.mayStart = [&](const QString& path) {
        std::lock_guard lock(mutex);
        // Each path fails on its first try and goes through on the next. Source and destination
        // have different paths, so each side of a pair fails once by itself.
        if (!failedOnce.contains(path)) {
            failedOnce.insert(path);
            throw std::bad_alloc();
        }
        return true;
    };
    for (int jobs : {1, 3}) {
        // Without this the second run would find every path already marked and meet no failure at
        // all.
        failedOnce.clear();
        Recorder r;
        QCOMPARE(verify(q(t.source()), q(t.destination()), true, jobs, r, {}, hooks),
                 VerifyResult::Completed);
        QCOMPARE(r.rowTexts, QByteArrayList{"differs b"});
        QCOMPARE(countsText(r.counts), countsText({1, 0, 0, 3, 2}));
    }
}

// A tree that lists slowly, four times the ring's length: the equal files at its head leave the
// ring while the walk goes on, so the digests are never held at the ring's length until the
// listing ends; the events still come in order once the total is known, and a run stopped while
// listing counts none of the files judged meanwhile.
void tst_FolderVerifier::digestsGoOnWhileListing_data()
{
    QTest::addColumn<bool>("stopWhileListing");
    QTest::newRow("to the end") << false;
    QTest::newRow("stopped while listing") << true;
}

void tst_FolderVerifier::digestsGoOnWhileListing()
{
    QFETCH(bool, stopWhileListing);
    // The ring holds 64 entries, there are 256 files, and kLate is 202. The first file that is not
    // equal thus lies beyond the 192 files listed at the checkpoint, and the files before it can
    // all leave the ring.
    constexpr int kWindow = 64, kFiles = 4 * kWindow, kLate = 3 * kWindow + 10;
    QByteArrayList lines;
    for (int i = 0; i < kFiles; ++i) {
        // Padding to three digits makes f002 sort before f010, so the walk meets the files in the
        // order of i.
        const QByteArray name = "f" + QByteArray::number(i).rightJustified(3, '0');
        const QByteArray content = "=" + QByteArray::number(i);
        // File 202 differs and file 207 is missing; they prove that files listed after the
        // checkpoint are still judged and reported in order.
        if (i == kLate)
            lines << "s:" + name + content << "d:" + name + "=other";
        else if (i == kLate + 5)
            lines << "s:" + name + content;
        else
            lines << "b:" + name + content;
    }
    Tree t;
    QVERIFY(t.build(lines));

    std::atomic<int> started{0};
    auto control = std::make_shared<VerifyControl>();
    bool ranAhead = false;
    int startedThen = 0;
    // The options are filled in here because verify() has no parameter for the ring length.
    VerifyOptions options;
    options.sourceFolder = q(t.source());
    options.destinationFolder = q(t.destination());
    options.jobs = 2;
    options.window = kWindow;
    options.control = control;
    options.hooks.mayStart = [&](const QString&) {
        started.fetch_add(1);
        return true;
    };
    // A slow listing; past three ring lengths, the digests must have started well beyond the
    // first (held there, they would never get so far while this thread waits).
    options.hooks.listed = [&](qint64 listed) {
        // Two milliseconds a file stretch the listing to about half a second, which gives the
        // digests time to work beside it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (listed == 3 * kWindow) {
            // Two starts for a file make 256 starts for 128 files, twice the ring. Digests held at
            // the first 64 files would stop at 128 starts and the wait would run out after 30
            // seconds. As this is the listing thread, no further file is listed meanwhile.
            ranAhead = QTest::qWaitFor([&] { return started.load() >= 2 * (2 * kWindow); }, 30000);
            startedThen = started.load();
            if (stopWhileListing)
                control->requestStop();
        }
    };
    Recorder r;
    const VerifyResult result = FolderVerifier(options).run(r);
    // Checked before the results, which would also be right in a run that digested nothing until
    // the listing was over.
    QVERIFY2(ranAhead, qPrintable(QStringLiteral("%1 halves started with %2 files listed")
                                      .arg(startedThen).arg(3 * kWindow)));
    QVERIFY2(r.orderError.isEmpty(), qPrintable(r.orderError));
    if (stopWhileListing) {
        QCOMPARE(result, VerifyResult::Stopped);
        QVERIFY(r.stopped);
        // At least some files had been digested by then, yet a stop before the total is known
        // leaves nothing counted.
        QCOMPARE(r.counts.equal, 0);
        QVERIFY(r.rowTexts.isEmpty());
        return;
    }
    QCOMPARE(result, VerifyResult::Completed);
    QCOMPARE(r.rowTexts, (QByteArrayList{"differs f" + QByteArray::number(kLate), "missing f" + QByteArray::number(kLate + 5)}));
    // 256 files less the one that differs and the one that is missing leave 254 equal.
    QCOMPARE(countsText(r.counts), countsText({1, 0, 1, kFiles, kFiles - 2}));
    // 256 starts, plus listed, two rows and finished, make 260 events, so nothing was sent twice
    // or left out.
    QCOMPARE(r.log.count(), kFiles + 4); // listed, a start per file, two rows, finished
}

// Provides main() with a QCoreApplication, so the tests need no display but qWaitFor still has an
// event loop to run. The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FolderVerifier)
#include "tst_folderverifier.moc"
