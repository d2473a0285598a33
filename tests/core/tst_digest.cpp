// The file digest: RFC 1321 vectors, md5sum as the oracle on every size that crosses a buffer
// edge, on a file beyond 4 GiB and on pseudo-files that claim a size they do not have, and the
// files it must refuse quickly (folders, FIFOs, devices, sockets, files locked or unreadable)
// without opening them and without ever returning a digest of part of a file or of a mix of its
// contents (another process writing it meanwhile, through each of the readers).

#include "FileTestSupport.h"

#include "core/Digest.h"
#include "core/FileSystem.h"
#include "core/Md5Multi.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace concordix;
using namespace testsupport;

class tst_Digest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfc1321_data();
    void rfc1321();
    void matchesMd5sum_data();
    void matchesMd5sum();
    void beyondFourGiB();
    void followsLinkToFile();
    void pseudoFiles_data();
    void pseudoFiles();
    void refused_data();
    void refused();
    void replacedWhileOpened();
    void fifoFailsAtOnce_data();
    void fifoFailsAtOnce();
    void fifoNeverOpened_data();
    void fifoNeverOpened();
    void advisoryLocks_data();
    void advisoryLocks();
    void unreadableFile();
    void interrupt_data();
    void interrupt();
    void changedWhileRead_data();
    void changedWhileRead();
    void writtenMeanwhile_data();
    void writtenMeanwhile();
};

namespace {

// The readers of a file's content: digestFile, and the multi-buffer digester through the ring
// and through plain calls. All must give the same answers.
enum class Reader { DigestFile, MultiRing, MultiPlain };

void addReaderRows(const char* prefix, const std::function<void(QTestData&)>& more = {})
{
    const std::pair<const char*, Reader> readers[] = {
        {"digestFile", Reader::DigestFile},
        {"multi, io_uring", Reader::MultiRing},
        {"multi, plain calls", Reader::MultiPlain},
    };
    for (const auto& [name, reader] : readers) {
        QTestData& row = QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(QLatin1String(prefix), QLatin1String(name))))
                         << int(reader);
        if (more)
            more(row);
    }
}

// The results for `paths` through `reader`, in their order.
std::vector<Expected<Md5Bytes>> digestThrough(int reader, const std::vector<QString>& paths)
{
    std::vector<Expected<Md5Bytes>> out;
    if (Reader(reader) == Reader::DigestFile) {
        for (const QString& p : paths)
            out.push_back(digestFile(p));
        return out;
    }
    MultiDigestOptions options;
    options.batchOpen = Reader(reader) == Reader::MultiRing;
    options.threads = 1;
    options.chunkBytes = 4096; // a pseudo-file of several reads takes several segments
    std::vector<std::optional<Expected<Md5Bytes>>> got(paths.size());
    MultiDigester(options).digestAll(paths, [&](std::size_t i, Expected<Md5Bytes> r) { got[i] = std::move(r); });
    for (auto& r : got)
        out.push_back(r ? std::move(*r) : Expected<Md5Bytes>(Failure::invalid(QString(), QStringLiteral("no result"))));
    return out;
}

} // namespace

void tst_Digest::rfc1321_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray("") << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("a") << QByteArray("a") << "0CC175B9C0F1B6A831C399E269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983CD24FB0D6963F7D28E17F72";
    QTest::newRow("message digest") << QByteArray("message digest") << "F96B697D7CB7938D525A2F31AAF161D0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << "C3FCD3D76192E4007DFB496CCA67E13B";
    QTest::newRow("alphanumeric")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << "D174AB98D277D9F5A5611C2C9F419D9F";
    QTest::newRow("digits x 8")
        << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << "57EDF4A22BE3C955AC49DA2E2107B67A";
}

void tst_Digest::rfc1321()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, digest);
    Scratch dir;
    const QByteArray path = dir.path("vector");
    QVERIFY(writeFile(path, content));

    const auto got = md5_arquivo(QString::fromUtf8(path));
    QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
    QCOMPARE(*got, digest);

    const auto bytes = digestFile(QString::fromUtf8(path));
    QVERIFY(bytes.ok());
    QCOMPARE(md5Hex(*bytes, false), digest.toLower());
}

void tst_Digest::matchesMd5sum_data()
{
    QTest::addColumn<qint64>("size");
    const qint64 block = qint64(kBlockBytes);
    const std::pair<const char*, qint64> sizes[] = {
        {"0", 0}, {"1", 1}, {"55 (padding fits)", 55}, {"56 (padding spills)", 56}, {"63", 63},
        {"64 (one MD5 block)", 64}, {"65", 65}, {"read size - 1", block - 1}, {"read size", block},
        {"read size + 1", block + 1}, {"3 reads + 7", 3 * block + 7},
    };
    for (const auto& [name, size] : sizes)
        QTest::newRow(name) << size;
}

void tst_Digest::matchesMd5sum()
{
    QFETCH(qint64, size);
    Scratch dir;
    const QByteArray path = dir.path("data.bin");
    QVERIFY(writeFile(path, patternBytes(size, quint32(size) + 1)));
    const QByteArray expected = md5sumOf(path);
    QCOMPARE(expected.size(), 32);

    const auto got = md5_arquivo(QString::fromUtf8(path));
    QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
    QCOMPARE(*got, QString::fromLatin1(expected.toUpper()));
}

// Sizes and offsets above 32 bits: a sparse file with a few bytes written at odd places, among
// them both sides of 2 GiB and 4 GiB.
void tst_Digest::beyondFourGiB()
{
    Scratch dir;
    const QByteArray path = dir.path("big.bin");
    const qint64 size = (qint64(4) << 30) + 17;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    bool ok = ::ftruncate(fd, size) == 0;
    const qint64 offsets[] = {0, 4093, (qint64(1) << 30) + 3, (qint64(1) << 31) - 1, qint64(1) << 31,
                              (qint64(1) << 32) - 1, qint64(1) << 32, size - 1};
    for (qint64 off : offsets)
        ok = ok && ::pwrite(fd, "Z", 1, off) == 1;
    ::close(fd);
    QVERIFY(ok);

    const QByteArray expected = md5sumOf(path);
    QCOMPARE(expected.size(), 32);
    const auto got = md5_arquivo(QString::fromUtf8(path));
    QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
    QCOMPARE(*got, QString::fromLatin1(expected.toUpper()));
}

// A link to a file (also through a second link) is digested as the file it leads to.
void tst_Digest::followsLinkToFile()
{
    Scratch dir;
    QVERIFY(makeFolder(dir.path("real")));
    QVERIFY(writeFile(dir.path("real/file"), "abc"));
    QVERIFY(::symlink("real/file", dir.path("link").constData()) == 0);
    QVERIFY(::symlink("link", dir.path("link2").constData()) == 0);
    for (const char* name : {"link", "link2"}) {
        const auto got = md5_arquivo(QString::fromUtf8(dir.path(name)));
        QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
        QCOMPARE(*got, QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    }
}

// Files in /proc claim size 0 and those in /sys 4096, whatever they hold; /proc/kallsyms comes
// a page per read over several MiB. Each is read to its end, as md5sum reads it.
void tst_Digest::pseudoFiles_data()
{
    QTest::addColumn<int>("reader");
    QTest::addColumn<QByteArray>("path");
    for (const char* path : {"/proc/version", "/proc/filesystems", "/proc/kallsyms",
                             "/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"})
        addReaderRows(path, [path](QTestData& row) { row << QByteArray(path); });
}

void tst_Digest::pseudoFiles()
{
    QFETCH(int, reader);
    QFETCH(QByteArray, path);
    if (::access(path.constData(), R_OK) != 0)
        QSKIP("not on this system");
    const QByteArray expected = md5sumOf(path);
    QCOMPARE(expected.size(), 32);
    QVERIFY2(expected != "d41d8cd98f00b204e9800998ecf8427e", "the file is empty here: no evidence");
    const auto got = digestThrough(reader, {QString::fromUtf8(path)});
    QCOMPARE(got.size(), std::size_t(1));
    QVERIFY2(got[0].ok(), got[0] ? "" : qPrintable(got[0].failure().message()));
    QCOMPARE(md5Hex(*got[0], false), QString::fromLatin1(expected));
}

// Each of these must fail, name the path and give a reason, and return promptly.
void tst_Digest::refused_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("failureKind");
    QTest::addColumn<int>("error");
    QTest::newRow("folder")        << QByteArray("folder") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("link to folder") << QByteArray("folderlink") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("char device /dev/null") << QByteArray("devnull") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("char device /dev/zero") << QByteArray("devzero") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("missing file")  << QByteArray("missing") << int(Failure::Kind::System) << ENOENT;
    QTest::newRow("broken link")   << QByteArray("brokenlink") << int(Failure::Kind::System) << ENOENT;
    QTest::newRow("file as a folder") << QByteArray("underfile") << int(Failure::Kind::System) << ENOTDIR;
    // Looked at before any open: refused as what it is, not as an open that failed (ENXIO).
    QTest::newRow("unix socket")   << QByteArray("socket") << int(Failure::Kind::NotRegular) << 0;
}

void tst_Digest::refused()
{
    QFETCH(QByteArray, kind);
    QFETCH(int, failureKind);
    QFETCH(int, error);
    Scratch dir;
    QByteArray path;
    int sock = -1;
    auto closeSocket = qScopeGuard([&] { if (sock >= 0) ::close(sock); });
    if (kind == "folder") {
        path = dir.path("sub");
        QVERIFY(makeFolder(path));
    } else if (kind == "folderlink") {
        QVERIFY(makeFolder(dir.path("sub")));
        path = dir.path("link");
        QVERIFY(::symlink("sub", path.constData()) == 0);
    } else if (kind == "devnull") {
        path = "/dev/null";
    } else if (kind == "devzero") {
        path = "/dev/zero";
    } else if (kind == "missing") {
        path = dir.path("nothing-here");
    } else if (kind == "brokenlink") {
        path = dir.path("link");
        QVERIFY(::symlink("nothing-here", path.constData()) == 0);
    } else if (kind == "underfile") {
        QVERIFY(writeFile(dir.path("plain"), "x"));
        path = dir.path("plain/inside");
    } else if (kind == "socket") {
        path = dir.path("sock");
        sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(sock >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(sock, 1) == 0);
    }

    const QString name = QString::fromUtf8(path);
    const auto got = md5_arquivo(name);
    QVERIFY(!got.ok());
    QCOMPARE(int(got.failure().kind), failureKind);
    QCOMPARE(got.failure().error, error);
    QCOMPARE(got.failure().path, name);
    QVERIFY(!got.failure().reason.isEmpty());
    QVERIFY(got.failure().message().contains(name));
}

// The entry looked at and the descriptor opened must be the same regular file; another file or
// a FIFO put in its place between the two steps is refused (the acceptance step alone, given
// the stats of two different entries, stands for a swap that is hard to time).
void tst_Digest::replacedWhileOpened()
{
    Scratch dir;
    QVERIFY(writeFile(dir.path("looked"), "looked at"));
    QVERIFY(writeFile(dir.path("other"), "put in its place"));
    QVERIFY(::mkfifo(dir.path("fifo").constData(), 0644) == 0);
    struct stat looked {};
    struct stat other {};
    struct stat fifo {};
    QVERIFY(::stat(dir.path("looked").constData(), &looked) == 0);
    QVERIFY(::stat(dir.path("other").constData(), &other) == 0);
    QVERIFY(::stat(dir.path("fifo").constData(), &fifo) == 0);
    const int fd = ::open(dir.path("other").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const QString name = QString::fromUtf8(dir.path("looked"));

    const auto swapped = acceptOpenedFile(fd, looked, other, name);
    QVERIFY(!swapped.ok());
    QCOMPARE(swapped.failure().kind, Failure::Kind::Invalid);
    QCOMPARE(swapped.failure().path, name);
    const auto notFile = acceptOpenedFile(fd, looked, fifo, name);
    QVERIFY(!notFile.ok());
    QCOMPARE(notFile.failure().kind, Failure::Kind::NotRegular);
    QVERIFY(acceptOpenedFile(fd, other, other, name).ok());
}

// A FIFO must never block the caller: not in open() when nobody writes, not in read() when a
// writer is present but silent.
void tst_Digest::fifoFailsAtOnce_data()
{
    QTest::addColumn<bool>("withWriter");
    QTest::newRow("no writer") << false;
    QTest::newRow("silent writer") << true;
}

void tst_Digest::fifoFailsAtOnce()
{
    QFETCH(bool, withWriter);
    Scratch dir;
    const QByteArray path = dir.path("pipe");
    QVERIFY(::mkfifo(path.constData(), 0644) == 0);
    int writer = -1;
    if (withWriter) {
        writer = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
    }

    std::atomic<bool> done{false};
    std::optional<Failure> failure;
    bool succeeded = false;
    std::thread worker([&] {
        const auto got = md5_arquivo(QString::fromUtf8(path));
        if (got)
            succeeded = true;
        else
            failure = got.failure();
        done = true;
    });
    // Should the digest block after all, a writer that opens and closes releases it, so the
    // thread can be joined and the test fails instead of hanging.
    auto unblock = qScopeGuard([&] {
        if (!done) {
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        if (writer >= 0)
            ::close(writer);
        worker.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 5000);
    QVERIFY(!succeeded);
    QVERIFY(failure.has_value());
    QCOMPARE(failure->kind, Failure::Kind::NotRegular);
    QCOMPARE(failure->path, QString::fromUtf8(path));
}

// A writer waits in open() on a FIFO until a reader comes. Each reader must refuse the FIFO
// without opening it: opening (even non-blocking) would release the writer, whose data would
// then be lost unread.
void tst_Digest::fifoNeverOpened_data()
{
    QTest::addColumn<int>("reader");
    addReaderRows("");
}

void tst_Digest::fifoNeverOpened()
{
    QFETCH(int, reader);
    Scratch dir;
    const QByteArray path = dir.path("pipe");
    QVERIFY(::mkfifo(path.constData(), 0644) == 0);
    BlockedFifoWriter writer(path);
    QVERIFY(writer.started());
    QVERIFY(writer.stillBlocked());

    const auto got = digestThrough(reader, {QString::fromUtf8(path)});
    QCOMPARE(got.size(), std::size_t(1));
    QVERIFY(!got[0].ok());
    QCOMPARE(got[0].failure().kind, Failure::Kind::NotRegular);
    QCOMPARE(got[0].failure().path, QString::fromUtf8(path));
    QVERIFY2(writer.stillBlocked(), "the FIFO was opened: its writer went on");
}

// Another process holding an advisory lock: an exclusive one (a writer at work) refuses the
// digest as Locked; a shared one (another reader) does not stand in the way.
void tst_Digest::advisoryLocks_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("exclusive lock -> Locked") << int(LOCK_EX) << false;
    QTest::newRow("shared lock -> digest") << int(LOCK_SH) << true;
}

void tst_Digest::advisoryLocks()
{
    QFETCH(int, operation);
    QFETCH(bool, succeeds);
    Scratch dir;
    const QByteArray path = dir.path("held.txt");
    QVERIFY(writeFile(path, "abc"));

    HeldLock lock(path, operation);
    QVERIFY(lock.held());
    const auto got = md5_arquivo(QString::fromUtf8(path));
    QCOMPARE(got.ok(), succeeds);
    if (succeeds) {
        QCOMPARE(*got, QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    } else {
        QCOMPARE(got.failure().kind, Failure::Kind::Locked);
        QCOMPARE(got.failure().path, QString::fromUtf8(path));
    }

    // Once the other holder lets go, the same file digests.
    lock.release();
    QVERIFY(md5_arquivo(QString::fromUtf8(path)).ok());
}

// Permission bits only bind an unprivileged user; as root the check runs in a child that drops
// to "nobody".
void tst_Digest::unreadableFile()
{
    Scratch dir;
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    const QByteArray path = dir.path("secret.txt");
    QVERIFY(writeFile(path, "secret", 0600));
    if (::geteuid() != 0)
        QVERIFY(::chmod(path.constData(), 0) == 0);

    QByteArray report;
    const int status = runInChild([&](int out) {
        if (!becomeNobody())
            return 3;
        const auto got = md5_arquivo(QString::fromUtf8(path));
        if (got)
            return 1;
        const QByteArray line = QByteArray::number(int(got.failure().kind)) + ' '
                              + QByteArray::number(got.failure().error) + ' '
                              + got.failure().path.toUtf8();
        (void)!::write(out, line.constData(), size_t(line.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    QCOMPARE(report, QByteArray::number(int(Failure::Kind::System)) + ' ' + QByteArray::number(EACCES)
                     + ' ' + path);
}

void tst_Digest::interrupt_data()
{
    QTest::addColumn<int>("stopAtCall"); // 0: never
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("stop before the first read") << 1 << true;
    QTest::newRow("stop after the first read") << 2 << true;
    QTest::newRow("never stop") << 0 << false;
}

void tst_Digest::interrupt()
{
    QFETCH(int, stopAtCall);
    QFETCH(bool, cancelled);
    Scratch dir;
    const QByteArray path = dir.path("three-blocks.bin");
    QVERIFY(writeFile(path, patternBytes(3 * qint64(kBlockBytes) + 5, 99)));

    int calls = 0;
    const auto got = md5_arquivo(QString::fromUtf8(path), [&] { return ++calls == stopAtCall; });
    if (cancelled) {
        QVERIFY(!got.ok());
        QCOMPARE(got.failure().kind, Failure::Kind::Cancelled);
        QCOMPARE(got.failure().path, QString::fromUtf8(path));
        QCOMPARE(calls, stopAtCall);
    } else {
        QVERIFY(got.ok());
        QVERIFY(calls >= 1);
        QCOMPARE(*got, QString::fromLatin1(md5sumOf(path).toUpper()));
    }
}

// The file changes while it is read (another program at work): whether it gets shorter, grows or
// is rewritten in place with its size kept, the digest fails and says so, never the digest of
// what was read. The change is made between two reads, from inside the interrupt callback.
void tst_Digest::changedWhileRead_data()
{
    QTest::addColumn<qint64>("newSize"); // -1: append instead; -2: rewrite the start in place
    QTest::addColumn<bool>("fails");
    const qint64 block = qint64(kBlockBytes);
    QTest::newRow("cut to nothing") << qint64(0) << true;
    QTest::newRow("cut to what was read") << block << true;
    QTest::newRow("cut half-way through the rest") << block + block / 2 << true;
    QTest::newRow("cut by one byte") << 3 * block + 4 << true;
    QTest::newRow("grows") << qint64(-1) << true;
    QTest::newRow("rewritten in place, same size") << qint64(-2) << true;
}

void tst_Digest::changedWhileRead()
{
    QFETCH(qint64, newSize);
    QFETCH(bool, fails);
    Scratch dir;
    const QByteArray path = dir.path("changing.bin");
    QVERIFY(writeFile(path, patternBytes(3 * qint64(kBlockBytes) + 5, 7)));
    const QByteArray original = md5sumOf(path).toUpper();

    int calls = 0;
    bool changed = false;
    const auto got = md5_arquivo(QString::fromUtf8(path), [&] {
        if (++calls == 2) {
            if (newSize >= 0) {
                changed = ::truncate(path.constData(), newSize) == 0;
            } else if (newSize == -2) {
                const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
                changed = fd >= 0 && ::pwrite(fd, "rewritten", 9, 0) == 9;
                if (fd >= 0)
                    ::close(fd);
            } else {
                const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                changed = fd >= 0 && writeAllTo(fd, "appended");
                if (fd >= 0)
                    ::close(fd);
            }
        }
        return false;
    });
    QVERIFY(changed);
    if (fails) {
        QVERIFY2(!got.ok(), "a digest of part of the file came back");
        QCOMPARE(got.failure().path, QString::fromUtf8(path));
        QCOMPARE(got.failure().reason, fileChangedReason());
    } else {
        QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
        QCOMPARE(*got, QString::fromLatin1(original));
    }
}

// Another process writes the file all the time the readers read it: rewriting it in place with
// one content and then another of the same size, or cutting it back and appending records to
// it. Every digest that comes back must be that of a content the file really had (one of the
// two; a prefix ending on a record), never one of a mix; the others fail as changed.
void tst_Digest::writtenMeanwhile_data()
{
    QTest::addColumn<int>("reader");
    QTest::addColumn<bool>("append");
    addReaderRows("rewritten in place, ", [](QTestData& row) { row << false; });
    addReaderRows("appended to, ", [](QTestData& row) { row << true; });
}

void tst_Digest::writtenMeanwhile()
{
    QFETCH(int, reader);
    QFETCH(bool, append);
    Scratch dir;
    const QByteArray path = dir.path("busy.bin");
    constexpr qsizetype kRecord = 64 * 1024;
    constexpr int kRecords = 40;
    const QByteArray a = patternBytes(2 * 1024 * 1024 + 5, 1);
    const QByteArray b = patternBytes(a.size(), 2);
    const QByteArray records = patternBytes(kRecord * kRecords, 3);
    const QByteArray start = patternBytes(100000, 4);
    std::set<QString> valid;
    auto md5Of = [](const QByteArray& data) {
        Md5 md5;
        md5.update(data.constData(), std::size_t(data.size()));
        return md5Hex(md5.finish(), false);
    };
    if (append) {
        for (int k = 0; k <= kRecords; ++k)
            valid.insert(md5Of(start + records.left(kRecord * k)));
    } else {
        valid = {md5Of(a), md5Of(b)};
    }
    QVERIFY(writeFile(path, append ? start : a));

    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    if (writer == 0) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        for (;;) {
            if (append) {
                if (::ftruncate(fd, start.size()) != 0)
                    ::_exit(1);
                for (int k = 0; k < kRecords; ++k)
                    if (::pwrite(fd, records.constData() + kRecord * k, kRecord, start.size() + kRecord * k) != kRecord)
                        ::_exit(1);
            } else {
                if (::pwrite(fd, b.constData(), size_t(b.size()), 0) != b.size()
                    || ::pwrite(fd, a.constData(), size_t(a.size()), 0) != a.size())
                    ::_exit(1);
            }
        }
    }
    auto stopWriter = qScopeGuard([&] {
        ::kill(writer, SIGKILL);
        int status = 0;
        while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
        }
    });

    int digests = 0;
    int changed = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000 || digests + changed < 20) {
        const auto got = digestThrough(reader, {QString::fromUtf8(path)});
        QCOMPARE(got.size(), std::size_t(1));
        if (got[0]) {
            ++digests;
            QVERIFY2(valid.count(md5Hex(*got[0], false)) == 1, "the digest of a content the file never had");
        } else {
            QCOMPARE(got[0].failure().reason, fileChangedReason());
            ++changed;
        }
    }
    qInfo("%d digests of a content the file had, %d reads found it changing", digests, changed);
}

QTEST_GUILESS_MAIN(tst_Digest)
#include "tst_digest.moc"
