#pragma once
// File systems for tests about the medium: an image file made and mounted through a loop device
// (root only), and memory file systems (tmpfs, ramfs). A test changes the image file itself,
// below the mounted file system, to see whether a read reaches the medium or stops at the page
// cache. Everything mounted here is unmounted and removed when the object goes, a failed test
// included.

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace testsupport {

// Runs a command; its exit code (-1: it could not start or did not end), output and errors in `log`.
inline int runTool(const QString& program, const QStringList& args, QString* log = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (log)
            *log = program + QStringLiteral(": could not be started");
        return -1;
    }
    const bool ended = p.waitForFinished(120000);
    if (log)
        *log = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (!ended || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

class Mounted
{
public:
    Mounted() = default;
    ~Mounted() { unmount(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    // A memory file system ("tmpfs", "ramfs") at `mountPoint` (an empty folder).
    bool mountMemory(const QByteArray& type, const QByteArray& mountPoint)
    {
        return mount({QStringLiteral("-t"), QString::fromUtf8(type), QStringLiteral("none")}, mountPoint);
    }

    // `image` (made beforehand) attached to a free loop device and mounted at `mountPoint`; the
    // device is released with the mount (autoclear).
    bool mountImage(const QByteArray& image, const QByteArray& mountPoint, const QString& options = QStringLiteral("loop"))
    {
        m_image = image;
        return mount({QStringLiteral("-o"), options, QString::fromUtf8(image)}, mountPoint);
    }

    // An ext4 image of `bytes` (sparse) at `image`, 4 KiB blocks, mounted at `mountPoint`;
    // `features` are mkfs.ext4 -O's ("inline_data").
    bool mountNewExt4(const QByteArray& image, qint64 bytes, const QByteArray& mountPoint,
                      const QString& features = QString())
    {
        const int fd = ::open(image.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, bytes) != 0) {
            m_why = QStringLiteral("cannot make the image file %1").arg(QString::fromUtf8(image));
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        ::close(fd);
        QString log;
        QStringList args{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"), QStringLiteral("4096"),
                         QStringLiteral("-E"), QStringLiteral("lazy_itable_init=0,lazy_journal_init=0")};
        if (!features.isEmpty())
            args << QStringLiteral("-O") << features;
        if (runTool(QStringLiteral("mkfs.ext4"), args << QString::fromUtf8(image), &log) != 0) {
            m_why = QStringLiteral("mkfs.ext4 failed: ") + log;
            return false;
        }
        return mountImage(image, mountPoint);
    }

    // Why the last mount failed; a test that needs it skips with this.
    QString why() const { return m_why; }
    QByteArray mountPoint() const { return m_mountPoint; }
    QByteArray image() const { return m_image; }

    void unmount()
    {
        if (m_mountPoint.isEmpty())
            return;
        const QString at = QString::fromUtf8(m_mountPoint);
        ::sync();
        for (int i = 0; i < 20; ++i) {
            if (runTool(QStringLiteral("umount"), {at}) == 0) {
                m_mountPoint.clear();
                return;
            }
            ::usleep(100000);
        }
        runTool(QStringLiteral("umount"), {QStringLiteral("-l"), at}); // busy: detached, freed once idle
        m_mountPoint.clear();
    }

private:
    bool mount(QStringList args, const QByteArray& mountPoint)
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting needs root");
            return false;
        }
        ::mkdir(mountPoint.constData(), 0755);
        args << QString::fromUtf8(mountPoint);
        QString log;
        if (runTool(QStringLiteral("mount"), args, &log) != 0) {
            m_why = QStringLiteral("mount %1 failed (no loop device can be made here?): %2")
                        .arg(args.join(QLatin1Char(' ')), log);
            return false;
        }
        m_mountPoint = mountPoint;
        return true;
    }

    QByteArray m_mountPoint;
    QByteArray m_image;
    QString m_why;
};

// Where byte `offset` of the file at `path` lies on its file system's device (for a loop mount,
// in the image file), from FIEMAP once its data is on the disk. Empty for a hole, or a file
// system that does not say; empty for inline data too unless `inlineData`: ext4 then gives the
// byte's place inside the inode table.
inline std::optional<qint64> physicalOffset(const QByteArray& path, qint64 offset, bool inlineData = false)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    alignas(struct fiemap) char space[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(space);
    map->fm_start = std::uint64_t(offset);
    map->fm_length = 1;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    if (!ok || map->fm_mapped_extents != 1)
        return std::nullopt;
    const struct fiemap_extent& e = map->fm_extents[0];
    if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_UNWRITTEN))
        return std::nullopt;
    if (bool(e.fe_flags & FIEMAP_EXTENT_DATA_INLINE) != inlineData
        || (!inlineData && (e.fe_flags & FIEMAP_EXTENT_NOT_ALIGNED)))
        return std::nullopt;
    if (std::uint64_t(offset) < e.fe_logical || std::uint64_t(offset) >= e.fe_logical + e.fe_length)
        return std::nullopt;
    return qint64(e.fe_physical + (std::uint64_t(offset) - e.fe_logical));
}

// Writes `bytes` at `offset` of the file at `path` (an image below a mounted file system) and
// makes them durable, so that a read from the device sees them whichever way the loop reads.
inline bool overwriteAt(const QByteArray& path, qint64 offset, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) == bytes.size()
        && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace testsupport
