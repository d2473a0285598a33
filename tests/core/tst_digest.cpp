// The file digest: RFC 1321 vectors, md5sum as the oracle on every size that crosses a buffer
// edge and on a file beyond 4 GiB, and the files it must refuse quickly (folders, FIFOs, devices,
// sockets, files locked or unreadable) without ever returning a digest of part of a file.

#include "FileTestSupport.h"

#include "core/Digest.h"

#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <optional>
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
    void refused_data();
    void refused();
    void fifoFailsAtOnce_data();
    void fifoFailsAtOnce();
    void advisoryLocks_data();
    void advisoryLocks();
    void unreadableFile();
    void interrupt_data();
    void interrupt();
    void changedWhileRead_data();
    void changedWhileRead();
};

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

// Each of these must fail, name the path and give a reason, and return promptly.
void tst_Digest::refused_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<int>("failureKind");
    QTest::addColumn<int>("error");
    QTest::newRow("folder")        << QByteArray("folder") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("link to folder") << QByteArray("folderlink") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("char device /dev/null") << QByteArray("devnull") << int(Failure::Kind::NotRegular) << 0;
    QTest::newRow("missing file")  << QByteArray("missing") << int(Failure::Kind::System) << ENOENT;
    QTest::newRow("broken link")   << QByteArray("brokenlink") << int(Failure::Kind::System) << ENOENT;
    QTest::newRow("file as a folder") << QByteArray("underfile") << int(Failure::Kind::System) << ENOTDIR;
    // A socket cannot be opened at all (ENXIO); either way it fails and never hangs.
    QTest::newRow("unix socket")   << QByteArray("socket") << int(Failure::Kind::System) << ENXIO;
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

// The file changes while it is read (another program at work): a file that gets shorter must
// fail, never yield the digest of what was read; one that grows is digested as it stood at opening.
// The change is made between two reads, from inside the interrupt callback.
void tst_Digest::changedWhileRead_data()
{
    QTest::addColumn<qint64>("newSize"); // -1: append instead
    QTest::addColumn<bool>("fails");
    const qint64 block = qint64(kBlockBytes);
    QTest::newRow("cut to nothing") << qint64(0) << true;
    QTest::newRow("cut to what was read") << block << true;
    QTest::newRow("cut half-way through the rest") << block + block / 2 << true;
    QTest::newRow("cut by one byte") << 3 * block + 4 << true;
    QTest::newRow("grows") << qint64(-1) << false;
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
        QVERIFY(!got.failure().reason.isEmpty());
    } else {
        QVERIFY2(got.ok(), got ? "" : qPrintable(got.failure().message()));
        QCOMPARE(*got, QString::fromLatin1(original));
    }
}

QTEST_GUILESS_MAIN(tst_Digest)
#include "tst_digest.moc"
