// Reading the copy from the device: on a loop-mounted ext4 image whose bytes the test changes
// below the file system (one of them keeping small files inside their inodes), on memory file
// systems, and on a file system that refuses direct I/O.

#include "core/DeviceRead.h"
#include "core/Digest.h"
#include "core/FileCopy.h"
#include "core/FileSystem.h"
#include "core/PathCodec.h"

#include "FileTestSupport.h"
#include "LoopMount.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mman.h>

using namespace concordix;
using testsupport::Mounted;

namespace {

QByteArray md5Of(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

QByteArray hexOf(const Md5Bytes& digest)
{
    return md5Hex(digest, false).toLatin1();
}

// The data of every file below `folder` on the disk, and not only in the cache.
bool syncFileSystem(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

constexpr std::uint32_t kExt4 = 0xEF53, kXfs = 0x58465342, kTmpfs = 0x01021994, kFuse = 0x65735546;

CopyRead readOn(HowRead how, CacheReason why, std::uint32_t fileSystem, int directError = 0)
{
    CopyRead r;
    r.how = how;
    r.why = why;
    r.fileSystem = fileSystem;
    r.directError = directError;
    return r;
}

// The whole file as a reader of the copy that reads piece after piece gets it (the digest
// engine's way): prepared for `reader`, then readCopy to the end.
QByteArray readWholeCopy(const QByteArray& path, CopyReader reader, CopyRead* how)
{
    Expected<OpenedFile> opened = openRegularFile(QString::fromUtf8(path));
    if (!opened)
        return {};
    *how = prepareCopyRead(opened->fd.get(), ReadMode::FromDevice, reader);
    AlignedBuffer buffer(64 * 1024);
    QByteArray out("");
    for (;;) {
        Expected<std::size_t> got = readCopy(opened->fd.get(), *how, buffer.data(), buffer.size(),
                                             QString::fromUtf8(path));
        if (!got)
            return {};
        if (*got == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(*got));
    }
}

} // namespace

class tst_DeviceRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void readsTheMediumNotTheCache_data();
    void readsTheMediumNotTheCache();
    void digestsLikeMd5sum_data();
    void digestsLikeMd5sum();
    void refusedAtTheReadFallsBack_data();
    void refusedAtTheReadFallsBack();
    void refusedDirectFallsBack();
    void memoryFileSystemsSaySo_data();
    void memoryFileSystemsSaySo();
    void summaryMergesInAnyOrder();
    void summaryNamesFilesNotFromTheDevice();
    void dataOutsideItsBlocksIsNotClaimed_data();
    void dataOutsideItsBlocksIsNotClaimed();
    void copyLeavesNothingCached();
    void commandLineReadsTheCopyFromTheDevice_data();
    void commandLineReadsTheCopyFromTheDevice();
    void commandLineNamesFilesNotFromTheDevice_data();
    void commandLineNamesFilesNotFromTheDevice();
    void pinnedPagesWhereDirectReadsAreRefused_data();
    void pinnedPagesWhereDirectReadsAreRefused();

private:
    // A fresh folder on the ext4 image for one row (`inlineData`: the image that keeps small
    // files inside their inodes); null when there is no such image (m_noExt4 says why).
    std::unique_ptr<QTemporaryDir> ext4Folder(bool inlineData = false);

    testsupport::Scratch m_scratch;
    Mounted m_ext4;
    Mounted m_inline; // ext4 with inline_data
    QString m_noExt4;
};

void tst_DeviceRead::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    if (!m_ext4.mountNewExt4(m_scratch.path("ext4.img"), qint64(256) << 20, m_scratch.path("ext4")))
        m_noExt4 = m_ext4.why();
    else if (!m_inline.mountNewExt4(m_scratch.path("inline.img"), qint64(64) << 20,
                                    m_scratch.path("inline"), QStringLiteral("inline_data")))
        m_noExt4 = m_inline.why();
}

void tst_DeviceRead::cleanupTestCase()
{
    m_inline.unmount();
    m_ext4.unmount();
}

std::unique_ptr<QTemporaryDir> tst_DeviceRead::ext4Folder(bool inlineData)
{
    if (!m_noExt4.isEmpty())
        return nullptr;
    const Mounted& on = inlineData ? m_inline : m_ext4;
    auto dir = std::make_unique<QTemporaryDir>(QString::fromUtf8(on.mountPoint() + "/row-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

void tst_DeviceRead::readsTheMediumNotTheCache_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("changeAt");
    QTest::addColumn<CopyReader>("reader");
    const struct { const char* name; qint64 size, changeAt; } cases[] = {
        {"a whole block of a large file", qint64(8) << 20, 3 * 4096 + 100},
        {"the short last block", (qint64(8) << 20) + 100, (qint64(8) << 20) + 90},
        {"a file smaller than a block", 3000, 1000},
    };
    for (const auto& c : cases) {
        QTest::addRow("%s, direct", c.name) << c.size << c.changeAt << CopyReader::Direct;
        QTest::addRow("%s, pages dropped first", c.name) << c.size << c.changeAt << CopyReader::DropFirst;
    }
}

// The page cache keeps the bytes written; the medium has others. The default read must see the
// medium's, the cached read (the opt-out, and every peer tool) the cache's.
void tst_DeviceRead::readsTheMediumNotTheCache()
{
    QFETCH(qint64, size);
    QFETCH(qint64, changeAt);
    QFETCH(CopyReader, reader);
    auto dir = ext4Folder();
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    const QByteArray path = dir->filePath(QStringLiteral("copy")).toUtf8();
    const QByteArray content = testsupport::patternBytes(size, 24);
    QVERIFY(testsupport::writeFile(path, content));
    QVERIFY(syncFileSystem(m_ext4.mountPoint()));
    const std::optional<qint64> onDisk = testsupport::physicalOffset(path, changeAt);
    QVERIFY2(onDisk, "FIEMAP did not place the byte in the image");
    QCOMPARE(testsupport::readFile(path), content); // the cache holds the whole file now

    const QByteArray change("CHANGED!");
    QVERIFY(testsupport::overwriteAt(m_ext4.image(), *onDisk, change));
    QByteArray onMedium = content;
    onMedium.replace(changeAt, change.size(), change);

    QCOMPARE(testsupport::md5sumOf(path), md5Of(content));
    CopyRead how;
    Expected<Md5Bytes> cached = digestCopy(QString::fromUtf8(path), ReadMode::Cached, &how);
    QVERIFY(cached);
    QCOMPARE(hexOf(*cached), md5Of(content));
    QCOMPARE(how.how, HowRead::Cache);
    QCOMPARE(how.why, CacheReason::Asked);

    if (reader == CopyReader::Direct) {
        Expected<Md5Bytes> direct = digestCopy(QString::fromUtf8(path), ReadMode::FromDevice, &how);
        QVERIFY(direct);
        QCOMPARE(hexOf(*direct), md5Of(onMedium));
        QCOMPARE(how.how, HowRead::Device);
        QVERIFY(how.align.offset >= 512 && how.align.offset <= 4096);
    } else {
        QVERIFY(readWholeCopy(path, reader, &how) == onMedium);
        QCOMPARE(how.how, HowRead::DroppedThenRead);
        QCOMPARE(how.directError, 0);
    }
    QCOMPARE(fileSystemName(how.fileSystem), QByteArray("ext4"));
}

void tst_DeviceRead::digestsLikeMd5sum_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("sparse");
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("1 byte") << qint64(1) << false;
    QTest::newRow("511 bytes") << qint64(511) << false;
    QTest::newRow("512 bytes") << qint64(512) << false;
    QTest::newRow("4095 bytes") << qint64(4095) << false;
    QTest::newRow("4096 bytes") << qint64(4096) << false;
    QTest::newRow("4097 bytes") << qint64(4097) << false;
    QTest::newRow("1 MiB + 1") << (qint64(1) << 20) + 1 << false;
    QTest::newRow("5 GiB sparse") << (qint64(5) << 30) << true;
}

// Sizes around the alignment and the read size: every short last block comes out whole.
void tst_DeviceRead::digestsLikeMd5sum()
{
    QFETCH(qint64, size);
    QFETCH(bool, sparse);
    auto dir = ext4Folder();
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    const QByteArray path = dir->filePath(QStringLiteral("copy")).toUtf8();
    QVERIFY(sparse ? testsupport::makeSparseFile(path, size)
                   : testsupport::writeFile(path, testsupport::patternBytes(size, quint32(size))));
    QVERIFY(syncFileSystem(m_ext4.mountPoint()));
    const QByteArray expected = testsupport::md5sumOf(path);
    QCOMPARE(expected.size(), 32);

    // The cached read of 5 GiB of holes would only time digestFile's loop once more.
    const std::vector<ReadMode> modes = sparse ? std::vector{ReadMode::FromDevice}
                                               : std::vector{ReadMode::FromDevice, ReadMode::Cached};
    for (ReadMode mode : modes) {
        CopyRead how;
        Expected<Md5Bytes> digest = digestCopy(QString::fromUtf8(path), mode, &how);
        QVERIFY2(digest, qPrintable(digest ? QString() : digest.failure().message()));
        QCOMPARE(hexOf(*digest), expected);
        // A file of holes only has no block the device could be asked for: its zeros come from
        // the file system's metadata, which stays cached.
        QCOMPARE(how.how, mode == ReadMode::FromDevice && !sparse ? HowRead::Device : HowRead::Cache);
        if (mode == ReadMode::FromDevice && sparse)
            QCOMPARE(how.why, CacheReason::NoDataBlocks);
    }
}

void tst_DeviceRead::refusedAtTheReadFallsBack_data()
{
    QTest::addColumn<bool>("mappedElsewhere");
    QTest::addColumn<HowRead>("how");
    QTest::addColumn<CacheReason>("why");
    QTest::newRow("nothing else holds it") << false << HowRead::DroppedThenRead << CacheReason::None;
    QTest::newRow("a mapping holds its pages") << true << HowRead::Cache << CacheReason::PagesStayed;
}

// A direct read the kernel refuses (here: at an unaligned position) is no fault of the file: the
// bytes come, after the pages were dropped, or with the reason why they could not be.
void tst_DeviceRead::refusedAtTheReadFallsBack()
{
    QFETCH(bool, mappedElsewhere);
    QFETCH(HowRead, how);
    QFETCH(CacheReason, why);
    auto dir = ext4Folder();
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    const QByteArray path = dir->filePath(QStringLiteral("copy")).toUtf8();
    const QByteArray content = testsupport::patternBytes(5 * 4096, 7);
    QVERIFY(testsupport::writeFile(path, content));

    // Another holder of the pages: a shared mapping of the file, every page touched.
    void* map = MAP_FAILED;
    const int mapFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(mapFd >= 0);
    if (mappedElsewhere) {
        map = ::mmap(nullptr, size_t(content.size()), PROT_READ, MAP_SHARED, mapFd, 0);
        QVERIFY(map != MAP_FAILED);
        QCOMPARE(QByteArray(static_cast<const char*>(map), content.size()), content);
    }
    auto unmap = qScopeGuard([&] {
        if (map != MAP_FAILED)
            ::munmap(map, size_t(content.size()));
        ::close(mapFd);
    });

    Expected<OpenedFile> opened = openRegularFile(QString::fromUtf8(path));
    QVERIFY(opened);
    CopyRead read = prepareCopyRead(opened->fd.get(), ReadMode::FromDevice);
    QCOMPARE(read.how, HowRead::Device);
    QCOMPARE(::lseek(opened->fd.get(), 1, SEEK_SET), off_t(1));
    AlignedBuffer buffer(1 << 16);
    Expected<std::size_t> got = readCopy(opened->fd.get(), read, buffer.data(), buffer.size(),
                                         QString::fromUtf8(path));
    QVERIFY(got);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(*got)), content.mid(1));
    QCOMPARE(read.how, how);
    QCOMPARE(read.why, why);
    QCOMPARE(read.directError, EINVAL);
    QCOMPARE(cachedPages(opened->fd.get()) > 0, true); // read through the cache, as said
}

// squashfs refuses O_DIRECT: the copy is flushed, its pages dropped and shown gone, then read,
// so a change on the medium below the cache is still seen.
void tst_DeviceRead::refusedDirectFallsBack()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mksquashfs")).isEmpty())
        QSKIP("mksquashfs is missing (scripts/setup installs squashfs-tools)");
    const QByteArray tree = m_scratch.path("squash-tree");
    QVERIFY(testsupport::makeFolder(tree));
    const QByteArray content = testsupport::patternBytes(200000, 9);
    QVERIFY(testsupport::writeFile(tree + "/copy", content));
    const QByteArray image = m_scratch.path("squash.img");
    // Data stored as it is, so that the test can find and change it in the image.
    QString log;
    QCOMPARE(testsupport::runTool(QStringLiteral("mksquashfs"),
                                  {QString::fromUtf8(tree), QString::fromUtf8(image), QStringLiteral("-noD"),
                                   QStringLiteral("-noI"), QStringLiteral("-noF"), QStringLiteral("-no-fragments"),
                                   QStringLiteral("-quiet"), QStringLiteral("-no-progress")}, &log), 0);
    Mounted squash;
    if (!squash.mountImage(image, m_scratch.path("squash"), QStringLiteral("loop,ro")))
        QSKIP(qPrintable(squash.why()));
    const QByteArray path = squash.mountPoint() + "/copy";
    const int probe = ::open(path.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        QSKIP("squashfs takes O_DIRECT on this kernel: no file system here refuses it");
    }
    QCOMPARE(errno, EINVAL);

    QCOMPARE(testsupport::md5sumOf(path), md5Of(content)); // now in the cache
    const qsizetype at = testsupport::readFile(image).indexOf(content.mid(5000, 64));
    QVERIFY(at >= 0);
    const QByteArray change("CHANGED!");
    QVERIFY(testsupport::overwriteAt(image, at, change));
    QByteArray onMedium = content;
    onMedium.replace(5000, change.size(), change);
    QCOMPARE(testsupport::md5sumOf(path), md5Of(content)); // the cache still has the old bytes

    CopyRead how;
    Expected<Md5Bytes> digest = digestCopy(QString::fromUtf8(path), ReadMode::FromDevice, &how);
    QVERIFY(digest);
    QCOMPARE(hexOf(*digest), md5Of(onMedium));
    QCOMPARE(how.how, HowRead::DroppedThenRead);
    QCOMPARE(how.directError, EINVAL);
    ReadSummary summary;
    summary.add(how);
    const QStringList lines{QStringLiteral("the copy was read from the device: 1 file (squashfs)"),
                            QStringLiteral("1 file on squashfs: direct reads refused; their cached "
                                           "pages were dropped, then read from the device")};
    QCOMPARE(summary.lines(), lines);
}

void tst_DeviceRead::memoryFileSystemsSaySo_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("tmpfs") << QByteArray("tmpfs");
    QTest::newRow("ramfs") << QByteArray("ramfs");
}

void tst_DeviceRead::memoryFileSystemsSaySo()
{
    QFETCH(QByteArray, type);
    QTemporaryDir at(QString::fromUtf8(m_scratch.path(type + "-XXXXXX")));
    QVERIFY(at.isValid());
    Mounted memory;
    if (!memory.mountMemory(type, at.path().toUtf8()))
        QSKIP(qPrintable(memory.why()));
    const QByteArray path = memory.mountPoint() + "/copy";
    const QByteArray content = testsupport::patternBytes(10001, 3);
    QVERIFY(testsupport::writeFile(path, content));

    CopyRead how;
    Expected<Md5Bytes> digest = digestCopy(QString::fromUtf8(path), ReadMode::FromDevice, &how);
    QVERIFY(digest);
    QCOMPARE(hexOf(*digest), md5Of(content));
    QCOMPARE(how.how, HowRead::Memory);
    QCOMPARE(fileSystemName(how.fileSystem), type);
    ReadSummary summary;
    summary.add(how);
    QCOMPARE(summary.lines(), QStringList{QStringLiteral(
        "1 file read from memory (the file system keeps files in memory): %1").arg(QString::fromUtf8(type))});
}

// Threads count on their own and merge: the report must not depend on which ended first.
void tst_DeviceRead::summaryMergesInAnyOrder()
{
    ReadSummary one, two;
    one.add(readOn(HowRead::Device, CacheReason::None, kExt4));
    one.add(readOn(HowRead::Memory, CacheReason::None, kTmpfs));
    two.add(readOn(HowRead::Device, CacheReason::None, kExt4));
    two.add(readOn(HowRead::DroppedThenRead, CacheReason::None, kFuse, EINVAL));
    two.add(readOn(HowRead::Cache, CacheReason::PagesStayed, kFuse, EINVAL));

    ReadSummary a = one, b = two;
    a.merge(two);
    b.merge(one);
    QCOMPARE(a.lines(), b.lines());
    QCOMPARE(a.files(), qint64(5));
    QCOMPARE(a.files(HowRead::Device), qint64(2));
    QVERIFY(!a.allFromDevice());
    QCOMPARE(a.lines().size(), 4);
    QVERIFY(a.lines().contains(QStringLiteral("2 files read from the device (ext4)")));

    ReadSummary device;
    QVERIFY(!device.allFromDevice());
    QVERIFY(device.lines().isEmpty());
    device.add(readOn(HowRead::Device, CacheReason::None, kExt4));
    device.add(readOn(HowRead::Device, CacheReason::None, kXfs));
    device.add(readOn(HowRead::DroppedThenRead, CacheReason::None, kExt4)); // not refused: chosen
    QVERIFY(device.allFromDevice());
    QCOMPARE(device.lines(), QStringList{QStringLiteral("the copy was read from the device: 3 files (ext4, xfs)")});
}

// With RequireDevice each file not read from the device is kept by its path, whatever thread
// counted it; files read from the device, and files of a run that did not ask, are only counted.
void tst_DeviceRead::summaryNamesFilesNotFromTheDevice()
{
    auto named = [](HowRead how, CacheReason why, std::uint32_t fs, int directError = 0) {
        CopyRead r = readOn(how, why, fs, directError);
        r.named = true;
        return r;
    };
    ReadSummary one, two;
    one.add(named(HowRead::Device, CacheReason::None, kExt4), QStringLiteral("/d/device"));
    one.add(named(HowRead::DroppedThenRead, CacheReason::None, kFuse, EINVAL), QStringLiteral("/d/dropped"));
    one.add(named(HowRead::Cache, CacheReason::InsideInode, kExt4), QStringLiteral("/d/inline"));
    one.add(readOn(HowRead::Cache, CacheReason::PagesStayed, kFuse, EINVAL), QStringLiteral("/d/not-asked"));
    two.add(named(HowRead::Memory, CacheReason::None, kTmpfs), QStringLiteral("/d/tmpfs"));
    two.add(named(HowRead::Cache, CacheReason::PagesStayed, kFuse, EINVAL), QStringLiteral("/d/pinned"));
    QCOMPARE(two.unnamed(), qint64(0));
    two.add(named(HowRead::Cache, CacheReason::NoDataBlocks, kExt4)); // no path to name it by
    QCOMPARE(two.unnamed(), qint64(1));

    one.merge(two);
    QCOMPARE(one.files(), qint64(7));
    QCOMPARE(one.unnamed(), qint64(1));
    QStringList paths;
    QStringList reasons;
    for (const ReadSummary::NotFromDevice& f : one.notFromDevice()) {
        paths << f.path;
        reasons << notFromDeviceReason(f.read);
    }
    QCOMPARE(paths, (QStringList{QStringLiteral("/d/inline"), QStringLiteral("/d/tmpfs"),
                                 QStringLiteral("/d/pinned")}));
    QCOMPARE(reasons, (QStringList{
        QStringLiteral("read from memory on ext4: its data is kept inside the inode, whose block "
                       "stays in the file system's cache"),
        QStringLiteral("read from memory: tmpfs keeps files in memory"),
        QStringLiteral("read through the page cache on fuse: direct reads refused, and its cached "
                       "pages stayed after the drop (mapped or locked by another program, or not "
                       "written back)")}));
    QVERIFY(notFromDeviceReason(named(HowRead::Device, CacheReason::None, kExt4)).isEmpty());
    QVERIFY(notFromDeviceReason(named(HowRead::DroppedThenRead, CacheReason::None, kExt4)).isEmpty());
}

void tst_DeviceRead::dataOutsideItsBlocksIsNotClaimed_data()
{
    QTest::addColumn<bool>("inlineData");
    QTest::addColumn<bool>("holesOnly");
    QTest::addColumn<CopyReader>("reader");
    QTest::addColumn<HowRead>("how");
    QTest::addColumn<CacheReason>("why");
    for (CopyReader reader : {CopyReader::Direct, CopyReader::DropFirst}) {
        const char* by = reader == CopyReader::Direct ? "direct" : "pages dropped first";
        QTest::addRow("60 bytes inside the inode, %s", by)
            << true << false << reader << HowRead::Cache << CacheReason::InsideInode;
        QTest::addRow("only holes, %s", by)
            << false << true << reader << HowRead::Cache << CacheReason::NoDataBlocks;
        QTest::addRow("60 bytes in a block of their own, %s", by)
            << false << false << reader
            << (reader == CopyReader::Direct ? HowRead::Device : HowRead::DroppedThenRead)
            << CacheReason::None;
    }
}

// ext4 with inline_data keeps a 60-byte file inside its inode. A byte changed there below the
// file system is not seen: both the direct read and the read after the drop are served from the
// inode's block, which the file system keeps cached (dropping the file's pages does not touch
// it). Such a file must be said to be read from memory, never from the device; so must a file
// of holes only. The same 60 bytes in a block of their own are read from the medium.
void tst_DeviceRead::dataOutsideItsBlocksIsNotClaimed()
{
    QFETCH(bool, inlineData);
    QFETCH(bool, holesOnly);
    QFETCH(CopyReader, reader);
    QFETCH(HowRead, how);
    QFETCH(CacheReason, why);
    auto dir = ext4Folder(inlineData);
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    const QByteArray path = dir->filePath(QStringLiteral("copy")).toUtf8();
    const QByteArray content = holesOnly ? QByteArray(1 << 20, '\0') : testsupport::patternBytes(60, 60);
    QVERIFY(holesOnly ? testsupport::makeSparseFile(path, content.size()) : testsupport::writeFile(path, content));
    QVERIFY(syncFileSystem(dir->path().toUtf8()));
    QCOMPARE(testsupport::readFile(path), content); // cached

    QByteArray onMedium = content;
    if (!holesOnly) {
        const std::optional<qint64> onDisk = testsupport::physicalOffset(path, 10, inlineData);
        QVERIFY2(onDisk, inlineData ? "the file's data is not inside its inode" : "FIEMAP gave no block");
        QVERIFY(testsupport::overwriteAt(inlineData ? m_inline.image() : m_ext4.image(), *onDisk, "CHANGED!"));
        onMedium.replace(10, 8, "CHANGED!");
        QCOMPARE(testsupport::md5sumOf(path), md5Of(content)); // the change is below the cache
    }

    CopyRead read;
    const QByteArray got = readWholeCopy(path, reader, &read);
    QCOMPARE(read.how, how);
    QCOMPARE(read.why, why);
    QCOMPARE(fileSystemName(read.fileSystem), QByteArray("ext4"));
    ReadSummary summary;
    summary.add(read);
    if (how == HowRead::Cache) {
        QVERIFY(!summary.allFromDevice());
        QCOMPARE(summary.lines().size(), 1);
        QVERIFY2(summary.lines().at(0).startsWith(QStringLiteral("1 file on ext4 read from memory: ")),
                 qPrintable(summary.lines().at(0)));
        QVERIFY(!summary.lines().at(0).contains(QStringLiteral("from the device:")));
        QCOMPARE(got.size(), content.size()); // what the cache holds: not judged here
    } else {
        QVERIFY(summary.allFromDevice());
        QVERIFY(got == onMedium);
    }
}

// The copy drops the pages it wrote once they are on the disk: nothing that reads the new file
// through the cache afterwards is served what the copy meant to write.
void tst_DeviceRead::copyLeavesNothingCached()
{
    auto dir = ext4Folder();
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    const QByteArray source = m_scratch.path("copied-source");
    const QByteArray content = testsupport::patternBytes(3 << 20, 11);
    QVERIFY(testsupport::writeFile(source, content));
    const QByteArray destination = dir->filePath(QStringLiteral("copy")).toUtf8();
    QVERIFY(copiar_arquivo(QString::fromUtf8(source), QString::fromUtf8(destination)));
    const int fd = ::open(destination.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const qint64 cached = cachedPages(fd);
    ::close(fd);
    QCOMPARE(cached, qint64(0));
    QCOMPARE(testsupport::md5sumOf(destination), md5Of(content));
}

void tst_DeviceRead::commandLineReadsTheCopyFromTheDevice_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("verify") << QByteArray("verify -r");
    QTest::newRow("verify --copy (the re-check)") << QByteArray("verify -r --copy");
    QTest::newRow("check") << QByteArray("check");
}

// A tree copied onto the image, one file changed below the file system: --cached still sees the
// cache's bytes (which proves the change is below it), the default sees the medium's. With
// --copy, the file copied again is read back from the device by the re-check.
void tst_DeviceRead::commandLineReadsTheCopyFromTheDevice()
{
    QFETCH(QByteArray, command);
    auto dir = ext4Folder();
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    QTemporaryDir source(QString::fromUtf8(m_scratch.path("src-XXXXXX")));
    QVERIFY(source.isValid());
    const QByteArray src = source.path().toUtf8();
    const QByteArray dst = dir->path().toUtf8();
    // One file read in one segment, one read in several (two ways of reading the copy).
    const struct { const char* name; qint64 size; } files[] = {{"small", 5000}, {"large", 3 << 20}};
    QByteArray manifest;
    for (const auto& f : files) {
        const QByteArray content = testsupport::patternBytes(f.size, quint32(f.size));
        QVERIFY(testsupport::writeFile(src + '/' + f.name, content));
        QVERIFY(testsupport::writeFile(dst + '/' + f.name, content));
        manifest += md5Of(content) + "  " + f.name + '\n';
    }
    const QByteArray md5File = src + ".md5";
    QVERIFY(testsupport::writeFile(md5File, manifest));
    QVERIFY(syncFileSystem(dst));
    QCOMPARE(testsupport::readFile(dst + "/small").size(), 5000); // in the cache
    const std::optional<qint64> onDisk = testsupport::physicalOffset(dst + "/small", 100);
    QVERIFY(onDisk);
    QVERIFY(testsupport::overwriteAt(m_ext4.image(), *onDisk, "CHANGED!"));

    const QByteArray cli = QByteArray("'") + CONCORDIX_CLI + "' " + command;
    const QByteArrayList operands = command.startsWith("check")
        ? QByteArrayList{"-C", dst, md5File} : QByteArrayList{src, dst};

    testsupport::Run cached = testsupport::runWith(cli + " --cached", operands, src);
    QVERIFY(cached.finished);
    QCOMPARE(cached.out, QByteArray());
    QCOMPARE(cached.exitCode, 0);
    QVERIFY2(cached.err.contains("2 files read through the page cache, as asked (ext4)"), cached.err);

    testsupport::Run device = testsupport::runWith(cli, operands, src);
    QVERIFY(device.finished);
    if (command.contains("--copy")) {
        QCOMPARE(device.exitCode, 0);
        QVERIFY2(device.err.contains("1 copied again"), device.err);
        QCOMPARE(testsupport::md5sumOf(dst + "/small"), md5Of(testsupport::readFile(src + "/small")));
        // Every file the run read: both in the first pass, and the one read again after its copy.
        QVERIFY2(device.err.contains("the copy was read from the device: 3 files (ext4)"), device.err);
    } else {
        QCOMPARE(device.exitCode, 1);
        QCOMPARE(device.out, QByteArray("differs\tsmall\n"));
        QVERIFY2(device.err.contains("the copy was read from the device: 2 files (ext4)"), device.err);
    }
}

void tst_DeviceRead::commandLineNamesFilesNotFromTheDevice_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<bool>("largeDiffers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArrayList>("said");
    const QByteArray reason = "read from memory on ext4: its data is kept inside the inode";
    QTest::newRow("counted, not claimed")
        << QByteArray() << false << 0 << QByteArray()
        << QByteArrayList{"2 files checked: 2 equal, 0 differ, 0 missing, 0 unreadable\n",
                          "1 file on ext4 read from memory: their data is kept inside the inode",
                          "1 file read from the device (ext4)"};
    QTest::newRow("--require-device: a record of its own")
        << QByteArray("--require-device") << false << 1 << QByteArray("not-from-device\tsmall\n")
        << QByteArrayList{"2 files checked: 1 equal, 0 differ, 0 missing, 0 unreadable; "
                          "1 file not read from the device\n",
                          "not read from the device: DST/small: " + reason};
    QTest::newRow("--require-device --copy: the record stays through the re-check")
        << QByteArray("--require-device --copy") << true << 1 << QByteArray("not-from-device\tsmall\n")
        << QByteArrayList{"1 copied again",
                          "2 files checked: 1 equal, 0 differ, 0 missing, 0 unreadable; "
                          "1 file not read from the device\n",
                          "not read from the device: DST/small: " + reason};
}

// A copy on ext4 with inline_data: "small" (60 bytes) lives inside its inode, "large" in blocks.
// A byte of small changed in the inode table below the file system is read by nobody (the
// inode's block stays cached), so the run must not say the copy came from the device; with
// --require-device small is a record of its own and the exit status 1, also when another file
// is copied again and read back.
void tst_DeviceRead::commandLineNamesFilesNotFromTheDevice()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, largeDiffers);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, said);
    auto dir = ext4Folder(true);
    if (!dir)
        QSKIP(qPrintable(m_noExt4));
    QTemporaryDir source(QString::fromUtf8(m_scratch.path("src-XXXXXX")));
    QVERIFY(source.isValid());
    const QByteArray src = source.path().toUtf8();
    const QByteArray dst = dir->path().toUtf8();
    const QByteArray small = testsupport::patternBytes(60, 1), large = testsupport::patternBytes(5000, 2);
    QVERIFY(testsupport::writeFile(src + "/small", small));
    QVERIFY(testsupport::writeFile(src + "/large", large));
    QVERIFY(testsupport::writeFile(dst + "/small", small));
    QVERIFY(testsupport::writeFile(dst + "/large", largeDiffers ? testsupport::patternBytes(5000, 3) : large));
    QVERIFY(syncFileSystem(dst));
    const std::optional<qint64> inInode = testsupport::physicalOffset(dst + "/small", 10, true);
    QVERIFY2(inInode, "the copy's 60 bytes are not inside its inode");
    QVERIFY(!testsupport::physicalOffset(dst + "/large", 10, true));
    QCOMPARE(testsupport::readFile(dst + "/small"), small); // cached
    QVERIFY(testsupport::overwriteAt(m_inline.image(), *inInode, "CHANGED!"));
    QCOMPARE(testsupport::md5sumOf(dst + "/small"), md5Of(small)); // below the cache

    QByteArray cli = QByteArray("'") + CONCORDIX_CLI + "' verify";
    if (!options.isEmpty())
        cli += ' ' + options;
    const testsupport::Run run = testsupport::runWith(cli, {src, dst}, src);
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, status);
    for (QByteArray text : said)
        QVERIFY2(run.err.contains(text.replace("DST/", dst + '/')), run.err.constData());
    QVERIFY2(!run.err.contains("the copy was read from the device"), run.err.constData());
    if (largeDiffers)
        QCOMPARE(testsupport::md5sumOf(dst + "/large"), md5Of(large));
}

void tst_DeviceRead::pinnedPagesWhereDirectReadsAreRefused_data()
{
    QTest::addColumn<bool>("requireDevice");
    QTest::newRow("counted, exit status 0") << false;
    QTest::newRow("--require-device: a record and exit status 1") << true;
}

// squashfs refuses direct reads, and another program maps the copy: its pages cannot be dropped,
// so it is read through the cache. Said on standard error; with --require-device also a record.
void tst_DeviceRead::pinnedPagesWhereDirectReadsAreRefused()
{
    QFETCH(bool, requireDevice);
    if (QStandardPaths::findExecutable(QStringLiteral("mksquashfs")).isEmpty())
        QSKIP("mksquashfs is missing (scripts/setup installs squashfs-tools)");
    QTemporaryDir work(QString::fromUtf8(m_scratch.path("pinned-XXXXXX")));
    QVERIFY(work.isValid());
    const QByteArray base = work.path().toUtf8();
    const QByteArray content = testsupport::patternBytes(200000, 5);
    QVERIFY(testsupport::makeFolder(base + "/src"));
    QVERIFY(testsupport::writeFile(base + "/src/copy", content));
    QString log;
    QCOMPARE(testsupport::runTool(QStringLiteral("mksquashfs"),
                                  {QString::fromUtf8(base + "/src"), QString::fromUtf8(base + "/squash.img"),
                                   QStringLiteral("-quiet"), QStringLiteral("-no-progress")}, &log), 0);
    Mounted squash;
    if (!squash.mountImage(base + "/squash.img", base + "/dst", QStringLiteral("loop,ro")))
        QSKIP(qPrintable(squash.why()));
    const QByteArray copy = squash.mountPoint() + "/copy";
    const int probe = ::open(copy.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        QSKIP("squashfs takes O_DIRECT on this kernel: no file system here refuses it");
    }
    const int fd = ::open(copy.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    void* map = ::mmap(nullptr, size_t(content.size()), PROT_READ, MAP_SHARED, fd, 0);
    QVERIFY(map != MAP_FAILED);
    auto unmap = qScopeGuard([&] {
        ::munmap(map, size_t(content.size()));
        ::close(fd);
    });
    QCOMPARE(QByteArray(static_cast<const char*>(map), content.size()), content); // every page held

    QByteArray cli = QByteArray("'") + CONCORDIX_CLI + "' verify";
    if (requireDevice)
        cli += " --require-device";
    const testsupport::Run run = testsupport::runWith(cli, {base + "/src", squash.mountPoint()}, base);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, requireDevice ? 1 : 0);
    QCOMPARE(run.out, requireDevice ? QByteArray("not-from-device\tcopy\n") : QByteArray());
    QVERIFY2(run.err.contains("1 file on squashfs read through the page cache: direct reads refused, "
                              "and cached pages stayed after the drop"), run.err.constData());
    QCOMPARE(run.err.contains("not read from the device: " + copy + ": read through the page cache "
                              "on squashfs: direct reads refused, and its cached pages stayed"),
             requireDevice);
    QVERIFY(!run.err.contains("the copy was read from the device"));
}

QTEST_GUILESS_MAIN(tst_DeviceRead)
#include "tst_deviceread.moc"
