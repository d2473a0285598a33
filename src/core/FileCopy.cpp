#include "FileCopy.h"

#include "AtomicReplace.h"
#include "FileSystem.h"
#include "PathBeneath.h"
#include "PathCodec.h"

#include <QByteArrayList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// A folder cleaned of dead temporaries is not listed again for this long by this process: a copy
// of many files into one folder reads it once, not once per file.
constexpr auto kCleanedFor = std::chrono::seconds(60);
// A link temporary lives for the microseconds between symlinkat and renameat; one this old was
// left by a writer that died.
constexpr time_t kDeadLinkSeconds = 60;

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

// Makes the entry `create` makes under a fresh name of the copy's own form for `name` (the form
// isCopyTemporaryName knows).
QByteArray copyTemporary(const QByteArray& name, const std::function<bool(const QByteArray&)>& create)
{
    return createUnderFreshName(name, kTemporaryMark, 16, create);
}

// The named temporary is used where the file system has no unnamed files, where /proc (through
// which an unnamed file gets its name) is not mounted, or when the environment asks for it (to
// test the path of such file systems on any machine).
bool namedTemporaryOnly()
{
    const char* forced = std::getenv("CONCORDIX_COPY_NAMED_TEMPORARY");
    if (forced && *forced && std::strcmp(forced, "0") != 0)
        return true;
    return ::access("/proc/self/fd", X_OK) != 0;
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

// Removes the temporaries that writers which died left in the folder. A live writer holds an
// exclusive lock on its temporary for as long as it lives, so a temporary whose lock can be taken
// is a dead writer's. Where the file system keeps no locks nothing is removed.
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
            if (isCopyTemporaryName(name))
                names.append(name);
        }
        ::closedir(d);
    }
    for (const QByteArray& name : names) {
        struct stat st {};
        if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            if (::time(nullptr) - st.st_ctime > kDeadLinkSeconds)
                ::unlinkat(dirfd, name.constData(), 0);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        const UniqueFd fd(::openat(dirfd, name.constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) == 0
            && ::fstatat(dirfd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(dirfd, name.constData(), 0);
    }
}

// The folder that holds the destination, reached without following a link (openParentBeneath),
// and cleared of the temporaries of writers that died.
Expected<ParentDir> openDestinationFolder(const QString& root, const QString& relativePath,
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

Expected<void> copyImpl(const QString& source, const QString& root, const QString& relativePath,
                        const QString& destination, const Interrupt& interrupt)
{
    UniqueFd in = openLong(pathToNative(source), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!in) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP) {
            auto lst = statPath(source, false);
            if (lst && S_ISLNK(lst->st_mode))
                return copyLink(source, root, relativePath);
        }
        return Failure::fromErrno(source, err);
    }
    struct stat sst {};
    if (::fstat(in.get(), &sst) != 0)
        return Failure::fromErrno(source);
    if (!S_ISREG(sst.st_mode))
        return Failure::notRegular(source);
    if (::flock(in.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Failure::locked(source) : Failure::fromErrno(source);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto parent = openDestinationFolder(root, relativePath, destination);
    if (!parent)
        return parent.failure();
    const int dirfd = parent->fd.get();
    const QByteArray& name = parent->name;

    const mode_t sourceBits = sst.st_mode & 07777;
    mode_t mode = sourceBits & 0777;
    bool keepMode = false;
    uid_t owner = 0;
    gid_t group = 0;
    UniqueFd old(::openat(dirfd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (old) {
        struct stat dst {};
        if (::fstat(old.get(), &dst) != 0)
            return Failure::fromErrno(destination);
        if (!S_ISREG(dst.st_mode))
            return Failure::notRegular(destination);
        if (dst.st_dev == sst.st_dev && dst.st_ino == sst.st_ino)
            return Failure::invalid(destination, QStringLiteral("source and destination are the same file"));
        if (auto refused = readOnlyRefusal(dirfd, name, destination))
            return *refused;
        // Nobody digests or copies the old destination while it is being replaced.
        if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Failure::locked(destination) : Failure::fromErrno(destination);
        mode = dst.st_mode & sourceBits;
        owner = dst.st_uid;
        group = dst.st_gid;
        keepMode = true;
    } else if (errno == ELOOP) {
        return linkRefused(destination);
    } else if (errno != ENOENT) {
        return Failure::fromErrno(destination);
    }

    // Until its final bits are set the new file is readable by its writer alone. A new destination
    // is created with the source's bits, which the umask restricts.
    const mode_t createMode = keepMode ? 0600 : mode;

    // The new content goes into an unnamed file in the destination folder where the file system
    // allows it (a killed process then leaves nothing behind), else into a hidden named one that
    // stays locked for as long as this process holds it, which tells the next copy into this
    // folder that it is not a dead writer's.
    QByteArray tmpName;
    bool unnamed = !namedTemporaryOnly();
    UniqueFd out;
    if (unnamed) {
        out = UniqueFd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode));
        if (!out) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                return Failure::fromErrno(destination);
            unnamed = false;
        } else {
            // The lock covers the name the file gets before the rename, too.
            ::flock(out.get(), LOCK_EX | LOCK_NB);
        }
    }
    if (!unnamed) {
        tmpName = copyTemporary(name, [&](const QByteArray& tmp) {
            out = UniqueFd(::openat(dirfd, tmp.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
            if (!out)
                return false;
            if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                // Another copy took it for a dead writer's between our create and our lock; it
                // removes the name.
                out.reset();
                errno = EEXIST;
                return false;
            }
            struct stat mine {};
            struct stat named {};
            if (::fstat(out.get(), &mine) != 0
                || ::fstatat(dirfd, tmp.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
                || mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
                out.reset(); // removed as a dead writer's before our lock: not ours any more
                errno = EEXIST;
                return false;
            }
            return true;
        });
        if (tmpName.isEmpty())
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
            discard(err);
            return Failure::cancelled(destination);
        }
        return discard(err);
    }

    if (unnamed) {
        // Give the finished content a temporary name, which the rename then puts over the
        // destination.
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(out.get());
        tmpName = copyTemporary(name, [&](const QByteArray& tmp) {
            return ::linkat(AT_FDCWD, procPath.constData(), dirfd, tmp.constData(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (tmpName.isEmpty())
            return Failure::fromErrno(destination);
    }
    // Renamed while the lock is still held, so the name is never taken for a dead writer's.
    if (!renameOver(dirfd, std::move(out), tmpName, name, TemporaryHeld::UntilRenamed))
        return Failure::fromErrno(destination);
    return {};
}

} // namespace

Expected<void> copyBeneath(const QString& source, const QString& destinationRoot,
                           const QString& relativePath, const Interrupt& interrupt)
{
    return copyImpl(source, destinationRoot, relativePath, joinBeneath(destinationRoot, relativePath),
                    interrupt);
}

Expected<void> copiar_arquivo(const QString& source, const QString& destination, const Interrupt& interrupt)
{
    QString path = destination;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return copyImpl(source, QStringLiteral("."), path, destination, interrupt);
    return copyImpl(source, slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1),
                    destination, interrupt);
}

Expected<void> copyLink(const QString& sourceLink, const QString& destinationRoot,
                        const QString& relativePath)
{
    const QString destination = joinBeneath(destinationRoot, relativePath);
    QByteArray target;
    {
        auto source = openParent(sourceLink);
        if (!source)
            return source.failure();
        struct stat sst {};
        if (::fstatat(source->fd.get(), source->name.constData(), &sst, AT_SYMLINK_NOFOLLOW) != 0)
            return Failure::fromErrno(sourceLink);
        if (!S_ISLNK(sst.st_mode))
            return Failure::invalid(sourceLink, QStringLiteral("not a symbolic link"));
        std::size_t capacity = sst.st_size > 0 ? std::size_t(sst.st_size) + 1 : 256;
        while (true) {
            target.resize(qsizetype(capacity));
            const ssize_t n = ::readlinkat(source->fd.get(), source->name.constData(), target.data(), capacity);
            if (n < 0)
                return Failure::fromErrno(sourceLink);
            if (std::size_t(n) < capacity) {
                target.resize(n);
                break;
            }
            capacity *= 2;
        }
    }

    auto parent = openDestinationFolder(destinationRoot, relativePath, destination);
    if (!parent)
        return parent.failure();
    const int dirfd = parent->fd.get();
    const QByteArray& name = parent->name;

    struct stat dst {};
    const bool exists = ::fstatat(dirfd, name.constData(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return Failure::fromErrno(destination);
    if (exists && S_ISDIR(dst.st_mode))
        return Failure{Failure::Kind::NotRegular, destination, 0,
                       QStringLiteral("a folder: not replaced by a link")};
    if (exists && S_ISLNK(dst.st_mode)) {
        QByteArray current(qsizetype(target.size()) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(dirfd, name.constData(), current.data(), std::size_t(current.size()));
        if (n == target.size() && current.left(n) == target)
            return {};
    } else if (exists) {
        if (auto refused = readOnlyRefusal(dirfd, name, destination))
            return *refused;
    }

    const QByteArray tmpName = copyTemporary(name, [&](const QByteArray& tmp) {
        return ::symlinkat(target.constData(), dirfd, tmp.constData()) == 0;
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

bool isCopyTemporaryName(const QByteArray& name)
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

} // namespace concordix

namespace concordix {

Expected<void> copyBeneath(const TreeRoot& source, const TreeRoot& destination,
                           const QString& relativePath, const Interrupt& interrupt)
{
    // For now by the folders' texts; to be opened beneath the two descriptors.
    return copyBeneath(source.shown(relativePath), destination.prefix(), relativePath, interrupt);
}

} // namespace concordix
