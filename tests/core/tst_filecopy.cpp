// The fail-safe copy: exact content at every size, the destination's permission bits kept, and
// whatever goes wrong (file size limit, a kill, a read-only folder, locks, wrong kinds of file)
// the old destination stays byte-identical and no temporary file is left behind.

#include "FileTestSupport.h"

#include "core/FileCopy.h"
#include "core/PathCodec.h"

#include <QtTest>

#include <sys/resource.h>

using namespace concordix;
using namespace testsupport;

namespace {

QString q(const QByteArray& native)
{
    return pathFromNative(native);
}

// A folder on another file system than `Scratch` (RAM-backed), so the copy cannot use an in-kernel
// copy between the two and must move the bytes itself. Empty when there is none.
QByteArray otherFileSystemBase()
{
    struct stat tmp {};
    struct stat shm {};
    if (::stat(QDir::tempPath().toUtf8().constData(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0)
        return QByteArray();
    if (tmp.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        return QByteArray();
    return "/dev/shm";
}

class OtherFileSystem
{
public:
    OtherFileSystem()
    {
        const QByteArray base = otherFileSystemBase();
        if (base.isEmpty())
            return;
        QByteArray templ = base + "/concordix-test-XXXXXX";
        if (::mkdtemp(templ.data()))
            m_path = templ;
    }
    ~OtherFileSystem()
    {
        if (!m_path.isEmpty())
            QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QString::fromUtf8(m_path)});
    }
    bool isValid() const { return !m_path.isEmpty(); }
    QByteArray path(const QByteArray& relative) const { return m_path + '/' + relative; }

private:
    QByteArray m_path;
};

// What the scratch folder must hold after a copy from source.bin to target.bin, and nothing else.
QByteArrayList expectedEntries(bool sourceElsewhere)
{
    return sourceElsewhere ? QByteArrayList{"target.bin"} : QByteArrayList{"source.bin", "target.bin"};
}

QByteArray describe(const Expected<void>& result)
{
    return result ? QByteArray("ok") : result.failure().message().toUtf8();
}

} // namespace

class tst_FileCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void copiesExactly_data();
    void copiesExactly();
    void keepsPermissionBits_data();
    void keepsPermissionBits();
    void newDestinationFollowsUmask();
    void keepsOwnerWhenRoot();
    void unusualPaths_data();
    void unusualPaths();
    void destinationLinkKept();
    void failsHalfWay_data();
    void failsHalfWay();
    void killedMidCopy_data();
    void killedMidCopy();
    void readOnlyFolder();
    void refused_data();
    void refused();
    void sourceLocked_data();
    void sourceLocked();
    void destinationLocked();
    void cancelled();

private:
    mode_t m_umask = 022;
};

void tst_FileCopy::initTestCase()
{
    m_umask = 022;
    ::umask(m_umask);
}

void tst_FileCopy::copiesExactly_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("destination"); // "none", "longer", "shorter"
    QTest::addColumn<bool>("acrossFileSystems");

    const qint64 block = qint64(kBlockBytes);
    const std::pair<const char*, qint64> sizes[] = {
        {"0", 0}, {"1", 1}, {"1023", 1023}, {"1024", 1024}, {"1025", 1025},
        {"block - 1", block - 1}, {"block", block}, {"block + 1", block + 1},
        {"8 MiB + 1", (qint64(8) << 20) + 1}, {"3 blocks + 7", 3 * block + 7},
    };
    for (bool across : {false, true}) {
        for (const auto& [name, size] : sizes) {
            for (const char* dest : {"none", "longer", "shorter"}) {
                if (size == 0 && qstrcmp(dest, "shorter") == 0)
                    continue;
                QTest::addRow("%s, destination %s%s", name, dest, across ? ", other file system" : "")
                    << size << QByteArray(dest) << across;
            }
        }
    }
}

void tst_FileCopy::copiesExactly()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, destination);
    QFETCH(bool, acrossFileSystems);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");

    const QByteArray source = acrossFileSystems ? other.path("source.bin") : dir.path("source.bin");
    const QByteArray target = dir.path("target.bin");
    const QByteArray content = patternBytes(size, quint32(size) * 7 + 1);
    QVERIFY(writeFile(source, content));
    if (destination == "longer")
        QVERIFY(writeFile(target, patternBytes(size + 4097, 5)));
    else if (destination == "shorter")
        QVERIFY(writeFile(target, patternBytes(size / 2, 6)));

    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    const QByteArray copied = readFile(target);
    QCOMPARE(copied.size(), content.size());
    QVERIFY(copied == content);
    QCOMPARE(readFile(source), content);
    QCOMPARE(folderEntries(dir.path()), expectedEntries(acrossFileSystems));
}

void tst_FileCopy::keepsPermissionBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0755 (executable)") << 0755;
    QTest::newRow("0444 (read-only)") << 0444;
    QTest::newRow("0666 (beyond the umask)") << 0666;
}

void tst_FileCopy::keepsPermissionBits()
{
    QFETCH(int, mode);
    Scratch dir;
    const QByteArray source = dir.path("source");
    const QByteArray target = dir.path("target");
    QVERIFY(writeFile(source, "new content", 0600));
    QVERIFY(writeFile(target, "old", 0600));
    QVERIFY(::chmod(target.constData(), mode_t(mode)) == 0);

    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    QCOMPARE(readFile(target), QByteArray("new content"));
    struct stat st {};
    QVERIFY(::stat(target.constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
}

void tst_FileCopy::newDestinationFollowsUmask()
{
    Scratch dir;
    const QByteArray source = dir.path("source");
    const QByteArray target = dir.path("target");
    QVERIFY(writeFile(source, "content", 0600));
    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    QCOMPARE(readFile(target), QByteArray("content"));
    struct stat st {};
    QVERIFY(::stat(target.constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), int(0666 & ~m_umask));
}

// Run as root, a copy into another user's file must leave that user owning it.
void tst_FileCopy::keepsOwnerWhenRoot()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give a file away");
    Scratch dir;
    const QByteArray source = dir.path("source");
    const QByteArray target = dir.path("target");
    QVERIFY(writeFile(source, "new content", 0600));
    QVERIFY(writeFile(target, "old", 0640));
    QVERIFY(::chown(target.constData(), 65534, 65534) == 0);

    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    struct stat st {};
    QVERIFY(::stat(target.constData(), &st) == 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

// Names that are not UTF-8, with separators of the rejected list in them, and paths longer than
// PATH_MAX.
void tst_FileCopy::unusualPaths_data()
{
    QTest::addColumn<QByteArray>("folder");  // relative to the scratch folder
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("name not UTF-8") << QByteArray() << QByteArray("\xFF\xFE.bin");
    QTest::newRow("latin-1 folder and name") << QByteArray("pasta \xE9") << QByteArray("relat\xF3rio");
    QTest::newRow("';' and newline") << QByteArray("a;b") << QByteArray("x\ny;z");
    QTest::newRow("longest name") << QByteArray() << QByteArray(255, 'n');
    QByteArray deep;
    for (int i = 0; i < 20; ++i)
        deep += QByteArray(240, char('a' + i)) + '/';
    QTest::newRow("path beyond PATH_MAX") << deep.chopped(1) << QByteArray("f.bin");
}

void tst_FileCopy::unusualPaths()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    Scratch dir;
    QByteArray base = dir.path();
    for (const QByteArray& part : folder.split('/')) {
        if (part.isEmpty())
            continue;
        base += '/' + part;
        QVERIFY(makeFolder(base));
    }
    QVERIFY(makeFolder(base + "/src"));
    QVERIFY(makeFolder(base + "/dst"));
    const QByteArray source = base + "/src/" + name;
    const QByteArray target = base + "/dst/" + name;
    const QByteArray content = patternBytes(300000, 3);
    QVERIFY(writeFile(source, content));
    QVERIFY(writeFile(target, "old destination"));

    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    QVERIFY(readFile(target) == content);
    QCOMPARE(folderEntries(base + "/dst"), QByteArrayList{name});
    // And a new file beside it.
    const auto fresh = copiar_arquivo(q(source), q(base + "/dst/new"));
    QVERIFY2(fresh.ok(), describe(fresh));
    QVERIFY(readFile(base + "/dst/new") == content);
}

// A destination that is a link to a file: the content is replaced where the link points, and the
// link stays a link.
void tst_FileCopy::destinationLinkKept()
{
    Scratch dir;
    QVERIFY(makeFolder(dir.path("real")));
    QVERIFY(writeFile(dir.path("source"), "fresh"));
    QVERIFY(writeFile(dir.path("real/file"), "stale content"));
    QVERIFY(::symlink("real/file", dir.path("link").constData()) == 0);

    const auto result = copiar_arquivo(q(dir.path("source")), q(dir.path("link")));
    QVERIFY2(result.ok(), describe(result));
    struct stat st {};
    QVERIFY(::lstat(dir.path("link").constData(), &st) == 0);
    QVERIFY(S_ISLNK(st.st_mode));
    QCOMPARE(readFile(dir.path("real/file")), QByteArray("fresh"));
    QCOMPARE(folderEntries(dir.path("real")), QByteArrayList{"file"});
}

// A copy that fails part way (the file size limit hits while writing) reports the failure with
// the destination's path and leaves the old destination exactly as it was.
void tst_FileCopy::failsHalfWay_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("acrossFileSystems");
    const qint64 size = 3 * qint64(kBlockBytes) + 11;
    for (bool across : {false, true}) {
        const char* where = across ? ", other file system" : "";
        QTest::addRow("no byte may be written%s", where) << qint64(0) << across;
        QTest::addRow("limit inside the first block%s", where) << qint64(4096 + 3) << across;
        QTest::addRow("limit after one block + 3%s", where) << qint64(kBlockBytes) + 3 << across;
        QTest::addRow("limit one byte short%s", where) << size - 1 << across;
    }
}

void tst_FileCopy::failsHalfWay()
{
    QFETCH(qint64, limit);
    QFETCH(bool, acrossFileSystems);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");
    const QByteArray source = acrossFileSystems ? other.path("source.bin") : dir.path("source.bin");
    const QByteArray target = dir.path("target.bin");
    QVERIFY(writeFile(source, patternBytes(3 * qint64(kBlockBytes) + 11, 17)));
    const QByteArray old = patternBytes(2000, 18);
    QVERIFY(writeFile(target, old, 0640));

    QByteArray report;
    const int status = runInChild([&](int out) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit fsize{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            return 3;
        const auto result = copiar_arquivo(q(source), q(target));
        if (result)
            return 1;
        const QByteArray line = QByteArray::number(int(result.failure().kind)) + ' '
                              + QByteArray::number(result.failure().error) + ' '
                              + pathToNative(result.failure().path);
        (void)!::write(out, line.constData(), size_t(line.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    QCOMPARE(report, QByteArray::number(int(Failure::Kind::System)) + ' ' + QByteArray::number(EFBIG) + ' ' + target);
    QVERIFY(readFile(target) == old);
    struct stat st {};
    QVERIFY(::stat(target.constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
    QCOMPARE(folderEntries(dir.path()), expectedEntries(acrossFileSystems));
}

// A process killed in the middle of a large copy: the old destination is untouched and nothing is
// left beside it. The child stops itself inside the copy (between two blocks, when the copy asks
// whether to go on) and is killed there, so the kill always lands half-way.
void tst_FileCopy::killedMidCopy_data()
{
    QTest::addColumn<int>("stopAtCall");
    QTest::addColumn<bool>("acrossFileSystems");
    QTest::newRow("after the first chunk") << 2 << false;
    QTest::newRow("after several chunks") << 6 << false;
    QTest::newRow("after the first block, other file system") << 3 << true;
    QTest::newRow("after several blocks, other file system") << 9 << true;
}

void tst_FileCopy::killedMidCopy()
{
    QFETCH(int, stopAtCall);
    QFETCH(bool, acrossFileSystems);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");
    const QByteArray source = acrossFileSystems ? other.path("source.bin") : dir.path("source.bin");
    const QByteArray target = dir.path("target.bin");
    {
        // 512 MiB, sparse, with a little data at both ends.
        const int fd = ::open(source.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const bool ok = ::ftruncate(fd, qint64(512) << 20) == 0 && ::pwrite(fd, "head", 4, 0) == 4
                     && ::pwrite(fd, "tail", 4, (qint64(512) << 20) - 4) == 4;
        ::close(fd);
        QVERIFY(ok);
    }
    const QByteArray old = patternBytes(5000, 21);
    QVERIFY(writeFile(target, old));

    int ready[2];
    QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::close(ready[0]);
        int calls = 0;
        (void)copiar_arquivo(q(source), q(target), [&] {
            if (++calls == stopAtCall) {
                (void)!::write(ready[1], "s", 1);
                while (true)
                    ::pause();
            }
            return false;
        });
        ::_exit(0); // finished without stopping: the parent sees the pipe close with no byte
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QCOMPARE(n, ssize_t(1));
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    QVERIFY(readFile(target) == old);
    QCOMPARE(folderEntries(dir.path()), expectedEntries(acrossFileSystems));
}

// A folder the user may not write to: the copy fails with the path and the reason, the old file
// stays as it was, nothing is added.
void tst_FileCopy::readOnlyFolder()
{
    Scratch dir;
    QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
    QVERIFY(makeFolder(dir.path("locked")));
    QVERIFY(writeFile(dir.path("source"), "new"));
    QVERIFY(writeFile(dir.path("locked/target"), "old and precious", 0666));
    QVERIFY(::chmod(dir.path("locked").constData(), 0555) == 0);

    QByteArray report;
    const int status = runInChild([&](int out) {
        if (!becomeNobody())
            return 3;
        const auto result = copiar_arquivo(q(dir.path("source")), q(dir.path("locked/target")));
        if (result)
            return 1;
        const QByteArray line = QByteArray::number(int(result.failure().kind)) + ' '
                              + QByteArray::number(result.failure().error) + '\n'
                              + result.failure().message().toUtf8();
        (void)!::write(out, line.constData(), size_t(line.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    const QByteArrayList lines = report.split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QByteArray::number(int(Failure::Kind::System)) + ' ' + QByteArray::number(EACCES));
    QVERIFY2(lines[1].startsWith(dir.path("locked/target") + ": "), lines[1]);
    QVERIFY2(lines[1].contains(strerror(EACCES)), lines[1]);
    QCOMPARE(readFile(dir.path("locked/target")), QByteArray("old and precious"));
    QCOMPARE(folderEntries(dir.path("locked")), QByteArrayList{"target"});
}

// Wrong kinds of file on either side, the same file on both sides, missing pieces: refused with
// the kind and path, nothing written, and never a hang.
void tst_FileCopy::refused_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("destination");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("blamesSource");

    const int system = int(Failure::Kind::System);
    const int notRegular = int(Failure::Kind::NotRegular);
    const int invalid = int(Failure::Kind::Invalid);
    QTest::newRow("destination is a folder") << QByteArray("destfolder") << QByteArray("src") << QByteArray("dst")
                                             << notRegular << 0 << false;
    QTest::newRow("destination is a FIFO") << QByteArray("destfifo") << QByteArray("src") << QByteArray("dst")
                                           << notRegular << 0 << false;
    QTest::newRow("source is a folder") << QByteArray("srcfolder") << QByteArray("srcdir") << QByteArray("dst")
                                        << notRegular << 0 << true;
    QTest::newRow("source is a FIFO") << QByteArray("srcfifo") << QByteArray("srcfifo") << QByteArray("dst")
                                      << notRegular << 0 << true;
    QTest::newRow("source is missing") << QByteArray() << QByteArray("absent") << QByteArray("dst")
                                       << system << ENOENT << true;
    QTest::newRow("destination folder is missing") << QByteArray() << QByteArray("src") << QByteArray("nodir/dst")
                                                   << system << ENOENT << false;
    QTest::newRow("source == destination") << QByteArray() << QByteArray("src") << QByteArray("src")
                                           << invalid << 0 << false;
    QTest::newRow("same file, spelt differently") << QByteArray() << QByteArray("src") << QByteArray("./sub/../src")
                                                  << invalid << 0 << false;
    QTest::newRow("destination is a hard link to the source") << QByteArray("hardlink") << QByteArray("src")
                                                              << QByteArray("hard") << invalid << 0 << false;
    QTest::newRow("destination is a link to the source") << QByteArray("symlink") << QByteArray("src")
                                                         << QByteArray("soft") << invalid << 0 << false;
}

void tst_FileCopy::refused()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, destination);
    QFETCH(int, kind);
    QFETCH(int, error);
    QFETCH(bool, blamesSource);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("sub")));
    QVERIFY(writeFile(dir.path("src"), "source content"));
    QVERIFY(writeFile(dir.path("dst"), "destination content"));
    if (setup == "destfolder") {
        QVERIFY(::unlink(dir.path("dst").constData()) == 0);
        QVERIFY(makeFolder(dir.path("dst")));
    } else if (setup == "destfifo") {
        QVERIFY(::unlink(dir.path("dst").constData()) == 0);
        QVERIFY(::mkfifo(dir.path("dst").constData(), 0644) == 0);
    } else if (setup == "srcfolder") {
        QVERIFY(makeFolder(dir.path("srcdir")));
    } else if (setup == "srcfifo") {
        QVERIFY(::mkfifo(dir.path("srcfifo").constData(), 0644) == 0);
    } else if (setup == "hardlink") {
        QVERIFY(::link(dir.path("src").constData(), dir.path("hard").constData()) == 0);
    } else if (setup == "symlink") {
        QVERIFY(::symlink("src", dir.path("soft").constData()) == 0);
    }
    const QByteArrayList before = folderEntries(dir.path());

    // In a child, so a copy that blocked on a FIFO fails the test instead of hanging it.
    QByteArray report;
    const int status = runInChild([&](int out) {
        ::alarm(20);
        const auto result = copiar_arquivo(q(dir.path(source)), q(dir.path(destination)));
        if (result)
            return 1;
        const QByteArray line = QByteArray::number(int(result.failure().kind)) + ' '
                              + QByteArray::number(result.failure().error) + ' '
                              + pathToNative(result.failure().path);
        (void)!::write(out, line.constData(), size_t(line.size()));
        return 0;
    }, &report);
    QCOMPARE(status, 0);
    QCOMPARE(report, QByteArray::number(kind) + ' ' + QByteArray::number(error) + ' '
                     + dir.path(blamesSource ? source : destination));
    QCOMPARE(readFile(dir.path("src")), QByteArray("source content"));
    if (setup.isEmpty() || setup.startsWith("src"))
        QCOMPARE(readFile(dir.path("dst")), QByteArray("destination content"));
    QCOMPARE(folderEntries(dir.path()), before);
}

// The source is locked by another holder (a writer with an exclusive lock, or a reader with a
// shared one; the copy wants it to itself): refused as Locked, nothing written.
void tst_FileCopy::sourceLocked_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("exclusive") << int(LOCK_EX);
    QTest::newRow("shared") << int(LOCK_SH);
}

void tst_FileCopy::sourceLocked()
{
    QFETCH(int, operation);
    Scratch dir;
    QVERIFY(writeFile(dir.path("src"), "source"));
    QVERIFY(writeFile(dir.path("dst"), "destination"));
    HeldLock lock(dir.path("src"), operation);
    QVERIFY(lock.held());

    const auto result = copiar_arquivo(q(dir.path("src")), q(dir.path("dst")));
    QVERIFY(!result.ok());
    QCOMPARE(result.failure().kind, Failure::Kind::Locked);
    QCOMPARE(result.failure().path, q(dir.path("src")));
    QCOMPARE(readFile(dir.path("dst")), QByteArray("destination"));
    QCOMPARE(folderEntries(dir.path()), QByteArrayList({"dst", "src"}));

    lock.release();
    const auto again = copiar_arquivo(q(dir.path("src")), q(dir.path("dst")));
    QVERIFY2(again.ok(), describe(again));
    QCOMPARE(readFile(dir.path("dst")), QByteArray("source"));
}

void tst_FileCopy::destinationLocked()
{
    Scratch dir;
    QVERIFY(writeFile(dir.path("src"), "source"));
    QVERIFY(writeFile(dir.path("dst"), "destination"));
    HeldLock lock(dir.path("dst"), LOCK_EX);
    QVERIFY(lock.held());

    const auto result = copiar_arquivo(q(dir.path("src")), q(dir.path("dst")));
    QVERIFY(!result.ok());
    QCOMPARE(result.failure().kind, Failure::Kind::Locked);
    QCOMPARE(result.failure().path, q(dir.path("dst")));
    QCOMPARE(readFile(dir.path("dst")), QByteArray("destination"));
    QCOMPARE(folderEntries(dir.path()), QByteArrayList({"dst", "src"}));
}

void tst_FileCopy::cancelled()
{
    Scratch dir;
    QVERIFY(writeFile(dir.path("src"), patternBytes(3 * qint64(kBlockBytes), 4)));
    QVERIFY(writeFile(dir.path("dst"), "destination"));
    int calls = 0;
    const auto result = copiar_arquivo(q(dir.path("src")), q(dir.path("dst")), [&] { return ++calls == 2; });
    QVERIFY(!result.ok());
    QCOMPARE(result.failure().kind, Failure::Kind::Cancelled);
    QCOMPARE(readFile(dir.path("dst")), QByteArray("destination"));
    QCOMPARE(folderEntries(dir.path()), QByteArrayList({"dst", "src"}));
}

QTEST_GUILESS_MAIN(tst_FileCopy)
#include "tst_filecopy.moc"
