#include "FileSystem.h"

#include "PathCodec.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace concordix {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// Opens a long path one component at a time, each relative to the folder before it.
UniqueFd openByComponents(int base, const QByteArray& path, int flags, mode_t mode)
{
    UniqueFd dir;
    int at = base;
    qsizetype pos = 0;
    if (path.startsWith('/')) {
        dir = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            return {};
        at = dir.get();
        while (pos < path.size() && path.at(pos) == '/')
            ++pos;
    }
    while (true) {
        qsizetype slash = path.indexOf('/', pos);
        // The last component (a trailing "/" belongs to it) is opened with the caller's flags.
        qsizetype next = slash;
        while (next >= 0 && next < path.size() && path.at(next) == '/')
            ++next;
        if (slash < 0 || next >= path.size()) {
            QByteArray last = path.mid(pos);
            if (last.isEmpty())
                last = ".";
            return UniqueFd(::openat(at, last.constData(), flags | O_CLOEXEC, mode));
        }
        const QByteArray part = path.mid(pos, slash - pos);
        UniqueFd sub(::openat(at, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!sub)
            return {};
        dir = std::move(sub);
        at = dir.get();
        pos = next;
    }
}

} // namespace

UniqueFd openLong(const QByteArray& path, int flags, mode_t mode)
{
    return openLongAt(AT_FDCWD, path, flags, mode);
}

UniqueFd openLongAt(int dirfd, const QByteArray& path, int flags, mode_t mode)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return {};
    }
    if (path.size() < PATH_MAX)
        return UniqueFd(::openat(dirfd, path.constData(), flags | O_CLOEXEC, mode));
    return openByComponents(dirfd, path, flags, mode);
}

Expected<ParentDir> openParent(const QString& path)
{
    QByteArray bytes = pathToNative(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    if (bytes.isEmpty())
        return Failure::invalid(path, QStringLiteral("empty path"));
    const qsizetype slash = bytes.lastIndexOf('/');
    QByteArray dir;
    QByteArray name;
    if (slash < 0) {
        dir = ".";
        name = bytes;
    } else {
        dir = slash == 0 ? QByteArray("/") : bytes.left(slash);
        name = bytes.mid(slash + 1);
    }
    if (name.isEmpty() || name == "." || name == "..")
        return Failure::invalid(path, QStringLiteral("not a file name"));
    UniqueFd fd = openLong(dir, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return Failure::fromErrno(path);
    return ParentDir{std::move(fd), name};
}

Expected<struct stat> statPath(const QString& path, bool followLinks)
{
    const QByteArray bytes = pathToNative(path);
    struct stat st {};
    if (bytes.size() < PATH_MAX) {
        const int rc = followLinks ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st);
        if (rc != 0)
            return Failure::fromErrno(path);
        return st;
    }
    auto parent = openParent(path);
    if (!parent)
        return parent.failure();
    if (::fstatat(parent->fd.get(), parent->name.constData(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::fromErrno(path);
    return st;
}

bool isRegularFile(const QString& path)
{
    auto st = statPath(path, true);
    return st && S_ISREG(st->st_mode);
}

bool isFolder(const QString& path)
{
    auto st = statPath(path, true);
    return st && S_ISDIR(st->st_mode);
}

} // namespace concordix
