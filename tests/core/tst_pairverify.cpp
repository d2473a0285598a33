// Large pairs in a folder verification: compared by their bytes, with the verdict the digests give,
// in both ways of reading the copy; a copy of another size differs without being read; a file
// that changes while it is read is unreadable; a pause and a stop are served inside a pair.
#include "core/FolderVerifier.h"
#include "core/PathCodec.h"

#include "FileTestSupport.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>

using namespace concordix;
using namespace testsupport;

namespace {

constexpr std::size_t kChunk = 64 * 1024; // small chunks, so that their edges are cheap to reach
constexpr std::uint64_t kByDigests = std::numeric_limits<std::uint64_t>::max();

class Recorder : public VerifyObserver
{
public:
    QByteArrayList rows;
    VerifyCounts counts;
    int pauses = 0;
    std::function<void()> onPause;

    void rowFound(const RejectedRow& row) override
    {
        static const char* const kinds[] = {"differs", "missing", "unreadable", "extra"};
        QByteArray text = QByteArray(kinds[int(row.kind)]) + ' ' + pathToNative(row.relativePath);
        if (row.kind == RejectKind::Unreadable)
            text += row.failedSide == FileSide::Source ? " source" : " destination";
        rows.append(text);
    }
    void pauseRequested() override
    {
        ++pauses;
        if (onPause)
            onPause();
    }
    void finished(const VerifyCounts& c, bool) override { counts = c; }
};

struct Setup
{
    std::uint64_t pairBytes = 0;
    ReadMode read = ReadMode::FromDevice;
    std::optional<QStringList> recheck;
    std::shared_ptr<VerifyControl> control;
    DigestHooks hooks;
    std::size_t chunk = kChunk;
};

VerifyResult verify(const QByteArray& source, const QByteArray& destination, Recorder& r,
                    Setup setup)
{
    VerifyOptions options;
    options.sourceFolder = pathFromNative(source);
    options.destinationFolder = pathFromNative(destination);
    options.recursive = true;
    options.jobs = 2;
    options.pairBytes = setup.pairBytes;
    options.pairChunkBytes = setup.chunk;
    options.copyRead = setup.read;
    options.recheck = std::move(setup.recheck);
    options.control = std::move(setup.control);
    options.hooks = std::move(setup.hooks);
    FolderVerifier verifier(options);
    return verifier.run(r);
}

qint64 bytesRead()
{
    for (const QByteArray& line : readFile("/proc/self/io").split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// `size` bytes of a pattern, or holes only when `sparse`; the byte at each offset of `marks` set
// to `mark`.
bool makePairFile(const QByteArray& path, qint64 size, bool sparse, const QList<qint64>& marks, char mark)
{
    const int fd = ::open(path.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    if (ok && !sparse && size > 0) {
        const QByteArray pattern = patternBytes(qsizetype(std::min<qint64>(size, 1 << 20)), 7);
        for (qint64 at = 0; ok && at < size; at += pattern.size()) {
            const qsizetype n = qsizetype(std::min<qint64>(pattern.size(), size - at));
            ok = ::pwrite(fd, pattern.constData(), std::size_t(n), at) == n;
        }
    }
    for (qint64 at : marks)
        ok = ok && ::pwrite(fd, &mark, 1, at) == 1;
    ::close(fd);
    return ok;
}

// Hooks that do `act` once, at the `n`-th interrupt point of the run (counted in `calls`), on the
// comparing thread that reaches it.
DigestHooks actAt(std::atomic<int>& calls, int n, std::function<void()> act)
{
    DigestHooks hooks;
    hooks.interrupt = [&calls, n, act = std::move(act)](const Interrupt& run) {
        if (calls.fetch_add(1) == n)
            act();
        return run();
    };
    return hooks;
}

QString readModeName(ReadMode mode)
{
    return mode == ReadMode::Cached ? QStringLiteral("cached") : QStringLiteral("from the device");
}

} // namespace

class tst_PairVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pairs_data();
    void pairs();
    void sizesDifferWithoutReading_data();
    void sizesDifferWithoutReading();
    void changedWhileRead_data();
    void changedWhileRead();
    void pauseInsidePair_data();
    void pauseInsidePair();
    void stopInsidePair_data();
    void stopInsidePair();
};

void tst_PairVerify::pairs_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<QList<qint64>>("marks"); // in both files, as data (a sparse file's data)
    QTest::addColumn<qint64>("differAt");     // -1: equal
    QTest::addColumn<ReadMode>("read");
    QTest::addColumn<qint64>("chunk");

    const qint64 c = qint64(kChunk);
    const qint64 many = 10 * c + 3; // past two grabs of four chunks, a short last chunk
    const qint64 gib = qint64(1) << 30;
    struct Row
    {
        const char* name;
        qint64 size;
        bool sparse;
        QList<qint64> marks;
        qint64 differAt;
    };
    const QList<Row> rows{
        {"equal", many, false, {}, -1},
        {"first byte", many, false, {}, 0},
        {"last byte", many, false, {}, many - 1},
        {"end of the first chunk", many, false, {}, c - 1},
        {"start of the second chunk", many, false, {}, c},
        {"end of a grab of chunks", many, false, {}, 4 * c - 1},
        {"start of the next grab", many, false, {}, 4 * c},
        {"start of the short last chunk", many, false, {}, 10 * c},
        {"size 0", 0, false, {}, -1},
        {"size 1, equal", 1, false, {}, -1},
        {"size 1, differing", 1, false, {}, 0},
        {"chunk - 1, last byte", c - 1, false, {}, c - 2},
        {"chunk, last byte", c, false, {}, c - 1},
        {"chunk, equal", c, false, {}, -1},
        {"chunk + 1, last byte", c + 1, false, {}, c},
        {"chunk + 1, equal", c + 1, false, {}, -1},
        {"sparse 5 GiB, equal", 5 * gib, true, {4 * gib + 1}, -1},
        {"sparse 5 GiB, differing at 4 GiB + 1", 5 * gib, true, {}, 4 * gib + 1},
    };
    // The run's own chunks, whose side read through the cache is read and compared in smaller
    // pieces after the first MiB is compared alone.
    const qint64 k = qint64(kPairChunkBytes);
    const qint64 piece = qint64(kPairCachedPieceBytes);
    const qint64 head = 1 << 20;
    const qint64 whole = head + 2 * k + piece + 5;
    const QList<Row> runChunks{
        {"run's chunks, equal", whole, false, {}, -1},
        {"run's chunks, end of the head's first piece", whole, false, {}, piece - 1},
        {"run's chunks, start of the head's second piece", whole, false, {}, piece},
        {"run's chunks, end of a piece inside a chunk", whole, false, {}, head + 3 * piece - 1},
        {"run's chunks, start of a piece inside a chunk", whole, false, {}, head + 3 * piece},
        {"run's chunks, last piece of a chunk", whole, false, {}, head + k - 1},
        {"run's chunks, last byte", whole, false, {}, whole - 1},
    };
    for (const ReadMode mode : {ReadMode::FromDevice, ReadMode::Cached}) {
        for (const Row& row : rows) {
            // The 5 GiB pairs (offsets past 4 GiB) take half a minute each through the cache, and
            // the chunks and pieces their offsets fall in are those of the rows above: once is
            // enough, read from the device as a run reads the copy by default.
            if (row.sparse && mode == ReadMode::Cached)
                continue;
            QTest::addRow("%s, %s", row.name, qPrintable(readModeName(mode)))
                << row.size << row.sparse << row.marks << row.differAt << mode << c;
        }
        for (const Row& row : runChunks) {
            QTest::addRow("%s, %s", row.name, qPrintable(readModeName(mode)))
                << row.size << row.sparse << row.marks << row.differAt << mode << k;
        }
    }
}

// Each pair by its bytes gives the verdict of its digests (for the sparse 5 GiB pairs, reading
// 10 GiB of zeros through the digests is spared: their verdict is plain).
void tst_PairVerify::pairs()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    QFETCH(QList<qint64>, marks);
    QFETCH(qint64, differAt);
    QFETCH(ReadMode, read);
    QFETCH(qint64, chunk);
    const auto chunkBytes = std::size_t(chunk);

    Tree t;
    QVERIFY(t.build({}));
    QVERIFY(makePairFile(t.source() + "/big", size, sparse, marks, 'm'));
    QVERIFY(makePairFile(t.destination() + "/big", size, sparse, marks, 'm'));
    if (differAt >= 0) {
        // Another byte than the one there, whatever the pattern holds (a hole holds a zero).
        const char other = sparse ? 'x' : char(readFile(t.source() + "/big").at(differAt) ^ 0x5a);
        const int fd = ::open((t.destination() + "/big").constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, &other, 1, differAt), ssize_t(1));
        ::close(fd);
    }
    const QByteArrayList expected = differAt >= 0 ? QByteArrayList{"differs big"} : QByteArrayList{};

    Recorder byBytes;
    QCOMPARE(verify(t.source(), t.destination(), byBytes, {0, read, {}, {}, {}, chunkBytes}), VerifyResult::Completed);
    QCOMPARE(byBytes.rows, expected);
    QCOMPARE(byBytes.counts.equal, differAt >= 0 ? 0 : 1);
    if (!sparse) {
        Recorder byDigests;
        QCOMPARE(verify(t.source(), t.destination(), byDigests, {kByDigests, read, {}, {}, {}, chunkBytes}),
                 VerifyResult::Completed);
        QCOMPARE(byBytes.rows, byDigests.rows);
        QCOMPARE(byBytes.counts, byDigests.counts);
    }
    // The re-check of the file takes the same way.
    Recorder recheck;
    const QStringList list{pathFromNative(t.source() + "/big")};
    QCOMPARE(verify(t.source(), t.destination(), recheck, {0, read, list, {}, {}, chunkBytes}), VerifyResult::Completed);
    QCOMPARE(recheck.rows, expected);
}

void tst_PairVerify::sizesDifferWithoutReading_data()
{
    QTest::addColumn<std::uint64_t>("pairBytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("recheck");
    QTest::addColumn<ReadMode>("read");
    QTest::addColumn<bool>("sourceRead"); // the digests read the source before the copy is seen

    const qint64 gib = qint64(1) << 30;
    const qint64 below = qint64(kPairCompareBytes) / 2;
    QTest::newRow("large pair, folder run") << kPairCompareBytes << 2 * gib << false << ReadMode::FromDevice << false;
    QTest::newRow("large pair, re-check") << kPairCompareBytes << 2 * gib << true << ReadMode::FromDevice << false;
    QTest::newRow("large pair, cached") << kPairCompareBytes << 2 * gib << false << ReadMode::Cached << false;
    QTest::newRow("below the threshold, folder run") << kPairCompareBytes << below << false << ReadMode::FromDevice << true;
    QTest::newRow("below the threshold, re-check") << kPairCompareBytes << below << true << ReadMode::FromDevice << true;
    QTest::newRow("below the threshold, cached") << kPairCompareBytes << below << false << ReadMode::Cached << true;
}

// A copy one byte longer than its source differs, and it is not read; nor is the source of a large
// pair (a sparse file still costs its bytes to read, which /proc/self/io counts).
void tst_PairVerify::sizesDifferWithoutReading()
{
    QFETCH(std::uint64_t, pairBytes);
    QFETCH(qint64, size);
    QFETCH(bool, recheck);
    QFETCH(ReadMode, read);
    QFETCH(bool, sourceRead);

    Tree t;
    QVERIFY(t.build({"b:small=abc"}));
    QVERIFY(makePairFile(t.source() + "/big", size, true, {}, 0));
    QVERIFY(makePairFile(t.destination() + "/big", size + 1, true, {}, 0));
    std::optional<QStringList> list;
    if (recheck)
        list = QStringList{pathFromNative(t.source() + "/big"), pathFromNative(t.source() + "/small")};
    Recorder r;
    const qint64 before = bytesRead();
    QCOMPARE(verify(t.source(), t.destination(), r, {pairBytes, read, list, {}, {}}), VerifyResult::Completed);
    const qint64 readBytes = bytesRead() - before;
    QCOMPARE(r.rows, QByteArrayList{"differs big"});
    QCOMPARE(r.counts.equal, 1);
    const qint64 allowed = (sourceRead ? size : 0) + (qint64(1) << 20);
    QVERIFY2(readBytes < allowed, qPrintable(QString::number(readBytes)));
}

void tst_PairVerify::changedWhileRead_data()
{
    QTest::addColumn<bool>("destination");
    QTest::addColumn<ReadMode>("read");
    for (const ReadMode mode : {ReadMode::FromDevice, ReadMode::Cached}) {
        QTest::addRow("source rewritten, %s", qPrintable(readModeName(mode))) << false << mode;
        QTest::addRow("copy rewritten, %s", qPrintable(readModeName(mode))) << true << mode;
    }
}

// The file's times are changed while the pair is read (its content stays as it was): what was
// read may be a mix of two contents, so the side is unreadable, never equal.
void tst_PairVerify::changedWhileRead()
{
    QFETCH(bool, destination);
    QFETCH(ReadMode, read);

    const qint64 size = 40 * qint64(kChunk);
    Tree t;
    QVERIFY(t.build({}));
    QVERIFY(makePairFile(t.source() + "/big", size, false, {}, 0));
    QVERIFY(makePairFile(t.destination() + "/big", size, false, {}, 0));
    const QByteArray target = (destination ? t.destination() : t.source()) + "/big";

    std::atomic<int> calls{0};
    const Setup setup{0, read, {}, {}, actAt(calls, 8, [&] {
        // A time no clock tick can have given it already: the change is seen whatever the
        // granularity of the file system's times.
        const struct timespec times[2] = {{UTIME_OMIT, UTIME_OMIT}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, target.constData(), times, 0);
    })};
    Recorder r;
    QCOMPARE(verify(t.source(), t.destination(), r, setup), VerifyResult::Completed);
    QVERIFY(calls.load() > 8);
    QCOMPARE(r.rows, QByteArrayList{QByteArray("unreadable big ") + (destination ? "destination" : "source")});
}

void tst_PairVerify::pauseInsidePair_data()
{
    QTest::addColumn<ReadMode>("read");
    QTest::addColumn<bool>("differ");
    QTest::newRow("equal, from the device") << ReadMode::FromDevice << false;
    QTest::newRow("equal, cached") << ReadMode::Cached << false;
    QTest::newRow("last byte differs, from the device") << ReadMode::FromDevice << true;
}

// Paused in the middle of a pair, resumed by the observer: the pair is finished from where it was,
// each byte read once, with its verdict.
void tst_PairVerify::pauseInsidePair()
{
    QFETCH(ReadMode, read);
    QFETCH(bool, differ);

    const qint64 size = 64 * qint64(kChunk);
    Tree t;
    QVERIFY(t.build({}));
    QVERIFY(makePairFile(t.source() + "/big", size, false, {}, 0));
    QVERIFY(makePairFile(t.destination() + "/big", size, false, differ ? QList<qint64>{size - 1} : QList<qint64>{},
                         char(readFile(t.source() + "/big").at(size - 1) ^ 1)));

    auto control = std::make_shared<VerifyControl>();
    std::atomic<int> calls{0};
    const Setup setup{0, read, {}, control, actAt(calls, 20, [&] { control->requestPause(); })};
    Recorder r;
    r.onPause = [&] { control->resume(); };
    const qint64 before = bytesRead();
    QCOMPARE(verify(t.source(), t.destination(), r, setup), VerifyResult::Completed);
    const qint64 readBytes = bytesRead() - before;
    QCOMPARE(r.pauses, 1);
    QCOMPARE(r.rows, differ ? QByteArrayList{"differs big"} : QByteArrayList{});
    // Both sides once at most (all of them when equal), and the look past their end.
    QVERIFY2((differ || readBytes >= 2 * size) && readBytes < 2 * size + (1 << 20),
             qPrintable(QString::number(readBytes)));
}

void tst_PairVerify::stopInsidePair_data()
{
    QTest::addColumn<ReadMode>("read");
    QTest::newRow("from the device") << ReadMode::FromDevice;
    QTest::newRow("cached") << ReadMode::Cached;
}

// Stopped in the middle of a large pair: the run ends without a verdict on it, having read a part.
void tst_PairVerify::stopInsidePair()
{
    QFETCH(ReadMode, read);

    const qint64 size = 256 * qint64(kChunk);
    Tree t;
    QVERIFY(t.build({"b:z-after=1"}));
    QVERIFY(makePairFile(t.source() + "/big", size, false, {}, 0));
    QVERIFY(makePairFile(t.destination() + "/big", size, false, {}, 0));

    auto control = std::make_shared<VerifyControl>();
    std::atomic<int> calls{0};
    const Setup setup{0, read, {}, control, actAt(calls, 20, [&] { control->requestStop(); })};
    Recorder r;
    const qint64 before = bytesRead();
    QCOMPARE(verify(t.source(), t.destination(), r, setup), VerifyResult::Stopped);
    const qint64 readBytes = bytesRead() - before;
    QVERIFY(r.rows.isEmpty());
    QCOMPARE(r.counts.equal, 0);
    QVERIFY2(readBytes < size, qPrintable(QString::number(readBytes)));
}

QTEST_GUILESS_MAIN(tst_PairVerify)
#include "tst_pairverify.moc"
