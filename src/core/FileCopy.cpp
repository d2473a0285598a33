#include "FileCopy.h"

#include "AtomicReplace.h"
#include "FileSystem.h"
#include "PathBeneath.h"
#include "PathCodec.h"

#include <QByteArrayList>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace concordix {

namespace {

constexpr std::size_t kCopyChunk = 8u << 20;
constexpr char kTemporaryMark[] = ".concordix-";
// The extended attribute that proves a named temporary is ours: set on the descriptor before the
// first byte of content, it holds this process's run id (kRunIdDigits lowercase hex digits).
constexpr char kTemporaryAttribute[] = "user.concordix.temporary";
constexpr qsizetype kRunIdDigits = 32;
// A folder cleaned of dead temporaries is not listed again for this long by this process: a copy
// of many files into one folder reads it once, not once per file.
constexpr auto kCleanedFor = std::chrono::seconds(60);

// Copies the whole content of `in` to the empty file `out`, data region by data region: the holes
// of a sparse source are skipped and left as holes (the final length is set by ftruncate). Each
// region goes through the kernel's copy first (no trip through user space; reflinks where the file
// system has them), through read/write when the kernel cannot do it for this pair of files.
// Returns 0 or an errno value.
int copyContent(int in, int out, const Interrupt& interrupt, bool* cancelled)
{
    const auto stopAsked = [&] {
        if (interrupt && interrupt()) {
            *cancelled = true;
            return true;
        }
        return false;
    };
    bool kernelCopy = true;
    bool seekData = true;
    off_t pos = 0;
    off_t size = -1; // set once the end of the source is known
    thread_local std::vector<char> buffer;
    while (size < 0) {
        if (stopAsked())
            return ECANCELED;
        off_t start = pos;
        off_t end = std::numeric_limits<off_t>::max();
        if (seekData) {
            start = ::lseek(in, pos, SEEK_DATA);
            if (start < 0 && errno == ENXIO) {
                // Nothing but a hole from `pos` to the end.
                struct stat st {};
                if (::fstat(in, &st) != 0)
                    return errno;
                size = std::max<off_t>(st.st_size, pos);
                break;
            }
            if (start < 0) {
                if (errno != EINVAL && errno != EOPNOTSUPP)
                    return errno;
                seekData = false; // no hole information here: copy on to the end
                start = pos;
            } else {
                end = ::lseek(in, start, SEEK_HOLE);
                if (end < 0)
                    return errno;
            }
        }
        off_t at = start;
        while (at < end) {
            if (at != start && stopAsked())
                return ECANCELED;
            const std::size_t want = std::size_t(std::min<off_t>(end - at, off_t(kCopyChunk)));
            if (kernelCopy) {
                loff_t inOffset = at;
                loff_t outOffset = at;
                const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, want, 0);
                if (n > 0) {
                    at += n;
                    continue;
                }
                if (n == 0) {
                    size = at;
                    break;
                }
                if (errno == EINTR)
                    continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                    return errno;
                kernelCopy = false;
            }
            if (buffer.size() != kBlockBytes)
                buffer.resize(kBlockBytes);
            const ssize_t n = ::pread(in, buffer.data(), std::min(want, buffer.size()), at);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0) {
                size = at;
                break;
            }
            if (!writeAllAt(out, buffer.data(), std::size_t(n), at))
                return errno;
            at += n;
        }
        pos = end;
    }
    if (::ftruncate(out, size) != 0)
        return errno;
    return 0;
}

// True for a name of the form the copy gives its temporaries (".NAME.concordix-XXXX.tmp"). The
// form alone proves nothing: a user may name a file so.
bool hasTemporaryForm(const QByteArray& name)
{
    if (!name.startsWith('.') || !name.endsWith(".tmp"))
        return false;
    const qsizetype mark = name.lastIndexOf(kTemporaryMark);
    if (mark < 2)
        return false;
    const qsizetype from = mark + qsizetype(sizeof kTemporaryMark) - 1;
    const qsizetype to = name.size() - 4;
    if (to <= from || to - from > 13) // 2^64 takes 13 digits in base 36
        return false;
    for (qsizetype i = from; i < to; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Makes the entry `create` makes under a fresh name of the copy's own form for `name`.
QByteArray copyTemporary(const QByteArray& name, const std::function<bool(const QByteArray&)>& create)
{
    return createUnderFreshName(name, kTemporaryMark, 16, create);
}

bool environmentSays(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value && std::strcmp(value, "0") != 0;
}

// The named temporary is used where the file system has no unnamed files, where /proc (through
// which an unnamed file gets its name) is not mounted, or when the environment asks for it (to
// test the path of such file systems on any machine).
bool namedTemporaryOnly()
{
    if (environmentSays("CONCORDIX_COPY_NAMED_TEMPORARY"))
        return true;
    return ::access("/proc/self/fd", X_OK) != 0;
}

// Tests of file systems that keep no extended attributes (vfat, some network shares) set
// CONCORDIX_COPY_NO_TEMPORARY_MARK: marks can then be neither written nor read.
bool marksUnavailable()
{
    return environmentSays("CONCORDIX_COPY_NO_TEMPORARY_MARK");
}

// A random id made once by this process, from the system's random source.
const QByteArray& runId()
{
    static const QByteArray id = [] {
        QByteArray hex;
        for (int i = 0; i < 2; ++i)
            hex += QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
        return hex;
    }();
    return id;
}

// Marks the file open at `fd` as a temporary of ours. Without the mark (the file system keeps no
// extended attributes) the file is a user's to every later look: never removed, listed as extra.
void markAsOurs(int fd)
{
    if (!marksUnavailable())
        ::fsetxattr(fd, kTemporaryAttribute, runId().constData(), std::size_t(runId().size()), 0);
}

bool carriesOurMark(int fd)
{
    if (marksUnavailable())
        return false;
    char value[kRunIdDigits + 1];
    if (::fgetxattr(fd, kTemporaryAttribute, value, sizeof value) != kRunIdDigits)
        return false;
    return std::all_of(value, value + kRunIdDigits,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// True when the entry `name` of `dirfd` is still the file open at `fd`.
bool stillNamed(int dirfd, const QByteArray& name, int fd)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dirfd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The entry `name` of `dirfd`, opened for reading, when it is a temporary we can prove ours: a
// name of our form, a regular file (never a link, nothing opened through one) and our mark on it.
// Empty otherwise.
UniqueFd openOwnTemporary(int dirfd, const QByteArray& name)
{
    if (!hasTemporaryForm(name))
        return {};
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    UniqueFd fd(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || !stillNamed(dirfd, name, fd.get()) || !carriesOurMark(fd.get()))
        return {};
    return fd;
}

// A folder by device, inode and birth time (where the file system keeps it): a folder removed and
// made again under the same inode number is another folder.
struct CleanedFolder
{
    dev_t dev;
    ino_t ino;
    qint64 bornSec;
    quint32 bornNsec;
    std::chrono::steady_clock::time_point when;
};
std::mutex g_cleanedMutex;
std::vector<CleanedFolder> g_cleaned;

// True the first time in a while this process sees the folder.
bool cleanDue(int dirfd)
{
    struct statx stx {};
    if (::statx(dirfd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0)
        return true;
    const dev_t dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    const bool born = stx.stx_mask & STATX_BTIME;
    const qint64 bornSec = born ? qint64(stx.stx_btime.tv_sec) : 0;
    const quint32 bornNsec = born ? stx.stx_btime.tv_nsec : 0;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_cleanedMutex);
    std::erase_if(g_cleaned, [&](const CleanedFolder& c) { return now - c.when > kCleanedFor; });
    for (const CleanedFolder& c : g_cleaned) {
        if (c.dev == dev && c.ino == stx.stx_ino && c.bornSec == bornSec && c.bornNsec == bornNsec)
            return false;
    }
    g_cleaned.push_back({dev, ino_t(stx.stx_ino), bornSec, bornNsec, now});
    return true;
}

// Removes the temporaries that writers which died left in the folder: only files proven ours
// (openOwnTemporary) whose lock can be taken. A live writer holds an exclusive lock on its
// temporary for as long as it lives. Links, files without our mark and everything on a file
// system without locks or extended attributes stay.
void removeDeadTemporaries(int dirfd)
{
    if (!cleanDue(dirfd))
        return;
    QByteArrayList names;
    {
        const int listing = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return;
        DIR* d = ::fdopendir(listing);
        if (!d) {
            ::close(listing);
            return;
        }
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (hasTemporaryForm(name))
                names.append(name);
        }
        ::closedir(d);
    }
    for (const QByteArray& name : names) {
        const UniqueFd fd = openOwnTemporary(dirfd, name);
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(dirfd, name, fd.get()))
            ::unlinkat(dirfd, name.constData(), 0);
    }
}

// The folder that holds the destination, reached without following a link (openParentBeneath),
// and cleared of the temporaries of writers that died.
template <typename Root>
Expected<ParentDir> openDestinationFolder(const Root& root, const QString& relativePath,
                                          const QString& destination)
{
    auto parent = openParentBeneath(root, relativePath, destination);
    if (parent)
        removeDeadTemporaries(parent->fd.get());
    return parent;
}

Failure linkRefused(const QString& destination)
{
    return Failure::invalid(destination,
                            QStringLiteral("a symbolic link: a copy is never written through a link, it is left as it is"));
}

// Faults when the user may not change the file `name` (a read-only file is left as it was). The
// kernel's own test for the effective user: root passes it.
std::optional<Failure> readOnlyRefusal(int dirfd, const QByteArray& name, const QString& destination)
{
    if (::faccessat(dirfd, name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
        return std::nullopt;
    if (errno != EACCES && errno != EPERM)
        return std::nullopt; // no answer: the writes that follow will tell
    Failure f = Failure::fromErrno(destination, EACCES);
    f.reason = QStringLiteral("read-only for this user: left as it is");
    return f;
}

// The source of a copy: its folder (opened by the caller) and its name in it.
struct SourceEntry
{
    const ParentDir& folder;
    const QString& shown;
};

// The source file open for reading and locked, or, for a link that leads nowhere, no descriptor.
struct SourceFile
{
    UniqueFd fd;
    struct stat st {};
};

// Opens the source, following a last link to a file as reading does.
Expected<SourceFile> openSource(const SourceEntry& source)
{
    const int dirfd = source.folder.fd.get();
    const QByteArray& name = source.folder.name;
    SourceFile s;
    s.fd = UniqueFd(::openat(dirfd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!s.fd) {
        const int err = errno;
        struct stat lst {};
        if ((err == ENOENT || err == ELOOP)
            && ::fstatat(dirfd, name.constData(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode))
            return s;
        return Failure::fromErrno(source.shown, err);
    }
    if (::fstat(s.fd.get(), &s.st) != 0)
        return Failure::fromErrno(source.shown);
    if (!S_ISREG(s.st.st_mode))
        return Failure::notRegular(source.shown);
    if (::flock(s.fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Failure::locked(source.shown) : Failure::fromErrno(source.shown);
    ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return s;
}

// What the new file takes over from the destination it replaces.
struct Replacement
{
    UniqueFd old; // the old destination, locked while it is replaced; empty for a new file
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Looks at the destination `name` in `dirfd`: a link, another kind of file, the source itself or
// a file the user may not change is refused; an existing file is locked so nobody digests or
// copies it while it is replaced.
Expected<Replacement> examineDestination(int dirfd, const QByteArray& name, const struct stat& sst,
                                         const QString& destination)
{
    Replacement r;
    const mode_t sourceBits = sst.st_mode & 07777;
    r.mode = sourceBits & 0777;
    r.old = UniqueFd(::openat(dirfd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!r.old) {
        if (errno == ELOOP)
            return linkRefused(destination);
        if (errno != ENOENT)
            return Failure::fromErrno(destination);
        return r;
    }
    struct stat dst {};
    if (::fstat(r.old.get(), &dst) != 0)
        return Failure::fromErrno(destination);
    if (!S_ISREG(dst.st_mode))
        return Failure::notRegular(destination);
    if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino)
        return Failure::invalid(destination, QStringLiteral("source and destination are the same file"));
    if (auto refused = readOnlyRefusal(dirfd, name, destination))
        return *refused;
    if (::flock(r.old.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Failure::locked(destination) : Failure::fromErrno(destination);
    r.mode = dst.st_mode & sourceBits;
    r.owner = dst.st_uid;
    r.group = dst.st_gid;
    return r;
}

// The file the new content goes into: unnamed (no name until it is finished) or named.
struct Temporary
{
    UniqueFd fd;
    QByteArray name; // empty while unnamed
};

// A hidden named temporary beside `name`, locked and marked as ours before any content goes in.
// Locked before it is marked: from the moment a clean-up could take it for ours, its lock says
// its writer lives.
Expected<Temporary> createNamedTemporary(int dirfd, const QByteArray& name, mode_t createMode,
                                         const QString& destination)
{
    Temporary t;
    t.name = copyTemporary(name, [&](const QByteArray& tmp) {
        t.fd = UniqueFd(::openat(dirfd, tmp.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
        if (!t.fd)
            return false;
        if (::flock(t.fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            t.fd.reset(); // not ours to write: someone else holds it
            errno = EEXIST;
            return false;
        }
        if (!stillNamed(dirfd, tmp, t.fd.get())) {
            t.fd.reset(); // the name went to another file between our create and our lock
            errno = EEXIST;
            return false;
        }
        markAsOurs(t.fd.get());
        return true;
    });
    if (t.name.isEmpty())
        return Failure::fromErrno(destination);
    return t;
}

// The new content goes into an unnamed file in the destination folder where the file system
// allows it (a killed process then leaves nothing behind), else into a named one.
Expected<Temporary> createTemporary(int dirfd, const QByteArray& name, mode_t createMode,
                                    const QString& destination)
{
    if (!namedTemporaryOnly()) {
        Temporary t;
        t.fd = UniqueFd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
        if (t.fd) {
            // Lock and mark cover the name the file gets before the rename, too.
            ::flock(t.fd.get(), LOCK_EX | LOCK_NB);
            markAsOurs(t.fd.get());
            return t;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return Failure::fromErrno(destination);
    }
    return createNamedTemporary(dirfd, name, createMode, destination);
}

// Gives the finished content of an unnamed temporary a name, which the rename then puts over the
// destination.
bool nameTemporary(int dirfd, const QByteArray& name, Temporary* t)
{
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(t->fd.get());
    t->name = copyTemporary(name, [&](const QByteArray& tmp) {
        return ::linkat(AT_FDCWD, procPath.constData(), dirfd, tmp.constData(), AT_SYMLINK_FOLLOW) == 0;
    });
    return !t->name.isEmpty();
}

// Fills the temporary with the source's content under the old file's owner and bits, and
// renames it over the destination. Any failure removes the temporary; the destination stays.
Expected<void> writeReplacement(SourceFile& source, const ParentDir& folder, Replacement& r,
                                const QString& destination, const Interrupt& interrupt)
{
    const int dirfd = folder.fd.get();
    const bool replacing = bool(r.old);
    // Until its final bits are set the new file is readable by its writer alone. A new destination
    // is created with the source's bits, which the umask restricts.
    auto made = createTemporary(dirfd, folder.name, replacing ? 0600 : r.mode, destination);
    if (!made)
        return made.failure();
    Temporary& t = *made;
    auto discard = [&](int err) {
        if (!t.name.isEmpty())
            ::unlinkat(dirfd, t.name.constData(), 0);
        return Failure::fromErrno(destination, err);
    };
    // The replacement keeps the old file's owner where we may give it (running as root, a copy
    // into a user's folder must not leave files that user cannot change), then its mode bits;
    // chown clears set-id bits, so the mode comes second.
    if (replacing && ::geteuid() == 0 && ::fchown(t.fd.get(), r.owner, r.group) != 0)
        return discard(errno);
    if (replacing && ::fchmod(t.fd.get(), r.mode) != 0)
        return discard(errno);

    bool cancelled = false;
    if (int err = copyContent(source.fd.get(), t.fd.get(), interrupt, &cancelled)) {
        Failure f = discard(err);
        return cancelled ? Failure::cancelled(destination) : f;
    }
    if (t.name.isEmpty() && !nameTemporary(dirfd, folder.name, &t))
        return Failure::fromErrno(destination);
    // The re-check reads the copy back from the device: its pages go once they are on the disk,
    // so that no later read through the cache is served what was meant to be written rather
    // than what was. Written back without a device flush (renameOver's fsync makes it durable);
    // a failed write-back is that fsync's to report.
    if (::sync_file_range(t.fd.get(), 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                                 | SYNC_FILE_RANGE_WAIT_AFTER) == 0)
        ::posix_fadvise(t.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Renamed while the lock is still held, so the name is never taken for a dead writer's.
    if (!renameOver(dirfd, std::move(t.fd), t.name, folder.name, TemporaryHeld::UntilRenamed))
        return Failure::fromErrno(destination);
    return {};
}

Expected<QByteArray> readLinkTarget(const ParentDir& link, const QString& shown)
{
    struct stat sst {};
    if (::fstatat(link.fd.get(), link.name.constData(), &sst, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::fromErrno(shown);
    if (!S_ISLNK(sst.st_mode))
        return Failure::invalid(shown, QStringLiteral("not a symbolic link"));
    QByteArray target;
    std::size_t capacity = sst.st_size > 0 ? std::size_t(sst.st_size) + 1 : 256;
    while (true) {
        target.resize(qsizetype(capacity));
        const ssize_t n = ::readlinkat(link.fd.get(), link.name.constData(), target.data(), capacity);
        if (n < 0)
            return Failure::fromErrno(shown);
        if (std::size_t(n) < capacity) {
            target.resize(n);
            return target;
        }
        capacity *= 2;
    }
}

// copyLink between two opened folders. A link cannot carry our mark: a link temporary left by a
// writer that died is never taken for ours and stays.
Expected<void> copyLinkInto(const SourceEntry& source, const ParentDir& folder, const QString& destination)
{
    auto target = readLinkTarget(source.folder, source.shown);
    if (!target)
        return target.failure();
    const int dirfd = folder.fd.get();
    const QByteArray& name = folder.name;

    struct stat dst {};
    const bool exists = ::fstatat(dirfd, name.constData(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return Failure::fromErrno(destination);
    if (exists && S_ISDIR(dst.st_mode))
        return Failure{Failure::Kind::NotRegular, destination, 0,
                       QStringLiteral("a folder: not replaced by a link")};
    if (exists && S_ISLNK(dst.st_mode)) {
        QByteArray current(qsizetype(target->size()) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(dirfd, name.constData(), current.data(), std::size_t(current.size()));
        if (n == target->size() && current.left(n) == *target)
            return {};
    } else if (exists) {
        if (auto refused = readOnlyRefusal(dirfd, name, destination))
            return *refused;
    }

    const QByteArray tmpName = copyTemporary(name, [&](const QByteArray& tmp) {
        return ::symlinkat(target->constData(), dirfd, tmp.constData()) == 0;
    });
    if (tmpName.isEmpty())
        return Failure::fromErrno(destination);
    if (exists && ::geteuid() == 0
        && ::fchownat(dirfd, tmpName.constData(), dst.st_uid, dst.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        ::unlinkat(dirfd, tmpName.constData(), 0);
        return Failure::fromErrno(destination, err);
    }
    if (!renameOver(dirfd, UniqueFd(), tmpName, name, TemporaryHeld::UntilRenamed))
        return Failure::fromErrno(destination);
    return {};
}

using FolderOpener = std::function<Expected<ParentDir>()>;

// The one copy every entry point goes through: the source from its opened folder, then the
// destination folder (opened by `openDestination`, beneath the destination root), then the
// replace. A source link that leads nowhere is copied as a link.
Expected<void> copyFromFolder(const SourceEntry& source, const FolderOpener& openDestination,
                              const QString& destination, const Interrupt& interrupt)
{
    auto in = openSource(source);
    if (!in)
        return in.failure();
    auto folder = openDestination();
    if (!folder)
        return folder.failure();
    if (!in->fd)
        return copyLinkInto(source, *folder, destination);
    auto replacement = examineDestination(folder->fd.get(), folder->name, in->st, destination);
    if (!replacement)
        return replacement.failure();
    return writeReplacement(*in, *folder, *replacement, destination, interrupt);
}

// A source named by the user: links on the way to it are followed.
Expected<void> copyFromPath(const QString& source, const QString& root, const QString& relativePath,
                            const QString& destination, const Interrupt& interrupt)
{
    auto folder = openParent(source);
    if (!folder)
        return folder.failure();
    return copyFromFolder({*folder, source},
                          [&] { return openDestinationFolder(root, relativePath, destination); },
                          destination, interrupt);
}

} // namespace

Expected<void> copyBeneath(const QString& source, const QString& destinationRoot,
                           const QString& relativePath, const Interrupt& interrupt)
{
    return copyFromPath(source, destinationRoot, relativePath, joinBeneath(destinationRoot, relativePath),
                        interrupt);
}

Expected<void> copyBeneath(const TreeRoot& source, const TreeRoot& destination,
                           const QString& relativePath, const Interrupt& interrupt)
{
    const QString sourceShown = source.shown(relativePath);
    const QString destinationShown = destination.shown(relativePath);
    auto folder = openParentBeneath(source.fd(), relativePath, sourceShown);
    if (!folder) {
        Failure f = folder.failure();
        if (f.error == ELOOP)
            f.reason = QStringLiteral("a folder on the way is a symbolic link (never read through beneath the source folder)");
        return f;
    }
    return copyFromFolder({*folder, sourceShown},
                          [&] { return openDestinationFolder(destination.fd(), relativePath, destinationShown); },
                          destinationShown, interrupt);
}

Expected<void> copiar_arquivo(const QString& source, const QString& destination, const Interrupt& interrupt)
{
    QString path = destination;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return copyFromPath(source, QStringLiteral("."), path, destination, interrupt);
    return copyFromPath(source, slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1),
                        destination, interrupt);
}

Expected<void> copyLink(const QString& sourceLink, const QString& destinationRoot,
                        const QString& relativePath)
{
    const QString destination = joinBeneath(destinationRoot, relativePath);
    auto source = openParent(sourceLink);
    if (!source)
        return source.failure();
    auto folder = openDestinationFolder(destinationRoot, relativePath, destination);
    if (!folder)
        return folder.failure();
    return copyLinkInto({*source, sourceLink}, *folder, destination);
}

bool isOwnCopyTemporary(int dirfd, const QByteArray& name)
{
    return bool(openOwnTemporary(dirfd, name));
}

bool isOwnCopyTemporary(const QString& path)
{
    const QByteArray native = pathToNative(path);
    if (!hasTemporaryForm(native.mid(native.lastIndexOf('/') + 1)))
        return false;
    auto folder = openParent(path);
    return folder && isOwnCopyTemporary(folder->fd.get(), folder->name);
}

bool isOwnCopyTemporary(const TreeRoot& root, const QByteArray& relative)
{
    const qsizetype slash = relative.lastIndexOf('/');
    const QByteArray name = relative.mid(slash + 1);
    if (!hasTemporaryForm(name))
        return false;
    const UniqueFd folder = openFolderBeneath(root.fd(), slash < 0 ? QByteArray() : relative.left(slash));
    return folder && isOwnCopyTemporary(folder.get(), name);
}

} // namespace concordix
