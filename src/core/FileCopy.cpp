#include "FileCopy.h"

#include "AtomicReplace.h"
#include "FileSystem.h"
#include "PathBeneath.h"
#include "PathCodec.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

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
// first byte of content, it holds this process's run id (kRunIdDigits lowercase hex digits) and
// what the file is (markBinding); it is taken off before the file gets its final name.
constexpr char kTemporaryAttribute[] = "user.concordix.temporary";
constexpr qsizetype kRunIdDigits = 32;
constexpr std::size_t kMarkCapacity = 128;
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

// What the mark says about the file it is set on: its inode number, and its birth time where the
// file system keeps one (an inode number used again later is another file). A copy of a marked
// file made by a tool that keeps extended attributes (cp -a, rsync -X) is a new inode, so the
// mark it carries along proves nothing there. Empty when the file cannot be looked at.
QByteArray markBinding(int fd)
{
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_INO))
        return {};
    QByteArray binding = QByteArray::number(quint64(stx.stx_ino));
    if (stx.stx_mask & STATX_BTIME)
        binding += ' ' + QByteArray::number(qint64(stx.stx_btime.tv_sec)) + '.'
                 + QByteArray::number(stx.stx_btime.tv_nsec).rightJustified(9, '0');
    return binding;
}

// Marks the file open at `fd` as a temporary of ours: the run id, a space and the file's own
// binding. Without the mark (the file system keeps no extended attributes) the file is a user's
// to every later look: never removed, listed as extra.
void markAsOurs(int fd)
{
    if (marksUnavailable())
        return;
    const QByteArray binding = markBinding(fd);
    if (binding.isEmpty())
        return;
    const QByteArray value = runId() + ' ' + binding;
    ::fsetxattr(fd, kTemporaryAttribute, value.constData(), std::size_t(value.size()), 0);
}

// True when the file open at `fd` carries a mark of ours bound to this very file. A mark of an
// older form (a run id alone) or bound to another inode proves nothing.
bool carriesOurMark(int fd)
{
    if (marksUnavailable())
        return false;
    char value[kMarkCapacity];
    const ssize_t n = ::fgetxattr(fd, kTemporaryAttribute, value, sizeof value);
    if (n <= kRunIdDigits || value[kRunIdDigits] != ' ')
        return false;
    if (!std::all_of(value, value + kRunIdDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    const QByteArray binding = markBinding(fd);
    return !binding.isEmpty()
        && QByteArray::fromRawData(value + kRunIdDigits + 1, qsizetype(n) - kRunIdDigits - 1) == binding;
}

// The digits a finished temporary's name carries: 13 base-36 digits drawn from the file's own
// binding (markBinding), so that the name itself proves the file ours. Empty when the file cannot
// be looked at.
QByteArray boundDigits(int fd)
{
    const QByteArray binding = markBinding(fd);
    if (binding.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash("concordix temporary " + binding, QCryptographicHash::Sha256);
    const quint64 value = qFromBigEndian<quint64>(digest.constData());
    return QByteArray::number(value, 36).rightJustified(13, '0');
}

// The name of the copy's form for `name` whose digits are the file's own (boundDigits), or empty.
QByteArray boundTemporaryName(const QByteArray& name, int fd)
{
    const QByteArray digits = boundDigits(fd);
    return digits.isEmpty() ? QByteArray() : "." + name.left(200) + kTemporaryMark + digits + ".tmp";
}

// True when the temporary name `name` (of the copy's form) carries the digits of the file open at
// `fd`. A copy of that file under the same name (cp -a, rsync) is another inode: its digits differ.
bool nameBoundTo(const QByteArray& name, int fd)
{
    const qsizetype from = name.lastIndexOf(kTemporaryMark) + qsizetype(sizeof kTemporaryMark) - 1;
    const QByteArray digits = name.mid(from, name.size() - 4 - from);
    return digits.size() == 13 && digits == boundDigits(fd);
}

// The 6 check digits of a named temporary's name: drawn from the folder that holds it (open at
// `dirfd`: inode number and birth time), the name it stands beside and its 7 random digits.
QByteArray folderCheckDigits(int dirfd, const QByteArray& name, const QByteArray& nonce)
{
    const QByteArray folder = markBinding(dirfd);
    if (folder.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash("concordix temporary in " + folder + '/' + name + '/' + nonce,
                                                       QCryptographicHash::Sha256);
    const quint64 value = qFromBigEndian<quint64>(digest.constData()) % 2176782336u; // 36^6
    return QByteArray::number(value, 36).rightJustified(6, '0');
}

// A fresh name of the copy's form for `name` in the folder open at `dirfd` that proves itself
// ours there from the moment the file is created: 7 random digits and 6 digits drawn from them,
// the folder and `name`. Nothing has to be added to the file after its creation, so no kill can
// find it unproven; a copy of it into another folder (cp -a, rsync) proves nothing there.
// Empty when the folder cannot be looked at.
QByteArray folderBoundName(int dirfd, const QByteArray& name)
{
    const QByteArray stem = name.left(200);
    const QByteArray nonce = QByteArray::number(QRandomGenerator::system()->bounded(quint64(78364164096)), 36) // 36^7
                                 .rightJustified(7, '0');
    const QByteArray check = folderCheckDigits(dirfd, stem, nonce);
    return check.isEmpty() ? QByteArray() : "." + stem + kTemporaryMark + nonce + check + ".tmp";
}

// True when the temporary name `entry` (of the copy's form) was made by folderBoundName for the
// folder open at `dirfd`.
bool nameBoundToFolder(int dirfd, const QByteArray& entry)
{
    const qsizetype mark = entry.lastIndexOf(kTemporaryMark);
    const qsizetype from = mark + qsizetype(sizeof kTemporaryMark) - 1;
    const QByteArray digits = entry.mid(from, entry.size() - 4 - from);
    if (digits.size() != 13)
        return false;
    return digits.mid(7) == folderCheckDigits(dirfd, entry.mid(1, mark - 1), digits.left(7));
}

// Takes the mark off the file open at `fd`, so that the file the copy finishes carries no
// attribute of ours. Returns 0, or the errno of a removal that failed (a file without the mark,
// or on a file system without extended attributes, is fine as it is).
int removeMark(int fd)
{
    if (marksUnavailable())
        return 0;
    if (::fremovexattr(fd, kTemporaryAttribute) == 0 || errno == ENODATA || errno == ENOTSUP)
        return 0;
    return errno;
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
// name of our form, a regular file (never a link, nothing opened through one), and a name whose
// digits are bound to that file (a finished unnamed temporary) or to that folder (a named
// temporary), or our mark on it. Empty otherwise.
UniqueFd openOwnTemporary(int dirfd, const QByteArray& name)
{
    if (!hasTemporaryForm(name))
        return {};
    struct stat st {};
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    UniqueFd fd(::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || !stillNamed(dirfd, name, fd.get())
        || !(nameBoundTo(name, fd.get()) || nameBoundToFolder(dirfd, name) || carriesOurMark(fd.get())))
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
// temporary for as long as it lives. Links, files not proven ours and everything on a file system
// without locks stay. So does every name that the source folder of
// the same copy (open at `sourceDirfd`, -1 for none) also holds: that file was counted and judged
// by the run as one of the user's, whatever it carries.
void removeDeadTemporaries(int dirfd, int sourceDirfd)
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
        struct stat inSource {};
        if (sourceDirfd >= 0
            && (::fstatat(sourceDirfd, name.constData(), &inSource, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
            continue; // there, or no certain answer that it is not
        const UniqueFd fd = openOwnTemporary(dirfd, name);
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(dirfd, name, fd.get()))
            ::unlinkat(dirfd, name.constData(), 0);
    }
}

Failure folderMoved(const QString& destination)
{
    return Failure::invalid(destination,
                            QStringLiteral("the folder was moved or replaced while the copy went on: nothing written"));
}

// The names of the folders in `relativePath` ("/" between names) above its last name, as
// openParentBeneath takes them.
QByteArray folderPartOf(const QString& relativePath)
{
    QByteArrayList names;
    for (const QByteArray& part : pathToNative(relativePath).split('/')) {
        if (!part.isEmpty() && part != ".")
            names.append(part);
    }
    if (!names.isEmpty())
        names.removeLast();
    return names.join('/');
}

// The folder a destination lies in, and how it was found: beneath the destination root open at
// `rootFd`, by the names `relativeFolder`.
struct DestinationFolder
{
    ParentDir parent;
    int rootFd = -1;
    QByteArray relativeFolder;
};

// The folder that holds the destination, reached without following a link (openParentBeneath),
// and cleared of the temporaries of writers that died (never of a name the source folder open at
// `sourceDirfd` holds).
Expected<DestinationFolder> openDestinationFolder(int rootFd, const QString& relativePath,
                                                  const QString& destination, int sourceDirfd)
{
    auto parent = openParentBeneath(rootFd, relativePath, destination);
    // EXDEV without "..": the kernel found the folder moved out of the root during the lookup.
    if (!parent && parent.failure().kind == Failure::Kind::System && parent.failure().error == EXDEV)
        return folderMoved(destination);
    if (!parent)
        return parent.failure();
    removeDeadTemporaries(parent->fd.get(), sourceDirfd);
    return DestinationFolder{std::move(*parent), rootFd, folderPartOf(relativePath)};
}

// Nothing is renamed into the folder the copy holds open unless that folder is, at this moment,
// still the one beneath the destination root: found again from the root with no link followed,
// the same device and inode. A folder beneath the destination exchanged with one outside
// (RENAME_EXCHANGE) while the copy went on would otherwise take the file outside.
std::optional<Failure> folderMovedRefusal(const DestinationFolder& folder, const QString& destination)
{
    const UniqueFd again = openFolderBeneath(folder.rootFd, folder.relativeFolder);
    if (!again && errno == ELOOP) {
        Failure f = Failure::fromErrno(destination, ELOOP);
        f.reason = QStringLiteral("a folder on the way became a symbolic link while the copy went on: nothing written");
        return f;
    }
    struct stat found {};
    struct stat held {};
    if (again && ::fstat(again.get(), &found) == 0 && ::fstat(folder.parent.fd.get(), &held) == 0
        && found.st_dev == held.st_dev && found.st_ino == held.st_ino)
        return std::nullopt;
    return folderMoved(destination);
}

// Renames the finished temporary `temporary` over the destination's name, after
// folderMovedRefusal. A move between that look and this rename is caught by the rename itself:
// it finds the temporary again by the folder's names from the destination root, and where another
// folder stands there now the temporary is not in it, so the rename fails and nothing is written.
// Only a folder moved out and a link to it put in its place, both within those few system calls,
// escape the two. Where the path is too long for one lookup the rename goes through the folder's
// descriptor, and the window is that of the look alone.
// Any failure removes the temporary; the folder is flushed after a rename that succeeded.
Expected<void> renameIntoPlace(const DestinationFolder& folder, const QByteArray& temporary,
                               const QString& destination)
{
    const int dirfd = folder.parent.fd.get();
    const QByteArray& name = folder.parent.name;
    int err = 0;
    bool moved = false;
    bool done = false;
    if (!folder.relativeFolder.isEmpty()) {
        // Only the temporary is looked up from the root; the new name is taken in the folder held.
        // The temporary lies in that folder alone, so a rename that finds it is one within that
        // folder: two lookups from the root could each find another folder (one through a link
        // swapped in between them), and move the file from one to the other.
        const QByteArray from = folder.relativeFolder + '/' + temporary;
        if (::renameat(folder.rootFd, from.constData(), dirfd, name.constData()) == 0)
            done = true;
        else if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            moved = true;
        else if (errno != ENAMETOOLONG)
            err = errno;
    }
    if (!done && !moved && err == 0) {
        if (::renameat(dirfd, temporary.constData(), dirfd, name.constData()) == 0)
            done = true;
        else
            err = errno;
    }
    if (!done) {
        ::unlinkat(dirfd, temporary.constData(), 0);
        return moved ? folderMoved(destination) : Failure::fromErrno(destination, err);
    }
    ::fsync(dirfd);
    return {};
}

Failure linkRefused(const QString& destination)
{
    return Failure::refused(Failure::Cause::LinkAtDestination, destination,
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

// The source of a copy: its folder (opened by the caller) and its name in it. `root` is set for a
// source beneath a run's source folder (`relative` beneath it): a last link is then followed only
// while it stays beneath that folder, unless `followOutside`.
struct SourceEntry
{
    const ParentDir& folder;
    const QString& shown;
    const TreeRoot* root = nullptr;
    QByteArray relative;
    bool followOutside = true;
};

// The source file open for reading and locked, or, for a link that is copied as a link, no
// descriptor.
struct SourceFile
{
    UniqueFd fd;
    struct stat st {};
};

// Opens the source entry itself or the file its last link leads to. A link that leads nowhere
// (or round in a loop) is copied as a link. Beneath a run's source folder, a link that leads out
// of it is copied as a link too (as cp -a copies it), never read through, unless the caller asked
// to follow links out; and an entry that was a regular file when looked at is opened with no link
// followed, so one swapped for a link meanwhile fails the copy instead of being read through.
Expected<SourceFile> openSource(const SourceEntry& source)
{
    const int dirfd = source.folder.fd.get();
    const QByteArray& name = source.folder.name;
    SourceFile s;
    constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const auto isLink = [&] {
        struct stat lst {};
        return ::fstatat(dirfd, name.constData(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    };
    if (source.root && !source.followOutside) {
        if (isLink()) {
            s.fd = openFollowingBeneath(source.root->fd(), source.relative, kReadFlags);
            if (!s.fd) {
                const int err = errno;
                if (err == EXDEV || err == ENOENT || err == ELOOP)
                    return s;
                return Failure::fromErrno(source.shown, err);
            }
        } else {
            s.fd = UniqueFd(::openat(dirfd, name.constData(), kReadFlags | O_NOFOLLOW | O_CLOEXEC));
            if (!s.fd) {
                Failure f = Failure::fromErrno(source.shown);
                if (f.error == ELOOP)
                    f.reason = QStringLiteral("the file became a symbolic link while the copy went on: not read through it");
                return f;
            }
        }
    } else {
        s.fd = UniqueFd(::openat(dirfd, name.constData(), kReadFlags | O_CLOEXEC));
        if (!s.fd) {
            const int err = errno;
            if ((err == ENOENT || err == ELOOP) && isLink())
                return s;
            return Failure::fromErrno(source.shown, err);
        }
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
        return Failure::refused(Failure::Cause::SameFile, destination,
                                QStringLiteral("source and destination are the same file"));
    if (auto refused = readOnlyRefusal(dirfd, name, destination))
        return *refused;
    if (::flock(r.old.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Failure::locked(destination) : Failure::fromErrno(destination);
    r.mode = dst.st_mode & sourceBits;
    return r;
}

// The file the new content goes into: unnamed (no name until it is finished) or named.
struct Temporary
{
    UniqueFd fd;
    QByteArray name; // empty while unnamed
    bool marked = false; // carries our mark, to be taken off before the rename
};

// Makes the entry `create` makes under names `next` gives, at most 16 of them, while `create`
// says EEXIST ("taken, try another"). Returns the name made, or empty with errno set.
QByteArray createUnderName(const std::function<QByteArray()>& next,
                           const std::function<bool(const QByteArray&)>& create)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray tmp = next();
        if (tmp.isEmpty())
            return {};
        if (create(tmp))
            return tmp;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

// A hidden named temporary beside `name`, under a name bound to its folder (proven ours from its
// creation), locked, and marked as ours before any content goes in. A clean-up may take it for a
// dead writer's in the instant between its creation and its lock; the writer then finds the name
// gone (stillNamed) and makes another.
Expected<Temporary> createNamedTemporary(int dirfd, const QByteArray& name, mode_t createMode,
                                         const QString& destination)
{
    Temporary t;
    t.name = createUnderName([&] { return folderBoundName(dirfd, name); }, [&](const QByteArray& tmp) {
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
    t.marked = true;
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
            // The lock covers the name the file gets before the rename, too. No mark: the name it
            // gets is bound to it.
            ::flock(t.fd.get(), LOCK_EX | LOCK_NB);
            return t;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return Failure::fromErrno(destination);
    }
    return createNamedTemporary(dirfd, name, createMode, destination);
}

// Gives a finished unnamed temporary a name bound to it, so that from here to the rename the name
// alone proves it ours. Where that name is taken, it is marked and linked under a fresh name. A
// named temporary keeps its name, which proves it ours already. False with errno set when an
// unnamed temporary could not be given any name.
bool nameTemporary(int dirfd, const QByteArray& name, Temporary* t)
{
    if (!t->name.isEmpty())
        return true; // named: its name is bound to its folder already
    const QByteArray bound = boundTemporaryName(name, t->fd.get());
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(t->fd.get());
    const auto link = [&](const QByteArray& tmp) {
        return ::linkat(AT_FDCWD, procPath.constData(), dirfd, tmp.constData(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!bound.isEmpty() && link(bound)) {
        t->name = bound;
        return true;
    }
    if (!bound.isEmpty() && errno != EEXIST)
        return false;
    markAsOurs(t->fd.get());
    t->marked = true;
    t->name = copyTemporary(name, link);
    return !t->name.isEmpty();
}

// Fills the temporary with the source's content under its final owner and bits, and renames it
// over the destination. Any failure removes the temporary; the destination stays.
//
// The order is what a kill at any moment relies on: the content reaches the disk before an
// unnamed temporary gets a name, and every name a temporary has proves it ours by itself (bound to
// the file or to its folder), so whatever a kill leaves is proven ours and removed by the next
// copy into the folder. An extended attribute alone could not do that: setting or removing one
// waits on the file system's journal for milliseconds, a gap in which a kill would leave an
// unproven file. The mark a named temporary carries is gone before the rename, so the file under
// its final name carries nothing of ours.
Expected<void> writeReplacement(SourceFile& source, const DestinationFolder& folder, Replacement& r,
                                const QString& destination, const Interrupt& interrupt)
{
    const int dirfd = folder.parent.fd.get();
    const QByteArray& name = folder.parent.name;
    const bool replacing = bool(r.old);
    // Until its final bits are set the new file is readable by its writer alone. A new destination
    // is created with the source's bits, which the umask restricts.
    auto made = createTemporary(dirfd, name, replacing ? 0600 : r.mode, destination);
    if (!made)
        return made.failure();
    Temporary& t = *made;
    auto discard = [&](int err) {
        if (!t.name.isEmpty())
            ::unlinkat(dirfd, t.name.constData(), 0);
        return Failure::fromErrno(destination, err);
    };
    // Run as root, the copy belongs to the source's owner and group, as cp -a leaves it: never to
    // root (the owner could not change their own copy), never to whoever owned the file it
    // replaces (they would get content they had no right to). Not root: the running user's, the
    // only owner it can give. chown clears set-id bits, so the mode comes second.
    if (::geteuid() == 0 && ::fchown(t.fd.get(), source.st.st_uid, source.st.st_gid) != 0)
        return discard(errno);
    if (replacing && ::fchmod(t.fd.get(), r.mode) != 0)
        return discard(errno);

    bool cancelled = false;
    if (int err = copyContent(source.fd.get(), t.fd.get(), interrupt, &cancelled)) {
        Failure f = discard(err);
        return cancelled ? Failure::cancelled(destination) : f;
    }
    if (::fsync(t.fd.get()) != 0)
        return discard(errno);
    // The re-check reads the copy back from the device: its pages go now that they are on the
    // disk, so that no later read through the cache is served what was meant to be written rather
    // than what was.
    ::posix_fadvise(t.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (!nameTemporary(dirfd, name, &t))
        return Failure::fromErrno(destination);
    if (int err = t.marked ? removeMark(t.fd.get()) : 0)
        return discard(err);
    if (auto moved = folderMovedRefusal(folder, destination)) {
        ::unlinkat(dirfd, t.name.constData(), 0);
        return *moved;
    }
    // Renamed while the lock is still held, so the name is never taken for a dead writer's.
    auto renamed = renameIntoPlace(folder, t.name, destination);
    if (!renamed)
        return renamed;
    // The mark's removal, a change of the file's own metadata, reaches the disk too.
    ::fsync(t.fd.get());
    return {};
}

Expected<QByteArray> readLinkTarget(const ParentDir& link, const QString& shown, struct stat* linkStat)
{
    struct stat& sst = *linkStat;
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
// writer that died is never taken for ours and stays. Run as root, the new link belongs to the
// source link's owner and group.
Expected<void> copyLinkInto(const SourceEntry& source, const DestinationFolder& folder, const QString& destination)
{
    struct stat sourceLink {};
    auto target = readLinkTarget(source.folder, source.shown, &sourceLink);
    if (!target)
        return target.failure();
    const int dirfd = folder.parent.fd.get();
    const QByteArray& name = folder.parent.name;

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
        if (n == target->size() && current.left(n) == *target
            && (::geteuid() != 0 || (dst.st_uid == sourceLink.st_uid && dst.st_gid == sourceLink.st_gid)))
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
    if (::geteuid() == 0
        && ::fchownat(dirfd, tmpName.constData(), sourceLink.st_uid, sourceLink.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        ::unlinkat(dirfd, tmpName.constData(), 0);
        return Failure::fromErrno(destination, err);
    }
    if (auto moved = folderMovedRefusal(folder, destination)) {
        ::unlinkat(dirfd, tmpName.constData(), 0);
        return *moved;
    }
    return renameIntoPlace(folder, tmpName, destination);
}

// The one copy every entry point goes through: the source from its opened folder, then the
// destination folder (`relativePath` beneath the destination root open at `destinationRoot`),
// then the replace. A source link that is not followed is copied as a link.
Expected<void> copyFromFolder(const SourceEntry& source, int destinationRoot, const QString& relativePath,
                              const QString& destination, const Interrupt& interrupt)
{
    auto in = openSource(source);
    if (!in)
        return in.failure();
    auto folder = openDestinationFolder(destinationRoot, relativePath, destination, source.folder.fd.get());
    if (!folder)
        return folder.failure();
    if (!in->fd)
        return copyLinkInto(source, *folder, destination);
    auto replacement = examineDestination(folder->parent.fd.get(), folder->parent.name, in->st, destination);
    if (!replacement)
        return replacement.failure();
    return writeReplacement(*in, *folder, *replacement, destination, interrupt);
}

// The destination folder a user named, opened once (links on the way followed: the user named it).
Expected<UniqueFd> openNamedRoot(const QString& root, const QString& destination)
{
    UniqueFd fd = openLong(pathToNative(root), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return Failure::fromErrno(destination);
    return fd;
}

// A source named by the user: links on the way to it, and a last link, are followed.
Expected<void> copyFromPath(const QString& source, const QString& root, const QString& relativePath,
                            const QString& destination, const Interrupt& interrupt)
{
    auto folder = openParent(source);
    if (!folder)
        return folder.failure();
    auto rootFd = openNamedRoot(root, destination);
    if (!rootFd)
        return rootFd.failure();
    return copyFromFolder({*folder, source, nullptr, {}, true}, rootFd->get(), relativePath, destination, interrupt);
}

} // namespace

Expected<void> copyBeneath(const QString& source, const QString& destinationRoot,
                           const QString& relativePath, const Interrupt& interrupt)
{
    return copyFromPath(source, destinationRoot, relativePath, joinBeneath(destinationRoot, relativePath),
                        interrupt);
}

Expected<void> copyBeneath(const TreeRoot& source, const TreeRoot& destination,
                           const QString& relativePath, const Interrupt& interrupt, const CopyOptions& options)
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
    SourceEntry entry{*folder, sourceShown, &source, pathToNative(relativePath), options.followLinksOutOfRoots};
    return copyFromFolder(entry, destination.fd(), relativePath, destinationShown, interrupt);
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
    auto rootFd = openNamedRoot(destinationRoot, destination);
    if (!rootFd)
        return rootFd.failure();
    auto folder = openDestinationFolder(rootFd->get(), relativePath, destination, source->fd.get());
    if (!folder)
        return folder.failure();
    return copyLinkInto({*source, sourceLink, nullptr, {}, true}, *folder, destination);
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
