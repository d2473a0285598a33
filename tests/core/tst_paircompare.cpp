// Large pairs compared by their bytes: the verdict must be the one digests give, on every edge of
// the reads, and a file that changes while it is read must never get a verdict.
#include "core/FileSystem.h"
#include "core/PairCompare.h"

#include "FileTestSupport.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace concordix;
using namespace testsupport;

namespace {

constexpr std::size_t kChunk = 64 * 1024; // small, so that edges are cheap to reach

struct Opened
{
    UniqueFd fd;
    PairSide side;
};

Opened openSide(const QByteArray& path)
{
    Opened o;
    o.fd = UniqueFd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    o.side.fd = o.fd.get();
    o.side.path = QString::fromUtf8(path);
    if (o.fd)
        ::fstat(o.fd.get(), &o.side.st);
    return o;
}

bool flipByte(const QByteArray& path, off_t offset)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char c = 0;
    bool ok = ::pread(fd, &c, 1, offset) == 1;
    c ^= 0x5A;
    ok = ok && ::pwrite(fd, &c, 1, offset) == 1;
    return ::close(fd) == 0 && ok;
}

PairOutcome compareFiles(const QByteArray& a, const QByteArray& b, int threads,
                         const Interrupt& interrupt = {})
{
    Opened x = openSide(a);
    Opened y = openSide(b);
    PairCompareOptions options;
    options.chunkBytes = kChunk;
    options.threads = threads;
    return compareOpenedPair(x.side, y.side, options, interrupt);
}

} // namespace

class tst_PairCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdictAsDigests_data();
    void verdictAsDigests();
    void sparseFiveGiB_data();
    void sparseFiveGiB();
    void changedWhileRead();
    void unreadableSide();
    void stopAndPause();
};

void tst_PairCompare::verdictAsDigests_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("flipAt"); // -1: an equal copy
    QTest::addColumn<qint64>("destinationSize"); // -1: the same as `size`

    const qint64 c = qint64(kChunk);
    const qint64 grab = 4 * c; // a thread's stretch of chunks
    QTest::newRow("empty") << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("one byte, equal") << qint64(1) << qint64(-1) << qint64(-1);
    QTest::newRow("one byte, differs") << qint64(1) << qint64(0) << qint64(-1);
    QTest::newRow("chunk - 1, last byte") << c - 1 << c - 2 << qint64(-1);
    QTest::newRow("chunk, equal") << c << qint64(-1) << qint64(-1);
    QTest::newRow("chunk, last byte") << c << c - 1 << qint64(-1);
    QTest::newRow("chunk + 1, equal") << c + 1 << qint64(-1) << qint64(-1);
    QTest::newRow("chunk + 1, last byte") << c + 1 << c << qint64(-1);
    QTest::newRow("first byte") << 20 * c << qint64(0) << qint64(-1);
    QTest::newRow("last byte") << 20 * c + 7 << 20 * c + 6 << qint64(-1);
    QTest::newRow("before a chunk edge") << 20 * c << 3 * c - 1 << qint64(-1);
    QTest::newRow("at a chunk edge") << 20 * c << 3 * c << qint64(-1);
    QTest::newRow("at a stretch edge") << 20 * c << grab << qint64(-1);
    QTest::newRow("before a stretch edge") << 20 * c << 2 * grab - 1 << qint64(-1);
    QTest::newRow("equal, many stretches") << 20 * c + 5 << qint64(-1) << qint64(-1);
    QTest::newRow("destination one byte short") << 20 * c << qint64(-1) << 20 * c - 1;
    QTest::newRow("destination one byte longer") << 20 * c << qint64(-1) << 20 * c + 1;
}

void tst_PairCompare::verdictAsDigests()
{
    QFETCH(qint64, size);
    QFETCH(qint64, flipAt);
    QFETCH(qint64, destinationSize);
    Scratch dir;
    const QByteArray a = dir.path("a");
    const QByteArray b = dir.path("b");
    const QByteArray content = patternBytes(size, 7);
    QVERIFY(writeFile(a, content));
    QByteArray copy = content;
    if (destinationSize >= 0)
        copy = patternBytes(destinationSize, 7);
    QVERIFY(writeFile(b, copy));
    if (flipAt >= 0)
        QVERIFY(flipByte(b, off_t(flipAt)));

    const bool sameDigest = md5sumOf(a) == md5sumOf(b);
    for (int threads : {1, 2, 3}) {
        const PairOutcome out = compareFiles(a, b, threads);
        QCOMPARE(int(out.kind), int(sameDigest ? PairOutcome::Kind::Same : PairOutcome::Kind::Differ));
        if (flipAt >= 0)
            QVERIFY(out.firstDifference <= std::uint64_t(flipAt));
    }
}

void tst_PairCompare::sparseFiveGiB_data()
{
    QTest::addColumn<qint64>("flipAt");
    QTest::newRow("equal") << qint64(-1);
    QTest::newRow("differs at 4 GiB + 1") << (qint64(4) << 30) + 1;
}

void tst_PairCompare::sparseFiveGiB()
{
    QFETCH(qint64, flipAt);
    Scratch dir;
    const QByteArray a = dir.path("a");
    const QByteArray b = dir.path("b");
    const off_t size = off_t(5) << 30;
    QVERIFY(makeSparseFile(a, size));
    QVERIFY(makeSparseFile(b, size));
    if (flipAt >= 0)
        QVERIFY(flipByte(b, off_t(flipAt)));
    Opened x = openSide(a);
    Opened y = openSide(b);
    const PairOutcome out = compareOpenedPair(x.side, y.side); // the default chunk and threads
    QCOMPARE(int(out.kind), int(flipAt < 0 ? PairOutcome::Kind::Same : PairOutcome::Kind::Differ));
}

// A destination rewritten (same size) while the pair is read gets no verdict: it failed on its side.
void tst_PairCompare::changedWhileRead()
{
    Scratch dir;
    const QByteArray a = dir.path("a");
    const QByteArray b = dir.path("b");
    const QByteArray content = patternBytes(qint64(64) * qint64(kChunk), 3);
    QVERIFY(writeFile(a, content));
    QVERIFY(writeFile(b, content));
    std::atomic<int> reads{0};
    const PairOutcome out = compareFiles(a, b, 1, [&] {
        if (reads.fetch_add(1) == 5) {
            // A later write in the same second must still be seen: move the time as a writer would.
            const int fd = ::open(b.constData(), O_WRONLY | O_CLOEXEC);
            const char z = 'z';
            ::pwrite(fd, &z, 1, 0);
            struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
            ::futimens(fd, times);
            ::close(fd);
        }
        return false;
    });
    QCOMPARE(int(out.kind), int(PairOutcome::Kind::Failed));
    QCOMPARE(int(out.failedSide), int(FileSide::Destination));
    QVERIFY(out.failure);
}

// A side that gives a read error fails on that side, named with its path.
void tst_PairCompare::unreadableSide()
{
    Scratch dir;
    const QByteArray a = dir.path("a");
    QVERIFY(writeFile(a, patternBytes(qint64(kChunk) * 3, 1)));
    Opened x = openSide(a);
    Opened folder = openSide(dir.path(""));   // a folder: read() says EISDIR
    folder.side.st = x.side.st;               // claims the same size, so the reads are tried
    PairCompareOptions options;
    options.chunkBytes = kChunk;
    const PairOutcome out = compareOpenedPair(x.side, folder.side, options);
    QCOMPARE(int(out.kind), int(PairOutcome::Kind::Failed));
    QCOMPARE(int(out.failedSide), int(FileSide::Destination));
    QVERIFY(out.failure);
    QCOMPARE(out.failure->error, EISDIR);
}

// A pause inside a big pair holds every reader, a resume carries on to the verdict, and a stop
// ends the comparison as cancelled.
void tst_PairCompare::stopAndPause()
{
    Scratch dir;
    const QByteArray a = dir.path("a");
    const QByteArray b = dir.path("b");
    const QByteArray content = patternBytes(qint64(200) * qint64(kChunk), 9);
    QVERIFY(writeFile(a, content));
    QVERIFY(writeFile(b, content));

    // Paused after a few reads by an interrupt that blocks until released.
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::atomic<bool> holding{false};
    std::atomic<std::uint64_t> bytes{0};
    Opened x = openSide(a);
    Opened y = openSide(b);
    PairCompareOptions options;
    options.chunkBytes = kChunk;
    options.threads = 2;
    options.bytesRead = &bytes;
    PairOutcome paused;
    std::thread t([&] {
        paused = compareOpenedPair(x.side, y.side, options, [&] {
            if (calls.fetch_add(1) >= 10) {
                holding = true;
                while (!released.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return false;
        });
    });
    QTRY_VERIFY(holding.load());
    const std::uint64_t held = bytes.load();
    QTest::qWait(100);
    QCOMPARE(bytes.load(), held); // nothing read while paused
    QVERIFY(held < std::uint64_t(2 * content.size()));
    released = true;
    t.join();
    QCOMPARE(int(paused.kind), int(PairOutcome::Kind::Same));
    QCOMPARE(bytes.load(), std::uint64_t(2 * content.size()));

    std::atomic<int> stopCalls{0};
    const PairOutcome stopped = compareFiles(a, b, 2, [&] { return stopCalls.fetch_add(1) >= 3; });
    QCOMPARE(int(stopped.kind), int(PairOutcome::Kind::Cancelled));
}

QTEST_GUILESS_MAIN(tst_PairCompare)
#include "tst_paircompare.moc"
