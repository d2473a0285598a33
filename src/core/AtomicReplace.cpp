#include "AtomicReplace.h"

#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace concordix {

namespace {

// write(2) at the file position when `offset` is null, else pwrite(2) at *offset, which moves on.
bool writeAllFrom(int fd, const char* data, std::size_t size, off_t* offset)
{
    while (size > 0) {
        const ssize_t n = offset ? ::pwrite(fd, data, size, *offset) : ::write(fd, data, size);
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
        if (offset)
            *offset += n;
    }
    return true;
}

} // namespace

bool writeAll(int fd, const char* data, std::size_t size)
{
    return writeAllFrom(fd, data, size, nullptr);
}

bool writeAllAt(int fd, const char* data, std::size_t size, off_t offset)
{
    return writeAllFrom(fd, data, size, &offset);
}

QByteArray createUnderFreshName(const QByteArray& name, const char* mark, int attempts,
                                const std::function<bool(const QByteArray& temporary)>& create)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const quint64 r = QRandomGenerator::system()->generate64();
        QByteArray temporary = "." + name.left(200) + mark + QByteArray::number(r, 36) + ".tmp";
        if (create(temporary))
            return temporary;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

bool renameOver(int dirfd, UniqueFd fd, const QByteArray& temporary, const QByteArray& name,
                TemporaryHeld held)
{
    // The content reaches the disk before the rename makes it the file: a crash leaves the old
    // file or the new one whole, never a torn one. The first error is the one reported.
    int err = 0;
    if (fd && ::fsync(fd.get()) != 0)
        err = errno;
    if (held == TemporaryHeld::ClosedBeforeRename && fd && ::close(fd.release()) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::renameat(dirfd, temporary.constData(), dirfd, name.constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(dirfd, temporary.constData(), 0);
        errno = err;
        return false;
    }
    fd.reset();
    ::fsync(dirfd);
    return true;
}

} // namespace concordix
