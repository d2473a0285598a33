#include "FileCopy.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include <vector>

namespace concordix {

namespace {

constexpr std::size_t kCopyChunk = 8u << 20;

// Writes all of [data, data+size), looping over short writes.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Copies the whole content of `in` (from its start) to `out`. Returns 0 or an errno value.
int copyContent(int in, int out, const Interrupt& interrupt, bool* cancelled)
{
    // In-kernel copy first (no trip through user space; reflinks where the file system has them),
    // plain read/write when the kernel cannot do it for this pair of files.
    bool kernelCopy = true;
    while (kernelCopy) {
        if (interrupt && interrupt()) {
            *cancelled = true;
            return ECANCELED;
        }
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            kernelCopy = false;
            break;
        }
        return errno;
    }
    thread_local std::vector<char> buffer(kBlockBytes);
    while (true) {
        if (interrupt && interrupt()) {
            *cancelled = true;
            return ECANCELED;
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (!writeAll(out, buffer.data(), std::size_t(n)))
            return errno;
    }
}

QByteArray temporaryName(const QByteArray& name)
{
    const quint64 r = QRandomGenerator::system()->generate64();
    return "." + name.left(200) + ".concordix-" + QByteArray::number(r, 36) + ".tmp";
}

} // namespace

Expected<void> copiar_arquivo(const QString& source, const QString& destination, const Interrupt& interrupt)
{
    UniqueFd in = openLong(pathToNative(source), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!in)
        return Failure::fromErrno(source);
    struct stat sst {};
    if (::fstat(in.get(), &sst) != 0)
        return Failure::fromErrno(source);
    if (!S_ISREG(sst.st_mode))
        return Failure::notRegular(source);
    if (::flock(in.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Failure::locked(source) : Failure::fromErrno(source);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // A destination that is a link is replaced where the link points, so the link stays.
    QString target = destination;
    {
        auto lst = statPath(destination, false);
        if (lst && S_ISLNK(lst->st_mode)) {
            const QByteArray bytes = pathToNative(destination);
            char* resolved = ::realpath(bytes.constData(), nullptr);
            if (resolved) {
                target = pathFromNative(QByteArray(resolved));
                ::free(resolved);
            }
        }
    }

    auto parent = openParent(target);
    if (!parent)
        return parent.failure();
    const int dirfd = parent->fd.get();
    const QByteArray& name = parent->name;

    mode_t mode = 0666;
    bool keepMode = false;
    uid_t owner = 0;
    gid_t group = 0;
    UniqueFd old(::openat(dirfd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (old) {
        struct stat dst {};
        if (::fstat(old.get(), &dst) != 0)
            return Failure::fromErrno(destination);
        if (!S_ISREG(dst.st_mode))
            return Failure::notRegular(destination);
        if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino)
            return Failure::invalid(destination, QStringLiteral("source and destination are the same file"));
        // Nobody digests or copies the old destination while it is being replaced.
        if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Failure::locked(destination) : Failure::fromErrno(destination);
        mode = dst.st_mode & 07777;
        owner = dst.st_uid;
        group = dst.st_gid;
        keepMode = true;
    } else if (errno != ENOENT) {
        return Failure::fromErrno(destination);
    }

    // The new content goes into an unnamed file in the destination folder where the file system
    // allows it (a killed process then leaves nothing behind), else into a hidden named one.
    QByteArray tmpName;
    bool unnamed = true;
    UniqueFd out(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (!out) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return Failure::fromErrno(destination);
        unnamed = false;
        for (int attempt = 0; attempt < 16 && !out; ++attempt) {
            tmpName = temporaryName(name);
            out = UniqueFd(::openat(dirfd, tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (!out && errno != EEXIST)
                return Failure::fromErrno(destination);
        }
        if (!out)
            return Failure::fromErrno(destination);
    }
    auto discard = [&](int err) {
        if (!unnamed && !tmpName.isEmpty())
            ::unlinkat(dirfd, tmpName.constData(), 0);
        return Failure::fromErrno(destination, err);
    };
    // The replacement keeps the old file's owner where we may give it (running as root, a copy
    // into a user's folder must not leave files that user cannot change), then its mode bits;
    // chown clears set-id bits, so the mode comes second.
    if (keepMode && ::geteuid() == 0 && ::fchown(out.get(), owner, group) != 0)
        return discard(errno);
    if (keepMode && ::fchmod(out.get(), mode) != 0)
        return discard(errno);

    bool cancelled = false;
    if (int err = copyContent(in.get(), out.get(), interrupt, &cancelled)) {
        if (cancelled) {
            if (!unnamed)
                ::unlinkat(dirfd, tmpName.constData(), 0);
            return Failure::cancelled(destination);
        }
        return discard(err);
    }
    if (::fsync(out.get()) != 0)
        return discard(errno);

    if (unnamed) {
        // Give the finished content a temporary name, then rename it over the destination.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(out.get());
        bool linked = false;
        for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
            tmpName = temporaryName(name);
            if (::linkat(AT_FDCWD, procPath.constData(), dirfd, tmpName.constData(), AT_SYMLINK_FOLLOW) == 0)
                linked = true;
            else if (errno != EEXIST)
                return Failure::fromErrno(destination);
        }
        if (!linked)
            return Failure::fromErrno(destination);
        unnamed = false;
    }
    if (::close(out.release()) != 0)
        return discard(errno);
    if (::renameat(dirfd, tmpName.constData(), dirfd, name.constData()) != 0)
        return discard(errno);
    ::fsync(dirfd);
    return {};
}

} // namespace concordix
