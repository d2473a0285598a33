#include "FileSystem.h"

#include "PathBeneath.h"
#include "PathCodec.h"

#include <linux/openat2.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <time.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace concordix {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

Expected<OpenedFile> openRegularFile(const QString& path, bool sharedLock)
{
    return openRegularFile(FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed},
                           path, sharedLock);
}

namespace {
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
UniqueFd openStayingBeneathOnce(int rootFd, const QByteArray& relative, int flags);
} // namespace

Expected<ParentDir> openParent(const FileBeneath& file, const QString& shown)
{
    QByteArray bytes = file.relative;
    const qsizetype slash = bytes.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    const QByteArray name = bytes.mid(slash + 1);
    if (name.isEmpty())
        return Failure::fromErrno(shown, ENOTDIR); // as a short path "file/" fails
    UniqueFd fd = file.folders == FileBeneath::Folders::NoLinks
        ? openFolderBeneath(file.rootFd, folder)
        : file.folders == FileBeneath::Folders::Beneath
        ? (folder.size() >= PATH_MAX ? openFollowingBeneath(file.rootFd, folder, O_RDONLY | O_DIRECTORY)
                                     : openStayingBeneathOnce(file.rootFd, folder, O_RDONLY | O_DIRECTORY))
        : openLongAt(file.rootFd, folder, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        Failure f = Failure::fromErrno(shown);
        if (f.error == ELOOP && file.folders == FileBeneath::Folders::NoLinks)
            f.reason = QStringLiteral("a folder on the way is a symbolic link (not followed beneath the folder checked)");
        return f;
    }
    return ParentDir{std::move(fd), name};
}

namespace {

// Steps 3 to 5 for `fd`, opened after the look `looked`.
Expected<OpenedFile> checkedOpen(UniqueFd fd, const struct stat& looked, const QString& shown, bool sharedLock)
{
    OpenedFile out;
    out.fd = std::move(fd);
    if (::fstat(out.fd.get(), &out.st) != 0)
        return Failure::fromErrno(shown);
    Expected<void> accepted = acceptOpenedFile(out.fd.get(), looked, out.st, shown, sharedLock);
    if (!accepted)
        return accepted.failure();
    return out;
}

// Steps 1 to 5 at an entry named from a folder descriptor, links on its last name followed.
Expected<OpenedFile> openEntry(int at, const char* name, const QString& shown, bool sharedLock)
{
    struct stat looked {};
    if (::fstatat(at, name, &looked, 0) != 0)
        return Failure::fromErrno(shown);
    if (!S_ISREG(looked.st_mode))
        return Failure::notRegular(shown);
    UniqueFd fd(::openat(at, name, kReadFlags));
    if (!fd)
        return Failure::fromErrno(shown);
    return checkedOpen(std::move(fd), looked, shown, sharedLock);
}

Expected<OpenedFile> openThroughParent(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    auto parent = openParent(file, shown);
    if (!parent)
        return parent.failure();
    return openEntry(parent->fd.get(), parent->name.constData(), shown, sharedLock);
}

// A file with no link on any part of its path, opened in one call that refuses one anywhere
// (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Empty with errno set when that call failed;
// ENOSYS when this kernel lacks it.
UniqueFd openNoLinksBeneath(int rootFd, const QByteArray& relative)
{
    open_how how {};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how);
    return UniqueFd(fd >= 0 ? int(fd) : -1);
}

// One lookup beneath `rootFd`, links followed while they stay beneath it (PathBeneath.h).
UniqueFd openStayingBeneathOnce(int rootFd, const QByteArray& relative, int flags)
{
    return openOnceBeneath(rootFd, relative, flags);
}

Failure failureBeneath(const QString& shown)
{
    Failure f = Failure::fromErrno(shown);
    if (f.error == EXDEV)
        f.reason = QStringLiteral("a link leads out of the folder checked (not followed)");
    return f;
}

// The entry is looked at through a descriptor that opens nothing (O_PATH), found beneath the
// root as the open will find it: a folder, FIFO or device is never opened for reading, and a
// name that leads out of the root is refused by both. A name longer than one lookup takes
// (PATH_MAX) is found folder by folder, beneath the root all the same.
Expected<OpenedFile> openStayingBeneath(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    const auto once = [&](int flags) {
        return file.relative.size() >= PATH_MAX ? openFollowingBeneath(file.rootFd, file.relative, flags)
                                                : openStayingBeneathOnce(file.rootFd, file.relative, flags);
    };
    const UniqueFd entry = once(O_PATH);
    if (!entry)
        return failureBeneath(shown);
    struct stat looked {};
    if (::fstat(entry.get(), &looked) != 0)
        return Failure::fromErrno(shown);
    if (!S_ISREG(looked.st_mode))
        return Failure::notRegular(shown);
    UniqueFd fd = once(kReadFlags);
    if (!fd)
        return failureBeneath(shown);
    return checkedOpen(std::move(fd), looked, shown, sharedLock);
}

Failure becameLink(const QString& shown)
{
    return Failure::refused(Failure::Cause::BecameLink, shown, fileBecameLinkReason());
}

// A link at the last name of a source, followed only while it stays beneath the root (links on
// the way included, absolute targets that name a place beneath it too): one that leads out is
// refused with EXDEV, for the caller to compare as a link.
Expected<OpenedFile> openLinkBeneath(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    auto fail = [&] {
        Failure f = Failure::fromErrno(shown);
        if (f.error == EXDEV)
            f.reason = linkLeavesRootReason();
        return f;
    };
    const UniqueFd entry = openFollowingBeneath(file.rootFd, file.relative, O_PATH);
    if (!entry)
        return fail();
    struct stat looked {};
    if (::fstat(entry.get(), &looked) != 0)
        return Failure::fromErrno(shown);
    if (!S_ISREG(looked.st_mode))
        return Failure::notRegular(shown);
    UniqueFd fd = openFollowingBeneath(file.rootFd, file.relative, kReadFlags);
    if (!fd)
        return fail();
    return checkedOpen(std::move(fd), looked, shown, sharedLock);
}

// The last name of `file` opened with no link followed there: the listing saw no link.
Expected<OpenedFile> openNoLinkAtLast(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    auto parent = openParent(file, shown);
    if (!parent)
        return parent.failure();
    struct stat looked {};
    if (::fstatat(parent->fd.get(), parent->name.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::fromErrno(shown);
    if (S_ISLNK(looked.st_mode))
        return becameLink(shown);
    if (!S_ISREG(looked.st_mode))
        return Failure::notRegular(shown);
    UniqueFd fd(::openat(parent->fd.get(), parent->name.constData(), kReadFlags | O_NOFOLLOW));
    if (!fd)
        return errno == ELOOP ? becameLink(shown) : Failure::fromErrno(shown);
    return checkedOpen(std::move(fd), looked, shown, sharedLock);
}

// A source's last link: beneath the root, or wherever it leads when the caller asked.
Expected<OpenedFile> openSourceLink(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    if (file.listedNoLink)
        return becameLink(shown);
    if (file.followOutOfRoot)
        return openThroughParent(file, shown, sharedLock);
    return openLinkBeneath(file, shown, sharedLock);
}

} // namespace

Expected<OpenedFile> openRegularFile(const FileBeneath& file, const QString& shown, bool sharedLock)
{
    const QByteArray& bytes = file.relative;
    if (bytes.isEmpty())
        return Failure::fromErrno(shown, ENOENT);
    // A long path is looked at and opened from its parent folder, opened once, so both steps
    // name the same entry.
    if (file.folders == FileBeneath::Folders::NoLinks && bytes.size() >= PATH_MAX) {
        if (file.listedNoLink)
            return openNoLinkAtLast(file, shown, sharedLock);
        struct stat last {};
        auto parent = openParent(file, shown);
        if (!parent)
            return parent.failure();
        if (::fstatat(parent->fd.get(), parent->name.constData(), &last, AT_SYMLINK_NOFOLLOW) != 0)
            return Failure::fromErrno(shown);
        if (S_ISLNK(last.st_mode))
            return openSourceLink(file, shown, sharedLock);
        return openNoLinkAtLast(file, shown, sharedLock);
    }
    if (bytes.size() >= PATH_MAX && file.folders != FileBeneath::Folders::Beneath)
        return openThroughParent(file, shown, sharedLock);
    if (file.folders == FileBeneath::Folders::Followed)
        return openEntry(file.rootFd, bytes.constData(), shown, sharedLock);
    if (file.folders == FileBeneath::Folders::Beneath)
        return openStayingBeneath(file, shown, sharedLock);

    // No link on the way: the look does not follow the last name; a regular file is opened in
    // one call that refuses a link anywhere, a link to a file is followed while it stays beneath
    // the root.
    struct stat looked {};
    if (::fstatat(file.rootFd, bytes.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::fromErrno(shown);
    if (S_ISLNK(looked.st_mode))
        return openSourceLink(file, shown, sharedLock);
    if (!S_ISREG(looked.st_mode))
        return Failure::notRegular(shown);
    UniqueFd fd = openNoLinksBeneath(file.rootFd, bytes);
    if (!fd) {
        // A link since the look (at the last name, or a folder on the way), or a kernel without
        // openat2: the folder walk settles it, with no link followed at the last name.
        if (errno == ELOOP || errno == ENOSYS || errno == EPERM || errno == EAGAIN || errno == EXDEV)
            return openNoLinkAtLast(file, shown, sharedLock);
        return Failure::fromErrno(shown);
    }
    return checkedOpen(std::move(fd), looked, shown, sharedLock);
}

namespace {

// True when the file's content or status changed within the last few seconds (or claims to have
// changed in the future: a clock set back, a file from another machine).
bool changedRecently(const struct stat& st)
{
    constexpr time_t kQuietSeconds = 10;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t newest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
    return newest + kQuietSeconds >= now.tv_sec;
}

} // namespace

Expected<void> sameRegularFile(const struct stat& looked, const struct stat& opened, const QString& path)
{
    if (!S_ISREG(opened.st_mode))
        return Failure{Failure::Kind::NotRegular, path, 0,
                       QStringLiteral("replaced by something that is not a regular file while it was opened")};
    if (opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
        return Failure::invalid(path, QStringLiteral("the file was replaced while it was opened"));
    return {};
}

Expected<void> acceptOpenedFile(int fd, const struct stat& looked, const struct stat& opened,
                                const QString& path, bool sharedLock)
{
    if (Expected<void> same = sameRegularFile(looked, opened, path); !same)
        return same;
    if (sharedLock && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Failure::locked(path);
        return Failure::fromErrno(path);
    }
    // A write that had begun before `opened` was taken set its times then, and may still be
    // copying its bytes: reading alongside would mix old and new content that no later stat
    // tells apart. Seeking for data takes the file's lock that writes hold (ext4, tmpfs, btrfs),
    // so it returns once that write is done; any write after `opened` changes the times it shows.
    // A writer keeps the modification time within a clock tick or so of now while it copies, so
    // a file last changed well before now has no write under way, and is spared the seek (most
    // files a verification reads: the wait costs about a fifth of the time of a small file).
    if (!changedRecently(opened))
        return {};
    const off_t data = ::lseek(fd, 0, SEEK_DATA);
    if (data > 0)
        ::lseek(fd, 0, SEEK_SET); // a file that begins with a hole: reading starts at 0
    return {};
}

bool onPseudoFileSystem(dev_t device, int dirfd, const char* relative)
{
    // statfs(2)'s numbers of the file systems whose files the kernel makes up on demand.
    static constexpr std::uint32_t kPseudo[] = {
        0x9fa0,     // proc
        0x62656572, // sysfs
        0x64626720, // debugfs
        0x74726163, // tracefs
        0x73636673, // securityfs
        0x62656570, // configfs
        0x0027e0eb, // cgroup
        0x63677270, // cgroup2
        0xcafe4a11, // bpf
        0x6165676c, // pstore
        0xde5e81e4, // efivarfs
        0xf97cff8c, // selinuxfs
        0x43415d53, // smackfs
        0x65735543, // fusectl
        0x42494e4d, // binfmt_misc
        0x67596969, // rpc_pipefs
    };
    // Few: one per file system met. Trivially destructible on purpose: a thread-local with a
    // destructor registers it at first use, which glibc cannot survive when memory is short.
    struct Known
    {
        dev_t device;
        bool pseudo;
    };
    constexpr int kRemembered = 16;
    thread_local Known known[kRemembered];
    thread_local int count = 0;
    for (int i = 0; i < count; ++i)
        if (known[i].device == device)
            return known[i].pseudo;
    const UniqueFd entry(::openat(dirfd, relative, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct statfs fs {};
    if (!entry || ::fstatfs(entry.get(), &fs) != 0)
        return false; // not known yet: the open that follows tells what it is
    const auto magic = std::uint32_t(fs.f_type);
    const bool pseudo = std::find(std::begin(kPseudo), std::end(kPseudo), magic) != std::end(kPseudo);
    struct stat st {};
    if (::fstat(entry.get(), &st) == 0 && st.st_dev == device)
        known[count < kRemembered ? count++ : kRemembered - 1] = {device, pseudo};
    return pseudo;
}

QString fileBecameLinkReason()
{
    return QStringLiteral("replaced by a symbolic link while the run went on (not followed)");
}

QString linkLeavesRootReason()
{
    return QStringLiteral("a symbolic link that leads out of the folder checked (not followed)");
}

QString fileChangedReason()
{
    return QStringLiteral("the file changed while it was read");
}

Expected<void> compareUnchanged(const struct stat& before, const struct stat& after,
                                const QString& path)
{
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino
        || (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT) || after.st_size != before.st_size
        || !sameTime(after.st_mtim, before.st_mtim) || !sameTime(after.st_ctim, before.st_ctim))
        return Failure::refused(Failure::Cause::FileChanged, path, fileChangedReason());
    return {};
}

Expected<void> confirmUnchanged(int fd, const struct stat& before, const QString& path)
{
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        return Failure::fromErrno(path);
    return compareUnchanged(before, after, path);
}

bool isMachineLimit(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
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
