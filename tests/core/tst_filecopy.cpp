// The fail-safe copy: exact content at every size, holes kept, permission bits never wider than
// the source's, nothing ever written through a symbolic link, and whatever goes wrong (file size
// limit, a kill, a read-only folder or file, locks, wrong kinds of file) the old destination stays
// byte-identical and no temporary file is left behind, or one a later copy removes.

#include "FileTestSupport.h"

#include "core/FileCopy.h"
#include "core/PathBeneath.h"
#include "core/PathCodec.h"
#include "core/TreeRoot.h"

#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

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

// "kind error path" of a failure, "ok" for a success: one line a child can send back.
QByteArray outcome(const Expected<void>& result)
{
    if (result)
        return "ok";
    return QByteArray::number(int(result.failure().kind)) + ' ' + QByteArray::number(result.failure().error)
         + ' ' + pathToNative(result.failure().path);
}

// Sets an environment variable the copy reads for as long as it lives (when `on`).
class CopySwitch
{
public:
    CopySwitch(const char* variable, bool on)
        : m_variable(on ? variable : nullptr)
    {
        if (m_variable)
            qputenv(m_variable, "1");
    }
    ~CopySwitch()
    {
        if (m_variable)
            qunsetenv(m_variable);
    }
    CopySwitch(const CopySwitch&) = delete;
    CopySwitch& operator=(const CopySwitch&) = delete;

private:
    const char* m_variable;
};

// The copy uses a named temporary file, as on file systems without unnamed ones.
struct NamedTemporaries : CopySwitch
{
    explicit NamedTemporaries(bool on = true)
        : CopySwitch("CONCORDIX_COPY_NAMED_TEMPORARY", on)
    {
    }
};

QByteArrayList temporariesIn(const QByteArray& folder)
{
    QByteArrayList out;
    for (const QByteArray& name : folderEntries(folder))
        if (name.contains(".concordix-"))
            out << name;
    return out;
}

// The copy behaves as on a file system without extended attributes: no mark can be written or
// read.
struct NoTemporaryMarks : CopySwitch
{
    explicit NoTemporaryMarks(bool on = true)
        : CopySwitch("CONCORDIX_COPY_NO_TEMPORARY_MARK", on)
    {
    }
};

// The value of a mark in the form the copy wrote before marks were bound to their file: a run id
// alone. It proves nothing.
const QByteArray kRunIdAlone = "0123456789abcdef0123456789abcdef";

// Sets on `path` a mark of the kind `mark` names: "" none, "bound" the copy's own mark for that
// file, "run id alone", "bound to another file", "cp -a of a marked file" (the file at `path` is
// replaced by such a copy), or any other text as the attribute's value.
bool applyMark(const QByteArray& path, const QByteArray& mark)
{
    if (mark.isEmpty())
        return true;
    if (mark == "bound")
        return markAsCopyTemporary(path);
    if (mark == "run id alone")
        return setCopyMark(path, kRunIdAlone);
    if (mark == "bound to another file") {
        const QByteArray other = path + ".other";
        const QByteArray value = writeFile(other, "x") ? copyMarkFor(other) : QByteArray();
        return ::unlink(other.constData()) == 0 && setCopyMark(path, value);
    }
    if (mark == "cp -a of a marked file") {
        const QByteArray original = path + ".original";
        return ::rename(path.constData(), original.constData()) == 0 && markAsCopyTemporary(original)
            && QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QString::fromUtf8(original),
                                                        QString::fromUtf8(path)}) == 0
            && attributeNames(path).contains("user.concordix.temporary")
            && ::unlink(original.constData()) == 0;
    }
    return setCopyMark(path, mark);
}

// Rounds of a race: at least 200, fewer only when 30 s pass first.
bool moreRounds(int done, const QElapsedTimer& clock)
{
    return done < 200 && clock.elapsed() < 30000;
}

// The names and content of every file beneath `folder`, one line each, in order.
QByteArray treeDigest(const QByteArray& folder)
{
    QProcess p;
    p.setWorkingDirectory(QString::fromUtf8(folder));
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                   QStringLiteral("find . -print0 | LC_ALL=C sort -z | xargs -0 ls -ld --time-style=+ ; "
                                                  "find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum")});
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

// A file of `size` bytes holding `pieces` 4 KiB pieces of data spread evenly, holes between.
bool makeSparse(const QByteArray& path, qint64 size, int pieces)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    for (int i = 0; ok && i < pieces; ++i) {
        const qint64 at = pieces == 1 ? 0 : (size - 4096) / (pieces - 1) * i / 4096 * 4096;
        const QByteArray piece = patternBytes(4096, quint32(i + 1));
        ok = ::pwrite(fd, piece.constData(), 4096, at) == 4096;
    }
    return ::close(fd) == 0 && ok;
}

qint64 allocatedBytes(const QByteArray& path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

// cmp(1) as the oracle for byte equality of large files.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), QString::fromUtf8(a),
                                                     QString::fromUtf8(b)}) == 0;
}

} // namespace

class tst_FileCopy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void copiesExactly_data();
    void copiesExactly();
    void permissionBits_data();
    void permissionBits();
    void ownerWhenRoot_data();
    void ownerWhenRoot();
    void readOnlyDestination_data();
    void readOnlyDestination();
    void unusualPaths_data();
    void unusualPaths();
    void neverWritesThroughLinks_data();
    void neverWritesThroughLinks();
    void walkBeneath_data();
    void walkBeneath();
    void folderSwappedForLinkMeanwhile();
    void sparseStaysSparse_data();
    void sparseStaysSparse();
    void linksCopiedAsLinks_data();
    void linksCopiedAsLinks();
    void treeRootSwappedMeanwhile_data();
    void treeRootSwappedMeanwhile();
    void sourceFolderSwappedMeanwhile();
    void deadTemporaryRemoved_data();
    void deadTemporaryRemoved();
    void deadTemporaryCopiedElsewhere();
    void othersTemporariesStay_data();
    void othersTemporariesStay();
    void temporaryNamedSourceStays_data();
    void temporaryNamedSourceStays();
    void deadTemporaryBesideSourceName_data();
    void deadTemporaryBesideSourceName();
    void sourceLinks_data();
    void sourceLinks();
    void sourceFileSwappedForLinkMeanwhile();
    void destinationFolderExchangedMeanwhile_data();
    void destinationFolderExchangedMeanwhile();
    void killedAtRandomMoments_data();
    void killedAtRandomMoments();
    void withoutProc();
    void temporaryNames_data();
    void temporaryNames();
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
    QTest::addColumn<bool>("named"); // a named temporary, as on file systems without unnamed files

    const qint64 block = qint64(kBlockBytes);
    const std::pair<const char*, qint64> sizes[] = {
        {"0", 0}, {"1", 1}, {"1023", 1023}, {"1024", 1024}, {"1025", 1025},
        {"block - 1", block - 1}, {"block", block}, {"block + 1", block + 1},
        {"8 MiB + 1", (qint64(8) << 20) + 1}, {"3 blocks + 7", 3 * block + 7},
    };
    for (bool named : {false, true}) {
        for (bool across : {false, true}) {
            for (const auto& [name, size] : sizes) {
                for (const char* dest : {"none", "longer", "shorter"}) {
                    if (size == 0 && qstrcmp(dest, "shorter") == 0)
                        continue;
                    QTest::addRow("%s, destination %s%s%s", name, dest, across ? ", other file system" : "",
                                  named ? ", named temporary" : "")
                        << size << QByteArray(dest) << across << named;
                }
            }
        }
    }
}

void tst_FileCopy::copiesExactly()
{
    QFETCH(qint64, size);
    QFETCH(QByteArray, destination);
    QFETCH(bool, acrossFileSystems);
    QFETCH(bool, named);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");
    NamedTemporaries forced(named);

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

// A copy is never readable by more people than its source: over an existing file the bits are
// that file's restricted to the source's; a new file gets the source's bits less the umask.
void tst_FileCopy::permissionBits_data()
{
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("destinationMode"); // -1: no destination yet
    QTest::addColumn<int>("expected");
    QTest::newRow("secret source over a world-readable file") << 0600 << 0644 << 0600;
    QTest::newRow("group-readable source over a world-readable file") << 0640 << 0644 << 0640;
    QTest::newRow("wider source keeps the destination's bits") << 0644 << 0640 << 0640;
    QTest::newRow("executable destination, plain source") << 0644 << 0755 << 0644;
    QTest::newRow("executable both") << 0755 << 0755 << 0755;
    QTest::newRow("0666 both (beyond the umask)") << 0666 << 0666 << 0666;
    // Root may write any file: a read-only destination is replaced when root copies.
    if (::geteuid() == 0)
        QTest::newRow("read-only destination, root copies") << 0644 << 0444 << 0444;
    QTest::newRow("new file, secret source") << 0600 << -1 << 0600;
    QTest::newRow("new file, world-readable source") << 0644 << -1 << 0644;
    QTest::newRow("new file, 0666 source less the umask") << 0666 << -1 << 0644;
    QTest::newRow("new file, executable source") << 0755 << -1 << 0755;
}

void tst_FileCopy::permissionBits()
{
    QFETCH(int, sourceMode);
    QFETCH(int, destinationMode);
    QFETCH(int, expected);
    QCOMPARE(m_umask, mode_t(022));
    for (bool named : {false, true}) {
        NamedTemporaries forced(named);
        Scratch dir;
        const QByteArray source = dir.path("source");
        const QByteArray target = dir.path("target");
        QVERIFY(writeFile(source, "new content"));
        QVERIFY(::chmod(source.constData(), mode_t(sourceMode)) == 0);
        if (destinationMode >= 0) {
            QVERIFY(writeFile(target, "old"));
            QVERIFY(::chmod(target.constData(), mode_t(destinationMode)) == 0);
        }

        const auto result = copiar_arquivo(q(source), q(target));
        QVERIFY2(result.ok(), describe(result));
        QCOMPARE(readFile(target), QByteArray("new content"));
        struct stat st {};
        QVERIFY(::stat(target.constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), expected);
        QCOMPARE(folderEntries(dir.path()), QByteArrayList({"source", "target"}));
    }
}

// Run as root, a copy belongs to the source's owner and group, whoever owned the file it replaces:
// never to that file's owner (who would get content they had no right to read), never to root.
// The bits follow the usual rules. A link copied as a link belongs to the source link's owner.
void tst_FileCopy::ownerWhenRoot_data()
{
    QTest::addColumn<int>("sourceOwner");
    QTest::addColumn<int>("destinationOwner"); // -1: no destination yet
    QTest::addColumn<bool>("link");           // the source is a dangling link, copied as a link
    QTest::addColumn<int>("expectedMode");
    constexpr int nobody = 65534;
    constexpr int third = 54321;
    QTest::newRow("nobody's file over a third user's") << nobody << third << false << 0640;
    QTest::newRow("nobody's file, new") << nobody << -1 << false << 0644;
    QTest::newRow("root's file over nobody's") << 0 << nobody << false << 0640;
    QTest::newRow("nobody's link over a third user's file") << nobody << third << true << 0;
    QTest::newRow("nobody's link, new") << nobody << -1 << true << 0;
}

void tst_FileCopy::ownerWhenRoot()
{
    QFETCH(int, sourceOwner);
    QFETCH(int, destinationOwner);
    QFETCH(bool, link);
    QFETCH(int, expectedMode);
    if (::geteuid() != 0)
        QSKIP("needs root to give a file away");
    for (bool named : {false, true}) {
        NamedTemporaries forced(named);
        Scratch dir;
        QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")));
        const QByteArray source = dir.path("s/f");
        const QByteArray target = dir.path("d/f");
        if (link)
            QVERIFY(::symlink("nowhere", source.constData()) == 0);
        else
            QVERIFY(writeFile(source, "new content", 0644));
        QVERIFY(::lchown(source.constData(), uid_t(sourceOwner), gid_t(sourceOwner)) == 0);
        if (destinationOwner >= 0) {
            QVERIFY(writeFile(target, "old", 0640));
            QVERIFY(::chown(target.constData(), uid_t(destinationOwner), gid_t(destinationOwner)) == 0);
        }
        auto sourceRoot = TreeRoot::open(q(dir.path("s")));
        auto destinationRoot = TreeRoot::open(q(dir.path("d")));
        QVERIFY(sourceRoot && destinationRoot);

        const auto result = copyBeneath(**sourceRoot, **destinationRoot, QStringLiteral("f"));
        QVERIFY2(result.ok(), describe(result));
        struct stat st {};
        QVERIFY(::lstat(target.constData(), &st) == 0);
        QCOMPARE(S_ISLNK(st.st_mode), link);
        QCOMPARE(st.st_uid, uid_t(sourceOwner));
        QCOMPARE(st.st_gid, gid_t(sourceOwner));
        if (!link) {
            QCOMPARE(readFile(target), QByteArray("new content"));
            QCOMPARE(int(st.st_mode & 07777), expectedMode);
            QCOMPARE(attributeNames(target), QByteArrayList());
        }
        QCOMPARE(folderEntries(dir.path("d")), QByteArrayList{"f"});
    }
}

// A destination the user may not write is left as it was and the copy fails with the reason,
// also where the folder would let the rename replace it.
void tst_FileCopy::readOnlyDestination_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedByUser");
    QTest::newRow("0444, the user's own") << 0444 << true;
    QTest::newRow("0644, another user's") << 0644 << false;
    QTest::newRow("0400, the user's own") << 0400 << true;
}

void tst_FileCopy::readOnlyDestination()
{
    QFETCH(int, mode);
    QFETCH(bool, ownedByUser);
    if (::geteuid() != 0)
        QSKIP("needs root to set up files of two users");
    for (bool named : {false, true}) {
        NamedTemporaries forced(named);
        Scratch dir;
        QVERIFY(::chmod(dir.path().constData(), 0755) == 0);
        QVERIFY(makeFolder(dir.path("d"), 0755));
        QVERIFY(::chown(dir.path("d").constData(), 65534, 65534) == 0);
        QVERIFY(writeFile(dir.path("source"), "new", 0644));
        QVERIFY(writeFile(dir.path("d/target"), "old and read-only"));
        QVERIFY(::chmod(dir.path("d/target").constData(), mode_t(mode)) == 0);
        if (ownedByUser)
            QVERIFY(::chown(dir.path("d/target").constData(), 65534, 65534) == 0);

        QByteArray report;
        const int status = runInChild([&](int out) {
            if (!becomeNobody())
                return 3;
            const QByteArray line = outcome(copiar_arquivo(q(dir.path("source")), q(dir.path("d/target"))));
            (void)!::write(out, line.constData(), size_t(line.size()));
            return 0;
        }, &report);
        QCOMPARE(status, 0);
        QCOMPARE(report, QByteArray::number(int(Failure::Kind::System)) + ' ' + QByteArray::number(EACCES)
                         + ' ' + dir.path("d/target"));
        QCOMPARE(readFile(dir.path("d/target")), QByteArray("old and read-only"));
        struct stat st {};
        QVERIFY(::stat(dir.path("d/target").constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(folderEntries(dir.path("d")), QByteArrayList{"target"});
    }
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

// Nothing is written through a symbolic link: neither a link in place of the file (whatever it
// points to) nor a linked folder on the way beneath the destination folder. The destination
// folder itself may be named through a link.
void tst_FileCopy::neverWritesThroughLinks_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<int>("kind"); // -1: the copy succeeds
    QTest::addColumn<int>("error");

    const int invalid = int(Failure::Kind::Invalid);
    const int system = int(Failure::Kind::System);
    QTest::newRow("file is a link to a file outside") << QByteArray("f->../out/victim") << QByteArray("f") << invalid << 0;
    QTest::newRow("file is a link to a file inside") << QByteArray("f->a/real") << QByteArray("f") << invalid << 0;
    QTest::newRow("file is a dangling link") << QByteArray("f->../out/none") << QByteArray("f") << invalid << 0;
    QTest::newRow("file in a folder is a link outside") << QByteArray("a/f->../../out/victim") << QByteArray("a/f")
                                                        << invalid << 0;
    QTest::newRow("folder on the way is a link outside") << QByteArray("sub->../outside") << QByteArray("sub/f")
                                                         << system << ELOOP;
    QTest::newRow("deeper folder is a link outside") << QByteArray("a/b->../../outside") << QByteArray("a/b/f")
                                                     << system << ELOOP;
    QTest::newRow("folder on the way is a link inside") << QByteArray("alias->a") << QByteArray("alias/real")
                                                        << system << ELOOP;
    QTest::newRow("\"..\" on the way") << QByteArray() << QByteArray("a/../../out/victim") << invalid << 0;
    QTest::newRow("root named through a link") << QByteArray("root->d") << QByteArray("a/real") << -1 << 0;
}

void tst_FileCopy::neverWritesThroughLinks()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, relative);
    QFETCH(int, kind);
    QFETCH(int, error);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("d")) && makeFolder(dir.path("d/a")) && makeFolder(dir.path("out"))
            && makeFolder(dir.path("outside")));
    QVERIFY(writeFile(dir.path("source"), "new content"));
    QVERIFY(writeFile(dir.path("out/victim"), "precious"));
    QVERIFY(writeFile(dir.path("outside/f"), "precious"));
    QVERIFY(writeFile(dir.path("d/a/real"), "inside"));
    QByteArray root = dir.path("d");
    QByteArray linkPath;
    QByteArray linkTarget;
    if (const qsizetype arrow = setup.indexOf("->"); arrow > 0) {
        linkTarget = setup.mid(arrow + 2);
        if (setup.startsWith("root")) {
            linkPath = dir.path("root");
            root = linkPath;
        } else {
            linkPath = dir.path("d/" + setup.left(arrow));
        }
        QVERIFY(::symlink(linkTarget.constData(), linkPath.constData()) == 0);
    }

    for (bool named : {false, true}) {
        NamedTemporaries forced(named);
        const auto result = copyBeneath(q(dir.path("source")), q(root), q(relative));
        if (kind < 0) {
            QVERIFY2(result.ok(), describe(result));
            QCOMPARE(readFile(root + '/' + relative), QByteArray("new content"));
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(int(result.failure().kind), kind);
            QCOMPARE(result.failure().error, error);
            QCOMPARE(result.failure().path, q(root + '/' + relative));
            QCOMPARE(readFile(dir.path("d/a/real")), QByteArray("inside"));
        }
        // The copy for callers that know no destination folder guards the file itself.
        if (kind == int(Failure::Kind::Invalid) && !relative.contains("..")) {
            const auto legacy = copiar_arquivo(q(dir.path("source")), q(root + '/' + relative));
            QVERIFY(!legacy.ok());
            QCOMPARE(legacy.failure().kind, Failure::Kind::Invalid);
        }
        QCOMPARE(readFile(dir.path("out/victim")), QByteArray("precious"));
        QCOMPARE(readFile(dir.path("outside/f")), QByteArray("precious"));
        QCOMPARE(folderEntries(dir.path("out")), QByteArrayList{"victim"});
        QCOMPARE(folderEntries(dir.path("outside")), QByteArrayList{"f"});
        if (!linkPath.isEmpty()) {
            char text[256] = {};
            QCOMPARE(::readlink(linkPath.constData(), text, sizeof text - 1), ssize_t(linkTarget.size()));
            QCOMPARE(QByteArray(text), linkTarget);
        }
        QCOMPARE(temporariesIn(dir.path("d")), QByteArrayList());
        QCOMPARE(temporariesIn(dir.path("d/a")), QByteArrayList());
    }
}

// The walk beneath a folder, both ways it can go: by openat2 and folder by folder.
void tst_FileCopy::walkBeneath_data()
{
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<QByteArray>("expected"); // the folder reached, relative to the root; errno name else
    QTest::addColumn<int>("error");
    QByteArray deep;
    for (int i = 0; i < 20; ++i)
        deep += QByteArray(240, char('a' + i)) + '/';
    deep.chop(1);
    QTest::newRow("real folders") << QByteArray("a/b") << QByteArray("a/b") << 0;
    QTest::newRow("the root itself") << QByteArray("") << QByteArray("") << 0;
    QTest::newRow("empty names and \".\"") << QByteArray("./a//b/.") << QByteArray("a/b") << 0;
    QTest::newRow("last folder is a link") << QByteArray("a/l") << QByteArray() << ELOOP;
    QTest::newRow("first folder is a link") << QByteArray("la/b") << QByteArray() << ELOOP;
    QTest::newRow("dangling link") << QByteArray("a/dangling") << QByteArray() << ELOOP;
    QTest::newRow("a file on the way") << QByteArray("a/file/b") << QByteArray() << ENOTDIR;
    QTest::newRow("missing folder") << QByteArray("a/none") << QByteArray() << ENOENT;
    QTest::newRow("\"..\" inside") << QByteArray("a/../a") << QByteArray() << EXDEV;
    QTest::newRow("beyond PATH_MAX") << deep << deep << 0;
    QTest::newRow("beyond PATH_MAX, link at the end") << deep + "/l" << QByteArray() << ELOOP;
}

void tst_FileCopy::walkBeneath()
{
    QFETCH(QByteArray, relative);
    QFETCH(QByteArray, expected);
    QFETCH(int, error);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("a")) && makeFolder(dir.path("a/b")));
    QVERIFY(writeFile(dir.path("a/file"), "x"));
    QVERIFY(::symlink("b", dir.path("a/l").constData()) == 0);
    QVERIFY(::symlink("a", dir.path("la").constData()) == 0);
    QVERIFY(::symlink("nowhere", dir.path("a/dangling").constData()) == 0);
    if (relative.size() > 4096) {
        QByteArray at = dir.path();
        for (const QByteArray& part : relative.split('/')) {
            if (part == "l")
                break;
            at += '/' + part;
            QVERIFY(makeFolder(at));
        }
        QVERIFY(::symlinkat("..", openDeep(at, O_PATH | O_DIRECTORY), "l") == 0);
    }
    const int root = ::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(root >= 0);
    for (BeneathWalk walk : {BeneathWalk::Auto, BeneathWalk::FolderByFolder}) {
        errno = 0;
        const UniqueFd fd = openFolderBeneath(root, relative, walk);
        const int err = errno;
        if (error) {
            QVERIFY(!fd);
            QCOMPARE(err, error);
            continue;
        }
        QVERIFY2(bool(fd), strerror(err));
        struct stat got {};
        struct stat want {};
        QVERIFY(::fstat(fd.get(), &got) == 0);
        const int wantFd = openDeep(expected.isEmpty() ? dir.path() : dir.path(expected), O_PATH | O_DIRECTORY);
        QVERIFY(wantFd >= 0 && ::fstat(wantFd, &want) == 0);
        ::close(wantFd);
        QCOMPARE(got.st_ino, want.st_ino);
        // Usable for what the copy does with it.
        QVERIFY(::faccessat(fd.get(), ".", R_OK, 0) == 0);
    }
    ::close(root);
}

// A folder on the way swapped for a link to a folder outside while copies run, again and again:
// every copy either lands in the real folder or is refused (a link on the way, or the folder found
// moved just before the rename), and nothing outside changes.
void tst_FileCopy::folderSwappedForLinkMeanwhile()
{
    Scratch dir;
    QVERIFY(makeFolder(dir.path("d")) && makeFolder(dir.path("d/sub")) && makeFolder(dir.path("outside")));
    QVERIFY(writeFile(dir.path("source"), "new content"));
    QVERIFY(writeFile(dir.path("d/sub/f"), "old"));
    QVERIFY(writeFile(dir.path("outside/f"), "precious"));
    QVERIFY(::symlink("../outside", dir.path("d/swap").constData()) == 0);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray a = dir.path("d/sub");
        const QByteArray b = dir.path("d/swap");
        while (!done.load()) {
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    int copied = 0;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        const auto result = copyBeneath(q(dir.path("source")), q(dir.path("d")), QStringLiteral("sub/f"));
        if (result)
            ++copied;
        else if (result.failure().error == ELOOP
                 || result.failure().reason.contains(QLatin1String("moved or replaced")))
            ++refused;
        else
            break;
    }
    done = true;
    swapper.join();
    QVERIFY(swaps.load() > 0);
    QCOMPARE(copied + refused, 400);
    QCOMPARE(readFile(dir.path("outside/f")), QByteArray("precious"));
    QCOMPARE(folderEntries(dir.path("outside")), QByteArrayList{"f"});
}

// The copy of a sparse file is sparse too, and byte-identical.
void tst_FileCopy::sparseStaysSparse_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<bool>("acrossFileSystems");
    QTest::addColumn<bool>("named");
    const qint64 mib = qint64(1) << 20;
    QTest::newRow("1 GiB, data at both ends") << 1024 * mib << 2 << false << false;
    QTest::newRow("1 GiB, data at both ends, named temporary") << 1024 * mib << 2 << false << true;
    QTest::newRow("256 MiB, 100 pieces") << 256 * mib << 100 << false << false;
    QTest::newRow("256 MiB, nothing but a hole") << 256 * mib << 0 << false << false;
    QTest::newRow("512 MiB, data at the start, hole to the end") << 512 * mib << 1 << false << false;
    QTest::newRow("512 MiB, data at both ends, other file system") << 512 * mib << 2 << true << false;
}

void tst_FileCopy::sparseStaysSparse()
{
    QFETCH(qint64, size);
    QFETCH(int, pieces);
    QFETCH(bool, acrossFileSystems);
    QFETCH(bool, named);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");
    NamedTemporaries forced(named);
    const QByteArray source = acrossFileSystems ? other.path("sparse") : dir.path("sparse");
    const QByteArray target = dir.path("target");
    QVERIFY(makeSparse(source, size, pieces));
    if (allocatedBytes(source) > qint64(pieces + 16) * 4096)
        QSKIP("this file system does not keep holes");
    QVERIFY(writeFile(target, patternBytes(100000, 9)));

    const auto result = copiar_arquivo(q(source), q(target));
    QVERIFY2(result.ok(), describe(result));
    struct stat st {};
    QVERIFY(::stat(target.constData(), &st) == 0);
    QCOMPARE(qint64(st.st_size), size);
    QVERIFY2(allocatedBytes(target) <= allocatedBytes(source) + 64 * 1024,
             QByteArray::number(allocatedBytes(target)) + " bytes allocated for "
             + QByteArray::number(allocatedBytes(source)));
    QVERIFY(sameBytes(source, target));
    QCOMPARE(temporariesIn(dir.path()), QByteArrayList());
}

// A source link that cannot be followed (it leads nowhere, or round in a loop) is copied as a
// link with the same target text; whatever stood at the destination is replaced as an entry,
// never written through.
void tst_FileCopy::linksCopiedAsLinks_data()
{
    QTest::addColumn<QByteArray>("sourceTarget");
    QTest::addColumn<QByteArray>("destination"); // what stands at d/l before
    QTest::addColumn<bool>("replaced");
    for (const char* source : {"nowhere", "l"}) {
        const char* what = qstrcmp(source, "l") == 0 ? "loop" : "dangling";
        QTest::addRow("%s, no destination", what) << QByteArray(source) << QByteArray("none") << true;
        QTest::addRow("%s, over a file", what) << QByteArray(source) << QByteArray("file") << true;
        QTest::addRow("%s, over a link elsewhere", what) << QByteArray(source) << QByteArray("link:../out/victim") << true;
        QTest::addRow("%s, over the same link", what) << QByteArray(source) << QByteArray(QByteArray("link:") + source)
                                                      << true;
        QTest::addRow("%s, over a folder", what) << QByteArray(source) << QByteArray("folder") << false;
    }
}

void tst_FileCopy::linksCopiedAsLinks()
{
    QFETCH(QByteArray, sourceTarget);
    QFETCH(QByteArray, destination);
    QFETCH(bool, replaced);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")) && makeFolder(dir.path("out")));
    QVERIFY(writeFile(dir.path("out/victim"), "precious"));
    QVERIFY(::symlink(sourceTarget.constData(), dir.path("s/l").constData()) == 0);
    const QByteArray dest = dir.path("d/l");
    if (destination == "file")
        QVERIFY(writeFile(dest, "old"));
    else if (destination == "folder")
        QVERIFY(makeFolder(dest));
    else if (destination.startsWith("link:"))
        QVERIFY(::symlink(destination.mid(5).constData(), dest.constData()) == 0);

    const auto result = copyBeneath(q(dir.path("s/l")), q(dir.path("d")), QStringLiteral("l"));
    struct stat st {};
    QVERIFY(::lstat(dest.constData(), &st) == 0);
    if (replaced) {
        QVERIFY2(result.ok(), describe(result));
        QVERIFY(S_ISLNK(st.st_mode));
        char text[256] = {};
        QVERIFY(::readlink(dest.constData(), text, sizeof text - 1) > 0);
        QCOMPARE(QByteArray(text), sourceTarget);
    } else {
        QVERIFY(!result.ok());
        QCOMPARE(result.failure().kind, Failure::Kind::NotRegular);
        QCOMPARE(result.failure().path, q(dest));
        QVERIFY(S_ISDIR(st.st_mode));
    }
    QCOMPARE(readFile(dir.path("out/victim")), QByteArray("precious"));
    QCOMPARE(folderEntries(dir.path("d")), QByteArrayList{"l"});
    // The source is read, never changed.
    char text[256] = {};
    QVERIFY(::readlink(dir.path("s/l").constData(), text, sizeof text - 1) > 0);
    QCOMPARE(QByteArray(text), sourceTarget);
    // copyLink directly: the same, and a second time nothing to do.
    const auto again = copyLink(q(dir.path("s/l")), q(dir.path("d")), QStringLiteral("l"));
    QCOMPARE(again.ok(), replaced);
    // A file, not a link, is refused as a link source.
    QVERIFY(writeFile(dir.path("s/plain"), "x"));
    const auto notLink = copyLink(q(dir.path("s/plain")), q(dir.path("d")), QStringLiteral("plain"));
    QVERIFY(!notLink.ok());
    QCOMPARE(notLink.failure().path, q(dir.path("s/plain")));
}

// Where the temporary has a name (file systems without unnamed files), a writer that dies leaves
// it behind; the next copy into that folder removes it, but never the temporary of a writer that
// still lives. Its name, bound to its folder, proves it ours also where no mark can be kept.
void tst_FileCopy::deadTemporaryRemoved_data()
{
    QTest::addColumn<bool>("marks");
    QTest::newRow("marked: removed once its writer died") << true;
    QTest::newRow("file system without marks: its name proves it, removed once its writer died") << false;
}

void tst_FileCopy::deadTemporaryRemoved()
{
    QFETCH(bool, marks);
    Scratch dir;
    NamedTemporaries forced;
    NoTemporaryMarks unmarked(!marks);
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")));
    QVERIFY(makeSparse(dir.path("s/big"), qint64(512) << 20, 64));
    QVERIFY(writeFile(dir.path("d/big"), "old big"));
    QVERIFY(writeFile(dir.path("s/other"), "other new"));
    QVERIFY(writeFile(dir.path("d/other"), "other old"));
    QVERIFY(writeFile(dir.path("d/.foreign.tmp"), "the user's"));

    int ready[2];
    QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    // A failed check must not leave the writer paused for ever.
    auto reap = qScopeGuard([writer] {
        if (writer > 0 && ::kill(writer, SIGKILL) == 0)
            ::waitpid(writer, nullptr, 0);
    });
    if (writer == 0) {
        ::close(ready[0]);
        int calls = 0;
        (void)copyBeneath(q(dir.path("s/big")), q(dir.path("d")), QStringLiteral("big"), [&] {
            if (++calls == 5) {
                (void)!::write(ready[1], "s", 1);
                while (true)
                    ::pause();
            }
            return false;
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    QCOMPARE(n, ssize_t(1));
    const QByteArrayList held = temporariesIn(dir.path("d"));
    QCOMPARE(held.size(), 1);
    // A listing of extras leaves it out only where it can be proven ours.
    const UniqueFd folder(::open(dir.path("d").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(isOwnCopyTemporary(folder.get(), held.first()));

    // Each later copy in a process of its own, as a later run is.
    const auto copyOther = [&] {
        return runInChild([&](int out) {
            const QByteArray line = outcome(copyBeneath(q(dir.path("s/other")), q(dir.path("d")),
                                                        QStringLiteral("other")));
            (void)!::write(out, line.constData(), size_t(line.size()));
            return 0;
        });
    };
    // The writer lives: its temporary stays.
    QCOMPARE(copyOther(), 0);
    QCOMPARE(readFile(dir.path("d/other")), QByteArray("other new"));
    QCOMPARE(temporariesIn(dir.path("d")), held);

    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    reap.dismiss();
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QCOMPARE(temporariesIn(dir.path("d")), held);

    QVERIFY(writeFile(dir.path("d/other"), "other old"));
    QCOMPARE(copyOther(), 0);
    QCOMPARE(readFile(dir.path("d/other")), QByteArray("other new"));
    QCOMPARE(temporariesIn(dir.path("d")), QByteArrayList());
    QCOMPARE(readFile(dir.path("d/big")), QByteArray("old big"));
    QCOMPARE(folderEntries(dir.path("d")), QByteArrayList({".foreign.tmp", "big", "other"}));
}

// A dead writer's temporary copied elsewhere under the same name by a tool that keeps extended
// attributes is a new file in another folder: neither its name nor its mark proves it ours
// there, and a copy into that folder leaves it. In its own folder it is still removed.
void tst_FileCopy::deadTemporaryCopiedElsewhere()
{
    Scratch dir;
    NamedTemporaries forced;
    QVERIFY(makeFolder(dir.path("x")) && makeFolder(dir.path("d")));
    QVERIFY(makeSparse(dir.path("big"), qint64(512) << 20, 64));
    QVERIFY(writeFile(dir.path("small"), "small"));
    int ready[2];
    QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
    const pid_t writer = ::fork();
    QVERIFY(writer >= 0);
    if (writer == 0) {
        ::close(ready[0]);
        int calls = 0;
        (void)copyBeneath(q(dir.path("big")), q(dir.path("x")), QStringLiteral("big"), [&] {
            if (++calls == 3) {
                (void)!::write(ready[1], "s", 1);
                while (true)
                    ::pause();
            }
            return false;
        });
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    QCOMPARE(n, ssize_t(1));
    const QByteArrayList left = temporariesIn(dir.path("x"));
    QCOMPARE(left.size(), 1);
    const QByteArray name = left.first();
    QVERIFY(isOwnCopyTemporary(q(dir.path("x/" + name))));
    QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QString::fromUtf8(dir.path("x/" + name)),
                                                     QString::fromUtf8(dir.path("d/" + name))}), 0);
    QVERIFY(attributeNames(dir.path("d/" + name)).contains("user.concordix.temporary"));
    QVERIFY(!isOwnCopyTemporary(q(dir.path("d/" + name))));

    const auto copySmallInto = [&](const QByteArray& folder) {
        return runInChild([&](int) {
            return copyBeneath(q(dir.path("small")), q(dir.path(folder)), QStringLiteral("small")).ok() ? 0 : 1;
        });
    };
    QCOMPARE(copySmallInto("d"), 0);
    QCOMPARE(folderEntries(dir.path("d")), QByteArrayList({name, "small"}));
    QCOMPARE(copySmallInto("x"), 0);
    QCOMPARE(folderEntries(dir.path("x")), QByteArrayList{"small"});
}

// Entries named as the copy names its temporaries that it cannot prove its own: a copy into their
// folder leaves every one of them as it is, and listings of extras keep them.
void tst_FileCopy::othersTemporariesStay_data()
{
    QTest::addColumn<QByteArray>("kind"); // file, link, dangling, folder, fifo
    QTest::addColumn<QByteArray>("mark"); // as applyMark takes it
    QTest::addColumn<bool>("old");
    QTest::addColumn<bool>("marksUnavailable");
    QTest::addColumn<bool>("ours");
    QTest::newRow("a user's file") << QByteArray("file") << QByteArray() << false << false << false;
    QTest::newRow("a user's file, old") << QByteArray("file") << QByteArray() << true << false << false;
    QTest::newRow("a link to a file, old") << QByteArray("link") << QByteArray() << true << false << false;
    QTest::newRow("a link to a file carrying our mark") << QByteArray("link") << QByteArray("bound") << true << false << false;
    QTest::newRow("a dangling link") << QByteArray("dangling") << QByteArray() << false << false << false;
    QTest::newRow("a folder") << QByteArray("folder") << QByteArray() << true << false << false;
    QTest::newRow("a FIFO") << QByteArray("fifo") << QByteArray() << true << false << false;
    QTest::newRow("another program's value in the attribute") << QByteArray("file") << QByteArray("hello")
                                                               << true << false << false;
    QTest::newRow("a mark of the old form (run id alone)") << QByteArray("file") << QByteArray("run id alone")
                                                           << false << false << false;
    QTest::newRow("a mark bound to another file") << QByteArray("file") << QByteArray("bound to another file")
                                                  << false << false << false;
    QTest::newRow("cp -a of a marked temporary") << QByteArray("file") << QByteArray("cp -a of a marked file")
                                                 << false << false << false;
    QTest::newRow("our mark, on a file system without marks") << QByteArray("file") << QByteArray("bound")
                                                              << true << true << false;
    QTest::newRow("our mark, unlocked: a dead writer's") << QByteArray("file") << QByteArray("bound")
                                                         << false << false << true;
}

void tst_FileCopy::othersTemporariesStay()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, mark);
    QFETCH(bool, old);
    QFETCH(bool, marksUnavailable);
    QFETCH(bool, ours);
    Scratch dir;
    QVERIFY(makeFolder(dir.path("d")));
    QVERIFY(writeFile(dir.path("source"), "new"));
    QVERIFY(writeFile(dir.path("d/y"), "old"));
    QVERIFY(writeFile(dir.path("target"), "the user's target"));
    const QByteArray name = ".a.concordix-0.tmp";
    const QByteArray entry = dir.path("d/" + name);
    if (kind == "file")
        QVERIFY(writeFile(entry, "the user's"));
    else if (kind == "link")
        QVERIFY(::symlink("../target", entry.constData()) == 0);
    else if (kind == "dangling")
        QVERIFY(::symlink("../nowhere", entry.constData()) == 0);
    else if (kind == "folder")
        QVERIFY(makeFolder(entry));
    else
        QVERIFY(::mkfifo(entry.constData(), 0644) == 0);
    QVERIFY(applyMark(kind == "link" ? dir.path("target") : entry, mark));
    if (old) {
        const timespec times[2] = {{::time(nullptr) - 3 * 86400, 0}, {::time(nullptr) - 3 * 86400, 0}};
        QVERIFY(::utimensat(AT_FDCWD, entry.constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }
    NoTemporaryMarks unmarked(marksUnavailable);
    const QByteArray before = treeDigest(dir.path("d"));

    const UniqueFd folder(::open(dir.path("d").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QCOMPARE(isOwnCopyTemporary(folder.get(), name), ours);
    for (bool named : {false, true}) {
        NamedTemporaries forced(named);
        // In a process of its own, as a later run is (a process cleans a folder once a minute).
        QByteArray report;
        QCOMPARE(runInChild([&](int out) {
            const QByteArray line = outcome(copyBeneath(q(dir.path("source")), q(dir.path("d")), QStringLiteral("y")));
            (void)!::write(out, line.constData(), size_t(line.size()));
            return 0;
        }, &report), 0);
        QCOMPARE(report, QByteArray("ok"));
        QCOMPARE(readFile(dir.path("d/y")), QByteArray("new"));
    }
    QCOMPARE(readFile(dir.path("target")), QByteArray("the user's target"));
    if (ours) {
        QCOMPARE(folderEntries(dir.path("d")), QByteArrayList{"y"});
        return;
    }
    QVERIFY(writeFile(dir.path("d/y"), "old"));
    QCOMPARE(treeDigest(dir.path("d")), before);
}

// The run's destination folder opened once: swapped for a link to a folder outside again and
// again while the copies run, it changes nothing outside, and every copy lands in the real folder.
void tst_FileCopy::treeRootSwappedMeanwhile_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporaries") << false;
    QTest::newRow("named temporaries") << true;
}

void tst_FileCopy::treeRootSwappedMeanwhile()
{
    QFETCH(bool, named);
    NamedTemporaries forced(named);
    Scratch dir;
    QByteArrayList files;
    for (int i = 0; i < 3; ++i)
        files << "f" + QByteArray::number(i) << "sub/g" + QByteArray::number(i);
    for (const QByteArray& top : {QByteArray("src"), QByteArray("dst"), QByteArray("outside")})
        QVERIFY(makeFolder(dir.path(top)) && makeFolder(dir.path(top + "/sub")));
    for (const QByteArray& f : files) {
        QVERIFY(writeFile(dir.path("src/" + f), "source " + f));
        QVERIFY(writeFile(dir.path("dst/" + f), "old"));
        QVERIFY(writeFile(dir.path("outside/" + f), "precious"));
    }
    QVERIFY(::symlink("outside", dir.path("lnk").constData()) == 0);
    const QByteArray outsideBefore = treeDigest(dir.path("outside"));
    // Checked after every round: the names and content of what is outside.
    const auto outsideUnchanged = [&] {
        if (folderEntries(dir.path("outside")) != QByteArrayList({"f0", "f1", "f2", "sub"})
            || folderEntries(dir.path("outside/sub")).size() != 3)
            return false;
        return std::all_of(files.begin(), files.end(),
                           [&](const QByteArray& f) { return readFile(dir.path("outside/" + f)) == "precious"; });
    };

    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int swaps = 0;
    for (; moreRounds(rounds, clock); ++rounds) {
        QVERIFY(writeFile(dir.path("dst/f0"), "old"));
        auto source = TreeRoot::open(q(dir.path("src")));
        auto destination = TreeRoot::open(q(dir.path("dst")));
        QVERIFY(source && destination);
        {
            Swapper swapper(dir.path("dst"), dir.path("lnk"));
            for (const QByteArray& f : files) {
                const auto result = copyBeneath(**source, **destination, q(f));
                QVERIFY2(result.ok(), describe(result));
            }
            swaps += swapper.swaps();
        }
        QVERIFY(outsideUnchanged());
        QCOMPARE(readFile(dir.path("dst/f0")), QByteArray("source f0"));
    }
    QVERIFY(swaps > 0);
    QCOMPARE(treeDigest(dir.path("outside")), outsideBefore);
    for (const QByteArray& f : files)
        QCOMPARE(readFile(dir.path("dst/" + f)), "source " + f);
    QCOMPARE(temporariesIn(dir.path("dst")), QByteArrayList());
    QCOMPARE(temporariesIn(dir.path("dst/sub")), QByteArrayList());
}

// A source sub-folder swapped for a link to a folder outside while the copies run: a copy either
// reads the real file or is refused (a link on the way), never the file outside.
void tst_FileCopy::sourceFolderSwappedMeanwhile()
{
    Scratch dir;
    QVERIFY(makeFolder(dir.path("src")) && makeFolder(dir.path("src/a")) && makeFolder(dir.path("dst"))
            && makeFolder(dir.path("dst/a")) && makeFolder(dir.path("secret")));
    for (int i = 0; i < 5; ++i) {
        const QByteArray f = "f" + QByteArray::number(i);
        QVERIFY(writeFile(dir.path("src/a/" + f), "source"));
        QVERIFY(writeFile(dir.path("secret/" + f), "secret"));
    }
    QVERIFY(::symlink("../secret", dir.path("src/lnk").constData()) == 0);
    auto source = TreeRoot::open(q(dir.path("src")));
    auto destination = TreeRoot::open(q(dir.path("dst")));
    QVERIFY(source && destination);

    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int refused = 0;
    int swaps = 0;
    for (; moreRounds(rounds, clock); ++rounds) {
        Swapper swapper(dir.path("src/a"), dir.path("src/lnk"));
        for (int i = 0; i < 5; ++i) {
            const QByteArray f = "a/f" + QByteArray::number(i);
            const auto result = copyBeneath(**source, **destination, q(f));
            if (!result) {
                QVERIFY2(result.failure().error == ELOOP || result.failure().error == ENOENT, describe(result));
                ++refused;
            }
            const QByteArray got = readFile(dir.path("dst/" + f));
            QVERIFY2(got.isEmpty() || got == "source", got.constData());
        }
        swaps += swapper.swaps();
    }
    QVERIFY(swaps > 0);
    QVERIFY(refused < rounds * 5);
    QCOMPARE(folderEntries(dir.path("secret")).size(), 5);
}

// A source file named as the copy names its temporaries is the user's like any other: copied
// again and again into the same folder, it stays, and no file the copy finishes carries an
// attribute of ours, even when the source itself carries a mark bound to it (a dead temporary of
// a copy into the source folder). Each copy runs in a process of its own, as a later run does.
void tst_FileCopy::temporaryNamedSourceStays_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("sourceMarked");
    QTest::newRow("unnamed temporaries") << false << false;
    QTest::newRow("named temporaries") << true << false;
    QTest::newRow("unnamed temporaries, source carries a mark bound to it") << false << true;
    QTest::newRow("named temporaries, source carries a mark bound to it") << true << true;
}

void tst_FileCopy::temporaryNamedSourceStays()
{
    QFETCH(bool, named);
    QFETCH(bool, sourceMarked);
    NamedTemporaries forced(named);
    Scratch dir;
    const QByteArray name = ".a.concordix-abc123.tmp";
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")));
    QVERIFY(writeFile(dir.path("s/f"), "f"));
    const auto copyAll = [&](const QByteArrayList& files) {
        QByteArray report;
        const int status = runInChild([&](int out) {
            auto source = TreeRoot::open(q(dir.path("s")));
            auto destination = TreeRoot::open(q(dir.path("d")));
            if (!source || !destination)
                return 3;
            for (const QByteArray& f : files) {
                const QByteArray line = outcome(copyBeneath(**source, **destination, q(f))) + ';';
                (void)!::write(out, line.constData(), size_t(line.size()));
            }
            return 0;
        }, &report);
        return QByteArray::number(status) + ' ' + report;
    };
    for (int round = 0; round < 3; ++round) {
        const QByteArray content = "content of round " + QByteArray::number(round);
        QVERIFY(writeFile(dir.path("s/" + name), content));
        if (sourceMarked)
            QVERIFY(markAsCopyTemporary(dir.path("s/" + name)));
        QCOMPARE(copyAll({name, "f"}), QByteArray("0 ok;ok;"));
        QCOMPARE(readFile(dir.path("d/" + name)), content);
        // A copy of the other file alone: the clean-up of the folder leaves the first one.
        QCOMPARE(copyAll({"f"}), QByteArray("0 ok;"));
        QCOMPARE(folderEntries(dir.path("d")), QByteArrayList({name, "f"}));
        for (const QByteArray& entry : folderEntries(dir.path("d")))
            QCOMPARE(attributeNames(dir.path("d/" + entry)), QByteArrayList());
        QVERIFY(!isOwnCopyTemporary(q(dir.path("d/" + name))));
    }
}

// A dead writer's temporary in the destination folder is removed by the next copy into it,
// except where the source folder of that copy holds the same name (of any kind): the run judged
// that file as the user's. Through the run's copy and through a copy of a file the user named.
void tst_FileCopy::deadTemporaryBesideSourceName_data()
{
    QTest::addColumn<QByteArray>("inSource"); // none, file, link, folder
    QTest::newRow("not in the source: removed") << QByteArray("none");
    QTest::newRow("a file of that name in the source: stays") << QByteArray("file");
    QTest::newRow("a link of that name in the source: stays") << QByteArray("link");
    QTest::newRow("a folder of that name in the source: stays") << QByteArray("folder");
}

void tst_FileCopy::deadTemporaryBesideSourceName()
{
    QFETCH(QByteArray, inSource);
    const QByteArray name = ".x.concordix-7.tmp";
    for (bool tree : {true, false}) {
        Scratch dir;
        QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")));
        QVERIFY(writeFile(dir.path("s/y"), "new"));
        QVERIFY(writeFile(dir.path("d/y"), "old"));
        QVERIFY(writeFile(dir.path("d/" + name), "dead"));
        QVERIFY(markAsCopyTemporary(dir.path("d/" + name)));
        QVERIFY(isOwnCopyTemporary(q(dir.path("d/" + name))));
        if (inSource == "file")
            QVERIFY(writeFile(dir.path("s/" + name), "the user's"));
        else if (inSource == "link")
            QVERIFY(::symlink("nowhere", dir.path("s/" + name).constData()) == 0);
        else if (inSource == "folder")
            QVERIFY(makeFolder(dir.path("s/" + name)));

        QByteArray report;
        QCOMPARE(runInChild([&](int out) {
            Expected<void> result;
            if (tree) {
                auto source = TreeRoot::open(q(dir.path("s")));
                auto destination = TreeRoot::open(q(dir.path("d")));
                if (!source || !destination)
                    return 3;
                result = copyBeneath(**source, **destination, QStringLiteral("y"));
            } else {
                result = copyBeneath(q(dir.path("s/y")), q(dir.path("d")), QStringLiteral("y"));
            }
            const QByteArray line = outcome(result);
            (void)!::write(out, line.constData(), size_t(line.size()));
            return 0;
        }, &report), 0);
        QCOMPARE(report, QByteArray("ok"));
        QCOMPARE(readFile(dir.path("d/y")), QByteArray("new"));
        QCOMPARE(folderEntries(dir.path("d")),
                 inSource == "none" ? QByteArrayList{"y"} : QByteArrayList({name, "y"}));
    }
}

// Links of the run's source folder: one that stays beneath it is followed and its file's content
// copied; one that leads out of it (or nowhere) is copied as a link with its target text, and
// nothing outside is read, unless the caller asks to follow links out. A file the user named
// is read through its link as before. The destination was another user's file.
void tst_FileCopy::sourceLinks_data()
{
    QTest::addColumn<QByteArray>("target"); // "@" stands for the scratch folder
    QTest::addColumn<QByteArray>("how");    // tree, tree following out, path
    QTest::addColumn<QByteArray>("expected"); // the content copied; empty: copied as a link
    QTest::newRow("relative link out of the source") << QByteArray("../outside/secret") << QByteArray("tree")
                                                     << QByteArray();
    QTest::newRow("absolute link out of the source") << QByteArray("@/outside/secret") << QByteArray("tree")
                                                     << QByteArray();
    QTest::newRow("link out through a link inside") << QByteArray("hop") << QByteArray("tree") << QByteArray();
    QTest::newRow("dangling link") << QByteArray("nowhere") << QByteArray("tree") << QByteArray();
    QTest::newRow("link to a file beside it") << QByteArray("inside") << QByteArray("tree") << QByteArray("inside");
    QTest::newRow("link into a sub-folder") << QByteArray("sub/deeper") << QByteArray("tree")
                                            << QByteArray("deeper");
    QTest::newRow("absolute link into the source") << QByteArray("@/s/inside") << QByteArray("tree")
                                                   << QByteArray("inside");
    QTest::newRow("link out, following links out asked") << QByteArray("../outside/secret")
                                                         << QByteArray("tree following out") << QByteArray("secret");
    QTest::newRow("link out, a file the user named") << QByteArray("../outside/secret") << QByteArray("path")
                                                     << QByteArray("secret");
}

void tst_FileCopy::sourceLinks()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, how);
    QFETCH(QByteArray, expected);
    Scratch dir;
    target.replace('@', dir.path());
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("s/sub")) && makeFolder(dir.path("d"))
            && makeFolder(dir.path("outside")));
    QVERIFY(writeFile(dir.path("outside/secret"), "secret", 0600));
    QVERIFY(writeFile(dir.path("s/inside"), "inside"));
    QVERIFY(writeFile(dir.path("s/sub/deeper"), "deeper"));
    QVERIFY(::symlink("../outside/secret", dir.path("s/hop").constData()) == 0);
    QVERIFY(::symlink(target.constData(), dir.path("s/l").constData()) == 0);
    QVERIFY(writeFile(dir.path("d/l"), "old", 0644));
    if (::geteuid() == 0)
        QVERIFY(::chown(dir.path("d/l").constData(), 65534, 65534) == 0);

    Expected<void> result;
    if (how == "path") {
        result = copyBeneath(q(dir.path("s/l")), q(dir.path("d")), QStringLiteral("l"));
    } else {
        auto source = TreeRoot::open(q(dir.path("s")));
        auto destination = TreeRoot::open(q(dir.path("d")));
        QVERIFY(source && destination);
        CopyOptions options;
        options.followLinksOutOfRoots = how == "tree following out";
        result = copyBeneath(**source, **destination, QStringLiteral("l"), {}, options);
    }
    QVERIFY2(result.ok(), describe(result));
    struct stat st {};
    QVERIFY(::lstat(dir.path("d/l").constData(), &st) == 0);
    if (expected.isEmpty()) {
        QVERIFY(S_ISLNK(st.st_mode));
        char text[4096] = {};
        QVERIFY(::readlink(dir.path("d/l").constData(), text, sizeof text - 1) > 0);
        QCOMPARE(QByteArray(text), target);
    } else {
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(readFile(dir.path("d/l")), expected);
        if (::geteuid() == 0)
            QCOMPARE(st.st_uid, uid_t(0)); // the owner of the file it came from
    }
    QCOMPARE(folderEntries(dir.path("d")), QByteArrayList{"l"});
    QCOMPARE(readFile(dir.path("outside/secret")), QByteArray("secret"));
}

// A source file swapped for a link to a file outside the source again and again while the run's
// copies go on: each copy reads the real file, or copies the link as a link (it was one when
// looked at), or fails; the content outside is never copied.
void tst_FileCopy::sourceFileSwappedForLinkMeanwhile()
{
    Scratch dir;
    QVERIFY(makeFolder(dir.path("s")) && makeFolder(dir.path("d")) && makeFolder(dir.path("secret")));
    QVERIFY(writeFile(dir.path("s/f"), "source"));
    QVERIFY(writeFile(dir.path("secret/f"), "secret", 0600));
    QVERIFY(::symlink("../secret/f", dir.path("s/lnk").constData()) == 0);
    auto source = TreeRoot::open(q(dir.path("s")));
    auto destination = TreeRoot::open(q(dir.path("d")));
    QVERIFY(source && destination);

    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int read = 0;
    int swaps = 0;
    {
        Swapper swapper(dir.path("s/f"), dir.path("s/lnk"));
        for (; moreRounds(rounds, clock); ++rounds) {
            const auto result = copyBeneath(**source, **destination, QStringLiteral("f"));
            struct stat st {};
            if (::lstat(dir.path("d/f").constData(), &st) != 0) {
                QVERIFY2(!result.ok(), "a copy said done and left nothing");
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                char text[256] = {};
                QVERIFY(::readlink(dir.path("d/f").constData(), text, sizeof text - 1) > 0);
                QCOMPARE(QByteArray(text), QByteArray("../secret/f"));
                QVERIFY(::unlink(dir.path("d/f").constData()) == 0);
            } else {
                QCOMPARE(readFile(dir.path("d/f")), QByteArray("source"));
                read += result.ok();
            }
        }
        swaps = swapper.swaps();
    }
    QVERIFY(swaps > 0);
    QVERIFY(read > 0);
    QCOMPARE(readFile(dir.path("secret/f")), QByteArray("secret"));
}

namespace {

// Names and inode numbers of the entries of `folder`, the copy's temporaries left out.
std::map<QByteArray, ino_t> entriesWithInodes(const QByteArray& folder)
{
    std::map<QByteArray, ino_t> out;
    DIR* d = ::opendir(folder.constData());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != ".." && !name.contains(".concordix-"))
            out[name] = e->d_ino;
    }
    ::closedir(d);
    return out;
}

ino_t inodeOf(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_ino : 0;
}

// Exchanges two real folders, `inside` (beneath a destination) and `outside`, with
// RENAME_EXCHANGE again and again on a thread of its own. Only this thread moves them, so after
// each exchange the folder that now stands at `outside` is outside the destination until the
// next one: it is looked at twice (names and inode numbers, the copy's temporaries left out),
// and any change between the two looks is a file written outside. The two are back in place once
// it is destroyed.
class FolderExchanger
{
public:
    FolderExchanger(QByteArray inside, QByteArray outside)
        : m_inside(std::move(inside)), m_outside(std::move(outside)), m_insideInode(inodeOf(m_inside)),
          m_thread([this] {
              while (!m_done.load()) {
                  if (::renameat2(AT_FDCWD, m_inside.constData(), AT_FDCWD, m_outside.constData(), RENAME_EXCHANGE) != 0)
                      continue;
                  ++m_exchanges;
                  const auto first = entriesWithInodes(m_outside);
                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                  const auto second = entriesWithInodes(m_outside);
                  if (first != second)
                      ++m_writesOutside;
              }
          })
    {
    }
    ~FolderExchanger()
    {
        m_done = true;
        m_thread.join();
        if (inodeOf(m_inside) != m_insideInode)
            ::renameat2(AT_FDCWD, m_inside.constData(), AT_FDCWD, m_outside.constData(), RENAME_EXCHANGE);
    }
    FolderExchanger(const FolderExchanger&) = delete;
    FolderExchanger& operator=(const FolderExchanger&) = delete;
    int exchanges() const { return m_exchanges.load(); }
    int writesOutside() const { return m_writesOutside.load(); }

private:
    QByteArray m_inside;
    QByteArray m_outside;
    ino_t m_insideInode;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_exchanges{0};
    std::atomic<int> m_writesOutside{0};
    std::thread m_thread;
};

} // namespace

// A destination sub-folder exchanged with a real folder outside again and again while the run's
// copies go on: nothing is ever written into the folder while it stands outside, a copy that lost
// the race fails with the reason and writes nothing, and every copy that says done put its file
// in one of the two folders, once.
void tst_FileCopy::destinationFolderExchangedMeanwhile_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporaries") << false;
    QTest::newRow("named temporaries") << true;
}

void tst_FileCopy::destinationFolderExchangedMeanwhile()
{
    QFETCH(bool, named);
    NamedTemporaries forced(named);
    Scratch dir;
    constexpr int files = 300;
    QVERIFY(makeFolder(dir.path("src")) && makeFolder(dir.path("src/sub")) && makeFolder(dir.path("dst"))
            && makeFolder(dir.path("dst/sub")) && makeFolder(dir.path("out")) && makeFolder(dir.path("out/sub")));
    const auto name = [](int i) { return "f" + QByteArray::number(i); };
    for (int i = 0; i < files; ++i) {
        QVERIFY(writeFile(dir.path("src/sub/" + name(i)), "new " + name(i)));
        QVERIFY(writeFile(dir.path("dst/sub/" + name(i)), "old"));
        QVERIFY(writeFile(dir.path("out/sub/" + name(i)), "precious"));
    }
    auto source = TreeRoot::open(q(dir.path("src")));
    auto destination = TreeRoot::open(q(dir.path("dst")));
    QVERIFY(source && destination);

    std::vector<bool> copied(files, false);
    int failed = 0;
    int exchanges = 0;
    int writesOutside = 0;
    {
        FolderExchanger exchanger(dir.path("dst/sub"), dir.path("out/sub"));
        for (int i = 0; i < files; ++i) {
            const auto result = copyBeneath(**source, **destination, q("sub/" + name(i)));
            if (result) {
                copied[std::size_t(i)] = true;
                continue;
            }
            ++failed;
            QVERIFY2(result.failure().reason.contains(QLatin1String("moved or replaced")), describe(result));
        }
        exchanges = exchanger.exchanges();
        writesOutside = exchanger.writesOutside();
    }
    qInfo("%d exchanges, %d of %d copies lost the race", exchanges, failed, files);
    QVERIFY(exchanges > 0);
    QCOMPARE(writesOutside, 0);
    for (int i = 0; i < files; ++i) {
        const QByteArray inside = readFile(dir.path("dst/sub/" + name(i)));
        const QByteArray outside = readFile(dir.path("out/sub/" + name(i)));
        const QByteArray fresh = "new " + name(i);
        if (copied[std::size_t(i)])
            QVERIFY2((inside == fresh && outside == "precious") || (inside == "old" && outside == fresh),
                     (inside + " | " + outside).constData());
        else
            QVERIFY2(inside == "old" && outside == "precious", (inside + " | " + outside).constData());
    }
    QCOMPARE(temporariesIn(dir.path("dst/sub")), QByteArrayList());
    QCOMPARE(temporariesIn(dir.path("out/sub")), QByteArrayList());
}

// A process copying a few files killed at random moments: after each kill every destination is
// its old content or its new one, whole; whatever temporary is left is proven the copy's own, and
// the next copy into the folder removes it.
void tst_FileCopy::killedAtRandomMoments_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporaries") << false;
    QTest::newRow("named temporaries") << true;
}

void tst_FileCopy::killedAtRandomMoments()
{
    QFETCH(bool, named);
    NamedTemporaries forced(named);
    Scratch dir;
    constexpr int files = 4;
    constexpr int rounds = 25;
    const qsizetype size = qsizetype(4) << 20;
    QVERIFY(makeFolder(dir.path("s")));
    QByteArrayList names;
    QByteArrayList fresh;
    QByteArrayList old;
    for (int i = 0; i < files; ++i) {
        names << "big" + QByteArray::number(i);
        fresh << patternBytes(size, quint32(100 + i));
        old << patternBytes(size / 2 + i, quint32(200 + i));
        QVERIFY(writeFile(dir.path("s/" + names.last()), fresh.last()));
    }
    auto source = TreeRoot::open(q(dir.path("s")));
    QVERIFY(source);
    int leftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray d = dir.path("d" + QByteArray::number(round));
        QVERIFY(makeFolder(d));
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(d + '/' + names[i], old[i]));
        auto destination = TreeRoot::open(q(d));
        QVERIFY(destination);

        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            for (const QByteArray& f : names)
                (void)copyBeneath(**source, **destination, q(f));
            ::_exit(0);
        }
        // Spread over the time the copies take, and now and then after they ended.
        ::usleep(QRandomGenerator::global()->bounded(120000u));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);

        for (int i = 0; i < files; ++i) {
            const QByteArray got = readFile(d + '/' + names[i]);
            QVERIFY2(got == old[i] || got == fresh[i], qPrintable(QStringLiteral("round %1: %2 torn").arg(round).arg(QString::fromUtf8(names[i]))));
        }
        const UniqueFd folder(::open(d.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const QByteArray& t : temporariesIn(d)) {
            QVERIFY2(isOwnCopyTemporary(folder.get(), t), t.constData());
            ++leftovers;
        }
        for (const QByteArray& f : names) {
            const auto result = copyBeneath(**source, **destination, q(f));
            QVERIFY2(result.ok(), describe(result));
        }
        QCOMPARE(folderEntries(d), names);
        for (int i = 0; i < files; ++i)
            QVERIFY(readFile(d + '/' + names[i]) == fresh[i]);
    }
    qInfo("%d temporaries left by %d kills, all removed by the next copy", leftovers, rounds);
}

// Without /proc mounted the unnamed temporary cannot be given a name: the copy uses a named one
// and never blames the file for what the machine lacks.
void tst_FileCopy::withoutProc()
{
    if (::geteuid() != 0)
        QSKIP("needs root to unmount /proc in a mount namespace of its own");
    Scratch dir;
    QVERIFY(makeFolder(dir.path("d")));
    QVERIFY(writeFile(dir.path("source"), patternBytes(3 * qint64(kBlockBytes) + 5, 31)));
    QVERIFY(writeFile(dir.path("d/old"), "old"));
    QByteArray report;
    const int status = runInChild([&](int out) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 4;
        if (::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0)
            return 5;
        const QByteArray line = outcome(copiar_arquivo(q(dir.path("source")), q(dir.path("d/old")))) + ' '
                              + outcome(copiar_arquivo(q(dir.path("source")), q(dir.path("d/new"))));
        (void)!::write(out, line.constData(), size_t(line.size()));
        return 0;
    }, &report);
    if (status == 4 || status == 5)
        QSKIP("cannot unmount /proc in a mount namespace here");
    QCOMPARE(status, 0);
    QCOMPARE(report, QByteArray("ok ok"));
    QVERIFY(readFile(dir.path("d/old")) == readFile(dir.path("source")));
    QVERIFY(readFile(dir.path("d/new")) == readFile(dir.path("source")));
    QCOMPARE(folderEntries(dir.path("d")), QByteArrayList({"new", "old"}));
}

void tst_FileCopy::temporaryNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("as the copy makes them") << QByteArray(".passwd.concordix-1f7t4sxc3m8vb.tmp") << true;
    QTest::newRow("one digit") << QByteArray(".a.concordix-0.tmp") << true;
    QTest::newRow("name with the mark in it") << QByteArray(".a.concordix-x.concordix-9z.tmp") << true;
    QTest::newRow("not hidden") << QByteArray("a.concordix-1f.tmp") << false;
    QTest::newRow("no name before the mark") << QByteArray(".concordix-1f.tmp") << false;
    QTest::newRow("no digits") << QByteArray(".a.concordix-.tmp") << false;
    QTest::newRow("capitals") << QByteArray(".a.concordix-1F.tmp") << false;
    QTest::newRow("more after .tmp") << QByteArray(".a.concordix-1f.tmp~") << false;
    QTest::newRow("14 digits") << QByteArray(".a.concordix-12345678901234.tmp") << false;
    QTest::newRow("an ordinary hidden temporary") << QByteArray(".report.tmp") << false;
}

// Of files carrying the copy's mark, only those named as the copy names them are its temporaries.
void tst_FileCopy::temporaryNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, temporary);
    Scratch dir;
    QVERIFY(writeFile(dir.path(name), "x"));
    QVERIFY(markAsCopyTemporary(dir.path(name)));
    const UniqueFd folder(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QCOMPARE(isOwnCopyTemporary(folder.get(), name), temporary);
    QCOMPARE(isOwnCopyTemporary(q(dir.path(name))), temporary);
}

// A copy that fails part way (the file size limit hits while writing) reports the failure with
// the destination's path and leaves the old destination exactly as it was.
void tst_FileCopy::failsHalfWay_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("acrossFileSystems");
    QTest::addColumn<bool>("named");
    const qint64 size = 3 * qint64(kBlockBytes) + 11;
    for (bool named : {false, true}) {
        for (bool across : {false, true}) {
            const QByteArray where = QByteArray(across ? ", other file system" : "")
                                   + (named ? ", named temporary" : "");
            QTest::addRow("no byte may be written%s", where.constData()) << qint64(0) << across << named;
            QTest::addRow("limit inside the first block%s", where.constData()) << qint64(4096 + 3) << across << named;
            QTest::addRow("limit after one block + 3%s", where.constData()) << qint64(kBlockBytes) + 3 << across << named;
            QTest::addRow("limit one byte short%s", where.constData()) << size - 1 << across << named;
        }
    }
}

void tst_FileCopy::failsHalfWay()
{
    QFETCH(qint64, limit);
    QFETCH(bool, acrossFileSystems);
    QFETCH(bool, named);
    Scratch dir;
    OtherFileSystem other;
    if (acrossFileSystems && !other.isValid())
        QSKIP("no second writable file system (/dev/shm) on this machine");
    NamedTemporaries forced(named);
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
    // 512 MiB, sparse, with 64 pieces of data spread over it (the copy skips the holes and asks
    // whether to go on before each piece).
    QVERIFY(makeSparse(source, qint64(512) << 20, 64));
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
    QVERIFY(::chmod(dir.path("locked/target").constData(), 0666) == 0); // the umask took some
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
