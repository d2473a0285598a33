#include "PathBeneath.h"

#include "PathCodec.h"

#include <QByteArrayList>

#include <fcntl.h>
#include <cstdint>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace concordix {

namespace {

// The names of `relative`, empty names and "." left out. False when one of them is "..".
bool splitNames(const QByteArray& relative, QByteArrayList* names)
{
    for (const QByteArray& part : relative.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        names->append(part);
    }
    return true;
}

UniqueFd walkFolderByFolder(int rootFd, const QByteArrayList& names)
{
    UniqueFd current;
    int at = rootFd;
    for (const QByteArray& name : names) {
        UniqueFd next(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link; tell the two apart.
            const int err = errno;
            struct stat st {};
            if ((err == ENOTDIR || err == ELOOP)
                && ::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
            else
                errno = err;
            return {};
        }
        current = std::move(next);
        at = current.get();
    }
    if (!current)
        return UniqueFd(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return current;
}

} // namespace

UniqueFd openFolderBeneath(int rootFd, const QByteArray& relative, BeneathWalk walk)
{
    QByteArrayList names;
    if (!splitNames(relative, &names)) {
        errno = EXDEV;
        return {};
    }
    if (names.isEmpty())
        return UniqueFd(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray joined = names.join('/');
    if (walk == BeneathWalk::Auto && joined.size() < PATH_MAX) {
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, rootFd, joined.constData(), &how, sizeof how);
        if (fd >= 0)
            return UniqueFd(int(fd));
        // Kernels before 5.6 (or a filter that forbids the call): the walk below does the same.
        // EAGAIN is a rename racing the lookup, and so is EXDEV here (no name is ".."; the
        // kernel's last check finds a folder moved out during the lookup); the walk settles it.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG && errno != EAGAIN && errno != EXDEV)
            return {};
    }
    return walkFolderByFolder(rootFd, names);
}

namespace {

// The folder open at `fd` as the system resolved it (no link in it), or empty.
QByteArray resolvedPathOf(int fd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(link.constData(), buffer.data(), std::size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size() || buffer.at(0) != '/')
        return {};
    buffer.resize(n);
    return buffer;
}

} // namespace

UniqueFd openOnceBeneath(int dirfd, const QByteArray& relative, int flags)
{
    open_how how {};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = ::syscall(SYS_openat2, dirfd, relative.constData(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN); // a rename raced the lookup: look again
    return UniqueFd(fd >= 0 ? int(fd) : -1);
}

UniqueFd openFollowingBeneath(int rootFd, const QByteArray& relative, int flags)
{
    QByteArrayList names;
    if (!splitNames(relative, &names)) {
        errno = EXDEV;
        return {};
    }
    if (names.isEmpty()) {
        errno = ENOENT;
        return {};
    }
    QByteArray joined = names.join('/');
    int from = rootFd;
    UniqueFd parent;
    if (joined.size() >= PATH_MAX) {
        const QByteArray last = names.takeLast();
        parent = openFolderBeneath(rootFd, names.join('/'));
        if (!parent)
            return {};
        from = parent.get();
        joined = last;
    }
    // A chain of absolute links into the folder itself is followed link by link, as far as the
    // kernel follows links at all.
    for (int hops = 0; hops < 40; ++hops) {
        if (UniqueFd fd = openOnceBeneath(from, joined, flags))
            return fd;
        if (errno != EXDEV)
            return {};
        // Out of the folder, unless the last name is an absolute link to a place beneath it.
        const qsizetype slash = joined.lastIndexOf('/');
        const UniqueFd folder = slash < 0 ? UniqueFd(::fcntl(from, F_DUPFD_CLOEXEC, 0))
                                          : openFolderBeneath(from, joined.left(slash));
        const QByteArray name = joined.mid(slash + 1);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = folder ? ::readlinkat(folder.get(), name.constData(), target.data(),
                                                std::size_t(target.size()))
                                 : -1;
        const QByteArray base = resolvedPathOf(from);
        if (n <= 0 || n >= target.size() || target.at(0) != '/' || base.isEmpty()) {
            errno = EXDEV;
            return {};
        }
        target.resize(n);
        const QByteArray prefix = base == "/" ? base : base + '/';
        if (!target.startsWith(prefix)) {
            errno = EXDEV;
            return {};
        }
        joined = target.mid(prefix.size());
        QByteArrayList rest;
        if (!splitNames(joined, &rest) || rest.isEmpty()) {
            errno = EXDEV;
            return {};
        }
        joined = rest.join('/');
    }
    errno = ELOOP;
    return {};
}

Expected<ParentDir> openParentBeneath(const QString& root, const QString& relativePath,
                                      const QString& reportPath)
{
    const UniqueFd rootFd = openLong(pathToNative(root), O_RDONLY | O_DIRECTORY);
    if (!rootFd)
        return Failure::fromErrno(reportPath);
    return openParentBeneath(rootFd.get(), relativePath, reportPath);
}

Expected<ParentDir> openParentBeneath(int rootFd, const QString& relativePath,
                                      const QString& reportPath)
{
    QByteArrayList names;
    if (!splitNames(pathToNative(relativePath), &names))
        return Failure::invalid(reportPath, QStringLiteral("the path climbs out of the destination folder (\"..\")"));
    if (names.isEmpty())
        return Failure::invalid(reportPath, QStringLiteral("not a file name"));
    const QByteArray name = names.takeLast();

    UniqueFd folder = openFolderBeneath(rootFd, names.join('/'));
    if (!folder) {
        Failure f = Failure::fromErrno(reportPath);
        if (f.error == ELOOP)
            f.reason = QStringLiteral("a folder on the way is a symbolic link (a copy is never written through a link)");
        return f;
    }
    return ParentDir{std::move(folder), name};
}

QString joinBeneath(const QString& root, const QString& relativePath)
{
    if (root.isEmpty())
        return relativePath;
    if (root.endsWith(QLatin1Char('/')))
        return root + relativePath;
    return root + QLatin1Char('/') + relativePath;
}

} // namespace concordix
