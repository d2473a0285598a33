// Multi-buffer MD5: every lane kernel against OpenSSL, and the file scheduler against md5sum and
// digestFile (results, failures and their kinds alike).

#include "FileTestSupport.h"

#include "core/Digest.h"
#include "core/FileSystem.h"
#include "core/Md5Multi.h"
#include "core/Md5MultiKernel.h"
#include "core/PathCodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace concordix;

namespace {

// OpenSSL's block function as a one-lane kernel, so it runs through the same checks.
void openSslLane(Md5LaneState& st, const std::uint8_t* const* data, std::size_t blocks)
{
    if (!data[0])
        return;
    std::uint32_t s[4] = {st.a[0], st.b[0], st.c[0], st.d[0]};
    md5CompressOpenSsl(s, data[0], blocks);
    st.a[0] = s[0];
    st.b[0] = s[1];
    st.c[0] = s[2];
    st.d[0] = s[3];
}

const Md5LaneKernel kOpenSslLane{"openssl", Md5Kernel::OpenSsl, 1, openSslLane};

struct KernelRow
{
    const char* name;
    Md5Kernel family;
};

const KernelRow kKernelRows[] = {
    {"portable", Md5Kernel::Portable},  {"avx2x8", Md5Kernel::Avx2},
    {"avx2x16", Md5Kernel::Avx2},       {"avx2x24", Md5Kernel::Avx2},
    {"avx2x32", Md5Kernel::Avx2},       {"avx512x8", Md5Kernel::Avx512},
    {"avx512x16", Md5Kernel::Avx512},   {"avx512x32", Md5Kernel::Avx512},
    {"avx512x48", Md5Kernel::Avx512},   {"avx512x64", Md5Kernel::Avx512},
    {"openssl", Md5Kernel::OpenSsl},
};

// The kernel named `name`, or null when this CPU cannot run it.
const Md5LaneKernel* findKernel(const QByteArray& name, Md5Kernel family)
{
    if (family == Md5Kernel::OpenSsl)
        return &kOpenSslLane;
    for (const Md5LaneKernel& k : md5LaneKernels(family))
        if (name == k.name)
            return &k;
    return nullptr;
}

Md5Bytes referenceMd5(const QByteArray& data)
{
    Md5 md5;
    md5.update(data.constData(), std::size_t(data.size()));
    return md5.finish();
}

QByteArray randomBytes(QRandomGenerator& rng, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char(rng.bounded(256));
    return out;
}

QString hex(const Md5Bytes& d)
{
    return md5Hex(d, false);
}

// Runs `messages` through a kernel the way a scheduler would, but with every freedom the kernel
// contract allows: streams placed in any free lane, lanes left idle (null) at random, calls of
// random block counts, lanes refilled with the next message as soon as one ends. Lanes at and
// beyond the kernel's width hold a sentinel that must survive.
void runThroughLanes(const Md5LaneKernel& kernel, const QList<QByteArray>& messages, quint32 seed,
                     QList<Md5Bytes>& out)
{
    QRandomGenerator rng(seed);
    struct Lane
    {
        int message = -1;
        QByteArray padded;
        qsizetype pos = 0; // bytes of `padded` compressed
    };
    out = QList<Md5Bytes>(messages.size());
    Lane lanes[kMd5MaxLanes];
    Md5LaneState st{};
    for (int l = kernel.lanes; l < kMd5MaxLanes; ++l) {
        st.a[l] = 0xA5A5A5A5u + l;
        st.b[l] = 0x5A5A5A5Au + l;
        st.c[l] = 0x0F0F0F0Fu + l;
        st.d[l] = 0xF0F0F0F0u + l;
    }
    int nextMessage = 0;
    int done = 0;
    while (done < messages.size()) {
        // Refill free lanes (not necessarily the lowest ones), sometimes leaving one empty.
        for (int l = 0; l < kernel.lanes; ++l) {
            if (lanes[l].message >= 0 || nextMessage >= messages.size())
                continue;
            if (kernel.lanes > 1 && rng.bounded(5) == 0)
                continue;
            const QByteArray& m = messages[nextMessage];
            Lane& lane = lanes[l];
            lane.message = nextMessage++;
            lane.pos = 0;
            const qsizetype whole = m.size() & ~qsizetype(63);
            lane.padded = m;
            lane.padded.resize(whole + 128);
            const int tailBlocks = md5PadFinal(reinterpret_cast<std::uint8_t*>(lane.padded.data()) + whole,
                                               std::size_t(m.size() - whole), std::uint64_t(m.size()));
            lane.padded.resize(whole + 64 * tailBlocks);
            st.reset(l);
        }
        const std::uint8_t* data[kMd5MaxLanes] = {};
        qsizetype most = -1;
        for (int l = 0; l < kernel.lanes; ++l) {
            if (lanes[l].message < 0)
                continue;
            const qsizetype left = (lanes[l].padded.size() - lanes[l].pos) / 64;
            most = most < 0 ? left : qMin(most, left);
            data[l] = reinterpret_cast<const std::uint8_t*>(lanes[l].padded.constData()) + lanes[l].pos;
        }
        if (most < 0)
            continue; // every free lane was skipped this round
        // Park one stream outside the call now and then: its state is saved, the lane goes idle.
        int parked = -1;
        std::uint32_t saved[4] = {};
        if (kernel.lanes > 1 && rng.bounded(4) == 0) {
            const int l = int(rng.bounded(kernel.lanes));
            if (data[l]) {
                parked = l;
                data[l] = nullptr;
                saved[0] = st.a[l];
                saved[1] = st.b[l];
                saved[2] = st.c[l];
                saved[3] = st.d[l];
            }
        }
        const qsizetype blocks = 1 + qsizetype(rng.bounded(quint32(most)));
        kernel.compress(st, data, std::size_t(blocks));
        if (parked >= 0) {
            st.a[parked] = saved[0];
            st.b[parked] = saved[1];
            st.c[parked] = saved[2];
            st.d[parked] = saved[3];
        }
        for (int l = 0; l < kernel.lanes; ++l) {
            Lane& lane = lanes[l];
            if (!data[l])
                continue;
            lane.pos += 64 * blocks;
            if (lane.pos == lane.padded.size()) {
                std::uint8_t d[16];
                st.digest(l, d);
                std::memcpy(out[lane.message].data(), d, 16);
                lane.message = -1;
                ++done;
            }
        }
    }
    for (int l = kernel.lanes; l < kMd5MaxLanes; ++l) {
        QVERIFY2(st.a[l] == 0xA5A5A5A5u + l && st.b[l] == 0x5A5A5A5Au + l
                     && st.c[l] == 0x0F0F0F0Fu + l && st.d[l] == 0xF0F0F0F0u + l,
                 qPrintable(QStringLiteral("lane %1, beyond the kernel's width, was changed").arg(l)));
    }
}

// Collects results of a scheduler run; checks each index comes exactly once.
struct Collector
{
    std::mutex mutex;
    std::map<std::size_t, Expected<Md5Bytes>> results;
    int duplicates = 0;

    MultiDigester::ResultFn fn()
    {
        return [this](std::size_t index, Expected<Md5Bytes> r) {
            std::lock_guard lock(mutex);
            if (!results.emplace(index, std::move(r)).second)
                ++duplicates;
        };
    }
};

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(content), content.size());
}

// md5sum's digests of `files`, lower-case hex by path.
QMap<QString, QString> md5sumOf(const QStringList& files)
{
    QMap<QString, QString> out;
    QProcess p;
    p.start(QStringLiteral("md5sum"), files);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.size() < 35)
            continue;
        out.insert(QString::fromUtf8(line.mid(34)), QString::fromLatin1(line.left(32)));
    }
    return out;
}

bool sameFailure(const Failure& a, const Failure& b)
{
    return a.kind == b.kind && a.path == b.path && a.error == b.error && a.reason == b.reason;
}

QString describe(const Expected<Md5Bytes>& r)
{
    return r ? hex(*r) : QStringLiteral("failure %1 (%2)").arg(int(r.failure().kind)).arg(r.failure().message());
}

} // namespace

class tst_Md5Multi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void rfcVectors_data();
    void rfcVectors();
    void randomStreams_data();
    void randomStreams();
    void padding_data();
    void padding();
    void kernelChoice_data();
    void kernelChoice();

    void folder_data();
    void folder();
    void failures_data();
    void failures();
    void swappedWhileOpened_data();
    void swappedWhileOpened();
    void changingFile_data();
    void changingFile();
    void cancel_data();
    void cancel();
    void pulledPaths_data();
    void pulledPaths();
    void machineLimits_data();
    void machineLimits();
    void pullThrows_data();
    void pullThrows();
};

void tst_Md5Multi::initTestCase()
{
    QStringList ran;
    for (const KernelRow& row : kKernelRows)
        if (findKernel(row.name, row.family))
            ran << QString::fromLatin1(row.name);
    qInfo("lane kernels this CPU runs: %s; chosen family: %s", qPrintable(ran.join(u", ")),
          md5KernelName(selectedMd5Kernel()));
}

static void addKernelColumns()
{
    QTest::addColumn<QByteArray>("kernel");
    QTest::addColumn<int>("family");
}

void tst_Md5Multi::rfcVectors_data()
{
    addKernelColumns();
    for (const KernelRow& row : kKernelRows)
        QTest::newRow(row.name) << QByteArray(row.name) << int(row.family);
}

// The seven examples of RFC 1321 (appendix A.5) in every lane, each lane starting at a different
// one, so each vector passes through every lane position and ends beside the others.
void tst_Md5Multi::rfcVectors()
{
    QFETCH(QByteArray, kernel);
    QFETCH(int, family);
    const Md5LaneKernel* k = findKernel(kernel, Md5Kernel(family));
    if (!k)
        QSKIP(qPrintable(QStringLiteral("%1: this CPU cannot run it").arg(QString::fromLatin1(kernel))));
    const QList<QPair<QByteArray, QString>> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    QList<QByteArray> messages;
    QStringList expected;
    for (int round = 0; round < k->lanes + 7; ++round) {
        for (int v = 0; v < vectors.size(); ++v) {
            messages << vectors[(v + round) % vectors.size()].first;
            expected << vectors[(v + round) % vectors.size()].second;
        }
    }
    QList<Md5Bytes> got;
    runThroughLanes(*k, messages, 1321, got);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < messages.size(); ++i)
        QCOMPARE(hex(got[i]), expected[i]);
}

void tst_Md5Multi::randomStreams_data()
{
    addKernelColumns();
    QTest::addColumn<QString>("mix");
    for (const KernelRow& row : kKernelRows) {
        for (const char* mix : {"block edges", "random short", "long beside short"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(row.name), QLatin1String(mix))))
                << QByteArray(row.name) << int(row.family) << QString::fromLatin1(mix);
    }
}

// Differential against OpenSSL: lengths on and around every 64-byte edge of the first blocks,
// where padding spills into a second block (55 fits, 56 does not), random lengths, and long
// streams that stay in their lanes while short ones come and go beside them.
void tst_Md5Multi::randomStreams()
{
    QFETCH(QByteArray, kernel);
    QFETCH(int, family);
    QFETCH(QString, mix);
    const Md5LaneKernel* k = findKernel(kernel, Md5Kernel(family));
    if (!k)
        QSKIP(qPrintable(QStringLiteral("%1: this CPU cannot run it").arg(QString::fromLatin1(kernel))));
    QRandomGenerator rng(quint32(qHash(mix)));
    QList<QByteArray> messages;
    if (mix == u"block edges") {
        for (int base = 0; base <= 64 * 5; base += 64)
            for (int delta : {-9, -8, -7, -1, 0, 1, 55 - 64, 56 - 64})
                if (base + delta >= 0)
                    messages << randomBytes(rng, base + delta);
        for (int n : {0, 1, 55, 56, 63, 64, 65})
            messages << randomBytes(rng, n);
    } else if (mix == u"random short") {
        for (int i = 0; i < 300; ++i)
            messages << randomBytes(rng, rng.bounded(2000));
    } else {
        for (int i = 0; i < 120; ++i)
            messages << randomBytes(rng, i % 9 == 0 ? 40000 + rng.bounded(30000) : rng.bounded(300));
    }
    QList<Md5Bytes> got;
    runThroughLanes(*k, messages, 7, got);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(got[i] == referenceMd5(messages[i]),
                 qPrintable(QStringLiteral("message %1 of %2 bytes").arg(i).arg(messages[i].size())));
}

void tst_Md5Multi::padding_data()
{
    QTest::addColumn<int>("tail");
    QTest::addColumn<int>("blocks");
    QTest::newRow("empty tail") << 0 << 1;
    QTest::newRow("55 fits the length") << 55 << 1;
    QTest::newRow("56 needs a second block") << 56 << 2;
    QTest::newRow("63") << 63 << 2;
}

// The block count decides how much a scheduler compresses; the bytes around it must not be
// touched beyond what the padding owns.
void tst_Md5Multi::padding()
{
    QFETCH(int, tail);
    QFETCH(int, blocks);
    std::uint8_t buf[160];
    std::memset(buf, 0xEE, sizeof buf);
    const std::uint64_t total = 1000 * 64 + std::uint64_t(tail);
    QCOMPARE(md5PadFinal(buf, std::size_t(tail), total), blocks);
    QCOMPARE(int(buf[tail]), 0x80);
    for (int i = tail + 1; i < 64 * blocks - 8; ++i)
        QCOMPARE(int(buf[i]), 0);
    std::uint64_t bits = 0;
    std::memcpy(&bits, buf + 64 * blocks - 8, 8);
    QCOMPARE(bits, total * 8);
    for (int i = 0; i < tail; ++i)
        QCOMPARE(int(buf[i]), 0xEE);
    for (int i = 64 * blocks; i < int(sizeof buf); ++i)
        QCOMPARE(int(buf[i]), 0xEE);
}

void tst_Md5Multi::kernelChoice_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<int>("family");
    QTest::newRow("portable") << QByteArray("portable") << int(Md5Kernel::Portable);
    QTest::newRow("avx2") << QByteArray("avx2") << int(Md5Kernel::Avx2);
    QTest::newRow("avx512") << QByteArray("avx512") << int(Md5Kernel::Avx512);
    QTest::newRow("openssl") << QByteArray("openssl") << int(Md5Kernel::OpenSsl);
    QTest::newRow("unknown name -> best") << QByteArray("sse9") << int(Md5Kernel::Auto);
    QTest::newRow("unset -> best") << QByteArray() << int(Md5Kernel::Auto);
}

// CONCORDIX_MD5_KERNEL forces a family the CPU runs; anything else gives the widest one.
void tst_Md5Multi::kernelChoice()
{
    QFETCH(QByteArray, env);
    QFETCH(int, family);
    Md5Kernel best = Md5Kernel::Portable;
    if (md5KernelSupported(Md5Kernel::Avx512))
        best = Md5Kernel::Avx512;
    else if (md5KernelSupported(Md5Kernel::Avx2))
        best = Md5Kernel::Avx2;
    Md5Kernel expected = Md5Kernel(family);
    if (expected == Md5Kernel::Auto || !md5KernelSupported(expected))
        expected = best;

    const QByteArray before = qgetenv("CONCORDIX_MD5_KERNEL");
    if (env.isNull())
        qunsetenv("CONCORDIX_MD5_KERNEL");
    else
        qputenv("CONCORDIX_MD5_KERNEL", env);
    const Md5Kernel chosen = selectedMd5Kernel();
    const Md5Kernel used = MultiDigester().kernel();
    if (before.isNull())
        qunsetenv("CONCORDIX_MD5_KERNEL");
    else
        qputenv("CONCORDIX_MD5_KERNEL", before);
    QCOMPARE(md5KernelName(chosen), md5KernelName(expected));
    QCOMPARE(md5KernelName(used), md5KernelName(expected));
}

static void addSchedulerColumns()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("minLanes");
    QTest::addColumn<int>("maxLanes");
    QTest::addColumn<bool>("batchOpen");
}

// Scheduler settings that reach every path: each kernel family with lanes to the very end, the
// hand-over to OpenSSL for the last streams, lanes narrower than a kernel, more threads than
// cores (streams given away between threads), and the defaults.
static void addSchedulerRows(const char* prefix)
{
    struct Row
    {
        const char* name;
        Md5Kernel family;
        int threads, chunk, minLanes, maxLanes;
        bool batchOpen = true;
    };
    const Row rows[] = {
        {"avx512 lanes, one call at a time", Md5Kernel::Avx512, 1, 4096, 0, 0, false},
        {"avx2 3 threads, one call at a time", Md5Kernel::Avx2, 3, 4096, 3, 0, false},
        {"openssl only, one call at a time", Md5Kernel::OpenSsl, 2, 4096, -1, 0, false},
        {"portable lanes", Md5Kernel::Portable, 1, 4096, 0, 0},
        {"portable default: openssl alone", Md5Kernel::Portable, 2, 4096, -1, 0},
        {"avx2 lanes", Md5Kernel::Avx2, 1, 4096, 0, 0},
        {"avx2 32 lanes", Md5Kernel::Avx2, 1, 4096, 0, 32},
        {"avx2 8 lanes", Md5Kernel::Avx2, 1, 8192, 0, 8},
        {"avx512 lanes", Md5Kernel::Avx512, 1, 4096, 0, 0},
        {"avx512 64 lanes", Md5Kernel::Avx512, 1, 4096, 0, 64},
        {"avx512 16 lanes", Md5Kernel::Avx512, 1, 4096, 0, 16},
        {"avx512 5 lanes", Md5Kernel::Avx512, 1, 4096, 0, 5},
        {"avx512 tail to openssl", Md5Kernel::Avx512, 1, 4096, 12, 0},
        {"avx512 4 threads", Md5Kernel::Avx512, 4, 4096, 6, 0},
        {"avx2 3 threads", Md5Kernel::Avx2, 3, 4096, 3, 0},
        {"openssl only", Md5Kernel::OpenSsl, 2, 4096, -1, 0},
        {"defaults", Md5Kernel::Auto, 0, 64 * 1024, -1, 0},
    };
    for (const Row& r : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(QLatin1String(prefix), QLatin1String(r.name))))
            << int(r.family) << r.threads << r.chunk << r.minLanes << r.maxLanes << r.batchOpen;
}

static bool schedulerRowRuns(Md5Kernel family)
{
    return md5KernelSupported(family);
}

static MultiDigestOptions schedulerOptions(int family, int threads, int chunk, int minLanes,
                                           int maxLanes, bool batchOpen)
{
    MultiDigestOptions o;
    o.batchOpen = batchOpen;
    o.kernel = Md5Kernel(family);
    o.threads = threads;
    o.chunkBytes = std::size_t(chunk);
    o.minLanes = minLanes;
    o.maxLanes = maxLanes;
    return o;
}

#define FETCH_SCHEDULER_ROW()                                                                   \
    QFETCH(int, family);                                                                        \
    QFETCH(int, threads);                                                                       \
    QFETCH(int, chunk);                                                                         \
    QFETCH(int, minLanes);                                                                      \
    QFETCH(int, maxLanes);                                                                      \
    QFETCH(bool, batchOpen);                                                                    \
    if (!schedulerRowRuns(Md5Kernel(family)))                                                   \
        QSKIP(qPrintable(QStringLiteral("%1: this CPU cannot run it")                           \
                             .arg(QLatin1String(md5KernelName(Md5Kernel(family))))));          \
    const MultiDigester digester(                                                               \
        schedulerOptions(family, threads, chunk, minLanes, maxLanes, batchOpen))

void tst_Md5Multi::folder_data()
{
    addSchedulerColumns();
    addSchedulerRows("");
}

// A folder of files of mixed sizes (empty ones, sizes on block and read-size edges, a few
// larger than many reads) digested at once: every digest equals md5sum's and digestFile's.
void tst_Md5Multi::folder()
{
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(42);
    QList<qsizetype> sizes = {0, 1, 55, 56, 63, 64, 65, 0, 127, 128, 129, 4095, 4096, 4097};
    for (qsizetype c : {qsizetype(chunk), qsizetype(128 * 1024)})
        for (qsizetype d : {-65, -64, -1, 0, 1, 55, 56, 64})
            sizes << c + d << 3 * c + d;
    sizes << 1024 * 1024 + 5 << 700 * 1000;
    for (int i = 0; i < 40; ++i)
        sizes << rng.bounded(20000);
    std::vector<QString> paths;
    QStringList files;
    for (qsizetype size : sizes) {
        const QString path = dir.filePath(QStringLiteral("f%1_%2").arg(paths.size()).arg(size));
        writeFile(path, randomBytes(rng, size));
        paths.push_back(path);
        files << path;
    }
    const QMap<QString, QString> oracle = md5sumOf(files);
    QCOMPARE(oracle.size(), files.size());

    Collector c;
    digester.digestAll(paths, c.fn());
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(c.results.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Expected<Md5Bytes>& r = c.results.at(i);
        QVERIFY2(r.ok(), qPrintable(describe(r)));
        QCOMPARE(hex(*r), oracle.value(paths[i]));
    }
}

void tst_Md5Multi::failures_data()
{
    addSchedulerColumns();
    addSchedulerRows("");
}

// Files that cannot be digested fail exactly as digestFile fails on them (kind, error, reason,
// path), among readable ones that still come out right. A FIFO fails at once, never waiting
// for a writer.
void tst_Md5Multi::failures()
{
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(7);
    std::vector<QString> paths;
    auto good = [&](qsizetype size) {
        const QString path = dir.filePath(QStringLiteral("ok%1").arg(paths.size()));
        writeFile(path, randomBytes(rng, size));
        paths.push_back(path);
    };
    good(100000);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    paths.push_back(fifo);
    good(3000);
    paths.push_back(dir.filePath(QStringLiteral("missing")));
    paths.push_back(dir.path()); // a folder
    good(0);
    paths.push_back(dir.filePath(QStringLiteral("ok0/below-a-file"))); // ENOTDIR
    const QString locked = dir.filePath(QStringLiteral("locked"));
    writeFile(locked, "locked content");
    const int lockFd = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
    QVERIFY(lockFd >= 0);
    QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    paths.push_back(locked);
    const QString link = dir.filePath(QStringLiteral("link-to-ok"));
    QVERIFY(QFile::link(paths[0], link));
    paths.push_back(link);
    // A name that is not UTF-8 travels as a path-codec string.
    const QByteArray oddName = QFile::encodeName(dir.path()) + "/odd-\xff\xfe";
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeOdd = qScopeGuard([&] { ::unlink(oddName.constData()); });
    {
        const int fd = ::open(oddName.constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "odd", 3), ssize_t(3));
        ::close(fd);
    }
    paths.push_back(pathFromNative(oddName));
    // A path longer than PATH_MAX: opened folder by folder, never in one piece.
    QByteArray deep = QFile::encodeName(dir.path());
    // QTemporaryDir cannot remove a tree deeper than PATH_MAX; rm can.
    const auto removeDeep = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.filePath(QString(200, u'd'))});
    });
    {
        int fd = ::open(deep.constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        const QByteArray part(200, 'd');
        while (deep.size() < PATH_MAX + 300) {
            QCOMPARE(::mkdirat(fd, part.constData(), 0700), 0);
            const int sub = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = sub;
            QVERIFY(fd >= 0);
            deep += "/" + part;
        }
        const int file = ::openat(fd, "deep-file", O_WRONLY | O_CREAT, 0600);
        ::close(fd);
        QVERIFY(file >= 0);
        const QByteArray content = randomBytes(rng, 70000);
        QCOMPARE(::write(file, content.constData(), std::size_t(content.size())), ssize_t(content.size()));
        ::close(file);
        deep += "/deep-file";
    }
    paths.push_back(pathFromNative(deep));
    const bool root = ::geteuid() == 0;
    const QString unreadable = dir.filePath(QStringLiteral("unreadable"));
    if (!root) {
        writeFile(unreadable, "secret");
        QVERIFY(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
        paths.push_back(unreadable);
    }
    good(5000);

    Collector c;
    digester.digestAll(paths, c.fn());
    ::close(lockFd);
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(c.results.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Expected<Md5Bytes>& got = c.results.at(i);
        // The lock is gone now; the locked file's reference is taken while it is held.
        Expected<Md5Bytes> want = Failure::locked(locked);
        if (paths[i] != locked)
            want = digestFile(paths[i]);
        QVERIFY2(got.ok() == want.ok(),
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(paths[i], describe(got), describe(want))));
        if (got.ok())
            QCOMPARE(hex(*got), hex(*want));
        else
            QVERIFY2(sameFailure(got.failure(), want.failure()),
                     qPrintable(QStringLiteral("%1 vs %2").arg(describe(got), describe(want))));
    }
    QCOMPARE(c.results.at(1).failure().kind, Failure::Kind::NotRegular); // the FIFO
    QCOMPARE(c.results.at(4).failure().kind, Failure::Kind::NotRegular); // the folder
    QCOMPARE(c.results.at(7).failure().kind, Failure::Kind::Locked);
    if (root)
        qInfo("running as root: a chmod 000 file is still readable, so no unreadable file here");
    else
        QCOMPARE(c.results.at(paths.size() - 2).failure().error, EACCES);
}

void tst_Md5Multi::swappedWhileOpened_data()
{
    addSchedulerColumns();
    addSchedulerRows("");
}

// A name that another process keeps moving between two files of different sizes, a FIFO and
// nothing, digested many times over: each result is the digest of one of the two files, or a
// refusal (not a regular file, replaced, changed, gone); never a mix, another size's digest, nor
// a wait on the FIFO.
void tst_Md5Multi::swappedWhileOpened()
{
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(11);
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray name = base + "/name";
    const QByteArrayList parked = {base + "/small", base + "/larger", base + "/fifo"};
    const QByteArray small = randomBytes(rng, 3000);
    const QByteArray larger = randomBytes(rng, 9000);
    writeFile(QFile::decodeName(parked[0]), small);
    writeFile(QFile::decodeName(parked[1]), larger);
    QCOMPARE(::mkfifo(parked[2].constData(), 0600), 0);
    const Expected<Md5Bytes> smallWant = digestFile(QFile::decodeName(parked[0]));
    const Expected<Md5Bytes> largerWant = digestFile(QFile::decodeName(parked[1]));
    QVERIFY(smallWant.ok() && largerWant.ok());
    const QString smallDigest = hex(*smallWant);
    const QString largerDigest = hex(*largerWant);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int k = 0; !done.load(); k = (k + 1) % 3) {
            ::rename(parked[k].constData(), name.constData());
            ::rename(name.constData(), parked[k].constData());
        }
    });
    const auto stopSwapper = qScopeGuard([&] {
        done = true;
        swapper.join();
    });
    const std::vector<QString> paths(3000, QFile::decodeName(name));
    Collector c;
    digester.digestAll(paths, c.fn());
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(c.results.size(), paths.size());
    for (const auto& [index, got] : c.results) {
        if (got.ok()) {
            const QString digest = hex(*got);
            QVERIFY2(digest == smallDigest || digest == largerDigest, qPrintable(digest));
            continue;
        }
        const Failure& f = got.failure();
        const bool refused = f.kind == Failure::Kind::NotRegular || f.kind == Failure::Kind::Invalid
            || (f.kind == Failure::Kind::System && f.error == ENOENT);
        QVERIFY2(refused, qPrintable(describe(got)));
    }
}

void tst_Md5Multi::changingFile_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("minLanes");
    QTest::addColumn<int>("maxLanes");
    QTest::addColumn<bool>("batchOpen");
    QTest::addColumn<bool>("grow");
    for (bool grow : {true, false}) {
        const char* what = grow ? "grows" : "shrinks";
        QTest::newRow(qPrintable(QStringLiteral("avx512 lanes, %1").arg(QLatin1String(what))))
            << int(Md5Kernel::Avx512) << 1 << 65536 << 0 << 0 << true << grow;
        QTest::newRow(qPrintable(QStringLiteral("avx2 lanes, %1").arg(QLatin1String(what))))
            << int(Md5Kernel::Avx2) << 1 << 65536 << 0 << 0 << true << grow;
        QTest::newRow(qPrintable(QStringLiteral("portable lanes, %1").arg(QLatin1String(what))))
            << int(Md5Kernel::Portable) << 1 << 65536 << 0 << 0 << true << grow;
        QTest::newRow(qPrintable(QStringLiteral("openssl, %1").arg(QLatin1String(what))))
            << int(Md5Kernel::OpenSsl) << 1 << 65536 << -1 << 0 << true << grow;
        QTest::newRow(qPrintable(QStringLiteral("openssl one call at a time, %1").arg(QLatin1String(what))))
            << int(Md5Kernel::OpenSsl) << 1 << 65536 << -1 << 0 << false << grow;
    }
}

// A file that changes size while it is read, grown or shrunk: the digest fails as changed, as
// digestFile's does; never a digest of a part, of a mix, nor of bytes left over in a buffer.
void tst_Md5Multi::changingFile()
{
    QFETCH(bool, grow);
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(99);
    const QString path = dir.filePath(QStringLiteral("changing"));
    const QByteArray content = randomBytes(rng, 4 * 1024 * 1024 + 17);
    writeFile(path, content);
    const QString before = md5sumOf({path}).value(path);
    QVERIFY(!before.isEmpty());

    // The interrupt is asked before the first file and then about once per MiB digested: the
    // second time, the file is open and partly read.
    int calls = 0;
    const Interrupt interrupt = [&] {
        if (++calls == 2) {
            if (grow) {
                QFile f(path);
                if (f.open(QIODevice::Append))
                    f.write(randomBytes(rng, 3 * 1024 * 1024));
            } else {
                ::truncate(QFile::encodeName(path).constData(), 2 * 1024 * 1024 + 3);
            }
        }
        return false;
    };
    Collector c;
    digester.digestAll({path}, c.fn(), interrupt);
    QVERIFY(calls >= 2);
    QCOMPARE(c.results.size(), std::size_t(1));
    const Expected<Md5Bytes>& r = c.results.at(0);
    QVERIFY2(!r.ok(), qPrintable(describe(r)));
    QCOMPARE(r.failure().kind, Failure::Kind::Invalid);
    QCOMPARE(r.failure().reason, fileChangedReason());
    QCOMPARE(r.failure().path, path);
}

void tst_Md5Multi::cancel_data()
{
    addSchedulerColumns();
    QTest::addColumn<int>("stopAtCall");
    for (int stopAt : {1, 4, 8}) {
        const QString when = stopAt == 1 ? QStringLiteral("before the start") : QStringLiteral("at call %1").arg(stopAt);
        QTest::newRow(qPrintable(QStringLiteral("avx512 lanes, %1").arg(when)))
            << int(Md5Kernel::Avx512) << 1 << 65536 << 0 << 0 << true << stopAt;
        QTest::newRow(qPrintable(QStringLiteral("avx2, 3 threads, %1").arg(when)))
            << int(Md5Kernel::Avx2) << 3 << 65536 << 4 << 0 << true << stopAt;
        QTest::newRow(qPrintable(QStringLiteral("openssl, 2 threads, %1").arg(when)))
            << int(Md5Kernel::OpenSsl) << 2 << 65536 << -1 << 0 << true << stopAt;
        QTest::newRow(qPrintable(QStringLiteral("avx512, one call at a time, %1").arg(when)))
            << int(Md5Kernel::Avx512) << 2 << 65536 << -1 << 0 << false << stopAt;
    }
}

// Once the interrupt says stop: every index is still reported exactly once, files finished
// before it keep their right digest, the rest are cancelled; nothing is started afterwards.
void tst_Md5Multi::cancel()
{
    QFETCH(int, stopAtCall);
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(5);
    std::vector<QString> paths;
    QStringList files;
    for (int i = 0; i < 150; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(i));
        writeFile(path, randomBytes(rng, i % 10 == 0 ? 600000 : rng.bounded(70000)));
        paths.push_back(path);
        files << path;
    }
    const QMap<QString, QString> oracle = md5sumOf(files);
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    const Interrupt interrupt = [&] {
        if (++calls >= stopAtCall)
            stopped = true;
        return stopped.load();
    };
    Collector c;
    digester.digestAll(paths, c.fn(), interrupt);
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(c.results.size(), paths.size());
    int cancelled = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Expected<Md5Bytes>& r = c.results.at(i);
        if (r.ok()) {
            QCOMPARE(hex(*r), oracle.value(paths[i]));
        } else {
            QCOMPARE(r.failure().kind, Failure::Kind::Cancelled);
            QCOMPARE(r.failure().path, paths[i]);
            ++cancelled;
        }
    }
    QVERIFY(cancelled > 0);
    if (stopAtCall == 1)
        QCOMPARE(cancelled, int(paths.size()));
}

void tst_Md5Multi::pulledPaths_data()
{
    addSchedulerColumns();
    addSchedulerRows("");
}

// The pull form as a folder verifier drives it: identifiers of the caller's choice, and a window
// that lets file n out only once the files before n - 3 are complete. The first file is large:
// while its lane works, the window stays shut and the pull says "later" (or blocks, when the
// thread holds nothing). A digester that blocked while holding that file would never finish.
void tst_Md5Multi::pulledPaths()
{
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(11);
    QStringList files;
    for (int i = 0; i < 70; ++i) {
        const QString path = dir.filePath(QStringLiteral("p%1").arg(i));
        writeFile(path, randomBytes(rng, i == 0 ? 3 * 1024 * 1024 : rng.bounded(50000)));
        files << path;
    }
    const QMap<QString, QString> oracle = md5sumOf(files);
    constexpr std::size_t kWindow = 3;
    constexpr std::size_t kIdBase = 1000;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t head = 0; // files 0 .. head-1 are complete
    std::vector<bool> complete(std::size_t(files.size()), false);
    int laterAnswers = 0;
    const MultiDigester::PullFn pull = [&](std::size_t& id, QString& path, bool mayWait) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (next >= std::size_t(files.size()))
                return MultiDigester::Pull::End;
            if (next < head + kWindow) {
                id = kIdBase + next;
                path = files[qsizetype(next++)];
                return MultiDigester::Pull::Given;
            }
            if (!mayWait) {
                ++laterAnswers;
                return MultiDigester::Pull::Later;
            }
            changed.wait(lock);
        }
    };
    Collector c;
    const MultiDigester::ResultFn collect = c.fn();
    const MultiDigester::ResultFn result = [&](std::size_t id, Expected<Md5Bytes> r) {
        collect(id, std::move(r));
        std::lock_guard lock(mutex);
        complete[id - kIdBase] = true;
        while (head < complete.size() && complete[head])
            ++head;
        changed.notify_all();
    };
    digester.digestPulled(pull, result);
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(int(c.results.size()), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const Expected<Md5Bytes>& r = c.results.at(kIdBase + std::size_t(i));
        QVERIFY2(r.ok(), qPrintable(describe(r)));
        QCOMPARE(hex(*r), oracle.value(files[i]));
    }
    qInfo("the pull answered \"later\" %d times", laterAnswers);
}

void tst_Md5Multi::machineLimits_data()
{
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("batchOpen");
    QTest::newRow("no thread can be made, io_uring") << QByteArray("nproc") << 4 << true;
    QTest::newRow("no thread can be made, plain calls") << QByteArray("nproc") << 4 << false;
    QTest::newRow("few descriptors, io_uring, 1 thread") << QByteArray("nofile") << 1 << true;
    QTest::newRow("few descriptors, io_uring, 2 threads") << QByteArray("nofile") << 2 << true;
    QTest::newRow("few descriptors, plain calls, 2 threads") << QByteArray("nofile") << 2 << false;
    QTest::newRow("address space for a few threads, 1024 asked") << QByteArray("as") << 1024 << true;
}

// Limits of the machine, set in a child process (under a user id of its own: a process limit does not bind
// root): no more threads, not even io_uring's workers; a handful of free descriptors where the
// digester would hold dozens; memory for a few thread stacks where 1024 threads are asked. The
// digester must go on with what it has: every digest as md5sum gives it, no failure, no abort.
void tst_Md5Multi::machineLimits()
{
    QFETCH(QByteArray, limit);
    QFETCH(int, threads);
    QFETCH(bool, batchOpen);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    QRandomGenerator rng(17);
    std::vector<QString> paths;
    QStringList files;
    for (int i = 0; i < 300; ++i) {
        const QString path = dir.filePath(QStringLiteral("m%1").arg(i));
        writeFile(path, randomBytes(rng, i % 25 == 0 ? 300000 : rng.bounded(9000)));
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        paths.push_back(path);
        files << path;
    }
    const QMap<QString, QString> oracle = md5sumOf(files);
    QCOMPARE(oracle.size(), files.size());
    std::vector<QByteArray> expected;
    for (const QString& p : paths)
        expected.push_back(oracle.value(p).toLatin1());
    int openNow = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());

    // Under a user id of its own: the process limit counts every process of the user.
    const uid_t uid = testsupport::unusedUid();
    QVERIFY2(uid != 0, "no free user id from 60000 up");
    QByteArray report;
    const int status = testsupport::runInChild([&](int out) {
        auto say = [out](const QByteArray& text) {
            (void)!::write(out, text.constData(), size_t(text.size()));
        };
        if (!testsupport::becomeUser(uid))
            return 3;
        rlimit r{};
        if (limit == "nproc") {
            r = {1, 1};
            if (::setrlimit(RLIMIT_NPROC, &r) != 0)
                return 4;
        } else if (limit == "nofile") {
            r = {rlim_t(openNow + 6), rlim_t(openNow + 6)};
            if (::setrlimit(RLIMIT_NOFILE, &r) != 0)
                return 4;
        } else if (limit == "as") {
            // What the process maps now and 160 MB more: stacks for a score of threads.
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return 4;
            const QByteArray text = status.readAll();
            const qsizetype at = text.indexOf("VmSize:");
            const rlim_t kib = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().split(' ').value(0).toULongLong();
            r = {(kib << 10) + (rlim_t(160) << 20), (kib << 10) + (rlim_t(160) << 20)};
            if (at < 0 || kib == 0 || ::setrlimit(RLIMIT_AS, &r) != 0)
                return 4;
        }
        MultiDigestOptions options;
        options.threads = threads;
        options.batchOpen = batchOpen;
        // The result function must not throw, so it allocates nothing.
        std::vector<std::optional<Expected<Md5Bytes>>> got(paths.size());
        std::atomic<int> reports{0};
        MultiDigester(options).digestAll(paths, [&](std::size_t i, Expected<Md5Bytes> d) {
            ++reports;
            got[i].emplace(std::move(d));
        });
        if (reports != int(paths.size())) {
            say("results: " + QByteArray::number(int(reports)));
            return 1;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const QByteArray digest = !got[i] ? QByteArray("none")
                                    : *got[i] ? hex(**got[i]).toLatin1()
                                              : "failed: " + got[i]->failure().message().toUtf8();
            if (digest != expected[i]) {
                say(QFile::encodeName(paths[i]) + ": " + digest + " instead of " + expected[i]);
                return 1;
            }
        }
        return 0;
    }, &report);
    QVERIFY2(status == 0, qPrintable(QStringLiteral("child status %1: %2").arg(status).arg(QString::fromUtf8(report))));
}

void tst_Md5Multi::pullThrows_data()
{
    addSchedulerColumns();
    addSchedulerRows("");
}

// The caller's pull throws (it ran out of memory itself): the run stops, every file it gave is
// reported exactly once, and the exception comes back on the calling thread, never lost in a
// digest thread (which would end the program) nor turned into a run that waits forever.
void tst_Md5Multi::pullThrows()
{
    FETCH_SCHEDULER_ROW();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QRandomGenerator rng(23);
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString path = dir.filePath(QStringLiteral("t%1").arg(i));
        writeFile(path, randomBytes(rng, rng.bounded(100000)));
        files << path;
    }
    std::mutex mutex;
    std::size_t given = 0;
    const MultiDigester::PullFn pull = [&](std::size_t& id, QString& path, bool) {
        std::lock_guard lock(mutex);
        if (given == 25)
            throw std::bad_alloc();
        id = given;
        path = files[qsizetype(given++)];
        return MultiDigester::Pull::Given;
    };
    Collector c;
    bool threw = false;
    try {
        digester.digestPulled(pull, c.fn());
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    QVERIFY(threw);
    QCOMPARE(c.duplicates, 0);
    QCOMPARE(c.results.size(), given);
}

QTEST_GUILESS_MAIN(tst_Md5Multi)
#include "tst_md5multi.moc"
