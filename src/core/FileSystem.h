#pragma once
// Thin POSIX layer for the user's files: descriptors, opening paths of any length (longer than
// PATH_MAX too) through openat on successive parts, and the parent folder of a path.

#include "Expected.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace concordix {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept { if (this != &o) { reset(); m_fd = o.release(); } return *this; }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The one way a user's file is opened for reading its content. In this order:
// 1. the entry is looked at first (stat, following links as everywhere else): a folder, FIFO,
//    socket or device is refused as Failure::Kind::NotRegular and never opened, since opening
//    some of them has effects (a FIFO's blocked writer is released, a device acts);
// 2. it is opened O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, a path of any length;
// 3. fstat must show a regular file with the device and inode seen in step 1, or the entry was
//    replaced in between: by something else, Failure::Kind::NotRegular; by another file,
//    Failure::Kind::Invalid ("replaced while it was opened");
// 4. with `sharedLock`, a shared advisory lock is taken, which fails as Failure::Kind::Locked
//    when another holder has an exclusive one (a writer at work);
// 5. a write already under way is waited for (where the file system lets a seek wait for it:
//    ext4, tmpfs, btrfs), so that reading never overlaps a write that `st` cannot show. The
//    file position is left at 0.
// `st` is the fstat of step 3: what the content's reader compares with at the end
// (confirmUnchanged). An open that fails for want of descriptors or memory keeps its errno
// (isMachineLimit): that is the machine's fault, not the file's.
struct OpenedFile
{
    UniqueFd fd;
    struct stat st {};
};
Expected<OpenedFile> openRegularFile(const QString& path, bool sharedLock = true);

// Where a file of a run is: a path relative to a folder opened once (a TreeRoot's descriptor),
// so that nothing re-resolves the folder's text while the run goes on.
struct FileBeneath
{
    enum class Folders {
        Followed, // links on the way are followed (a destination: documented behaviour)
        NoLinks,  // no folder on the way may be a link, nor "..": the file stays beneath the root
                  // (a source, whose walk never enters a link); a final link to a file is
                  // still followed, as the walk lists it
        Beneath,  // links are followed while they stay beneath the root; one that leads out
                  // of it (or an absolute one) is refused with EXDEV (a manifest's names)
    };
    int rootFd = AT_FDCWD;  // AT_FDCWD: `relative` is a whole path, as the user named it
    QByteArray relative;    // native bytes, "/" between names
    Folders folders = Folders::Followed;
    // Under Folders::NoLinks: the listing saw something other than a link at the last name, so
    // it is opened with no link followed at all; a link found there now was put in since and is
    // refused (Kind::Invalid, fileBecameLinkReason()), never read through.
    bool listedNoLink = false;
    // Under Folders::NoLinks: a final link that leads out of the root is followed (the user asked
    // for it). Otherwise it is refused with EXDEV and linkLeavesRootReason(), and a caller
    // compares it as a link.
    bool followOutOfRoot = false;
};
// The reasons of the two refusals above.
QString fileBecameLinkReason();
QString linkLeavesRootReason();
// openRegularFile for `file`; `shown` is the path failures carry. A folder on the way that is a
// link under Folders::NoLinks fails with ELOOP; a name that leads out of the root under
// Folders::Beneath fails with EXDEV and a reason that says so. `opened`'s st lets a caller see which file was
// read (device and inode), as the digests' identity hook does.
Expected<OpenedFile> openRegularFile(const FileBeneath& file, const QString& shown,
                                     bool sharedLock = true);

// Steps 3 to 5 of openRegularFile for a descriptor opened some other way (a batch of opens
// through io_uring): `looked` is the stat taken before opening, `opened` the one of `fd`.
Expected<void> acceptOpenedFile(int fd, const struct stat& looked, const struct stat& opened,
                                const QString& path, bool sharedLock = true);
// Step 3 alone: `opened` (a stat of the descriptor) shows the regular file `looked` showed, or
// the failure openRegularFile gives for an entry replaced in between.
Expected<void> sameRegularFile(const struct stat& looked, const struct stat& opened, const QString& path);

// A regular file read to its end is the content it had when opened only if its device, inode,
// size, modification and change times are still those of `before`; otherwise it changed while
// it was read (Failure::Kind::Invalid, fileChangedReason()) and what was read may mix old and
// new bytes. Pseudo-files (/proc, /sys) claim a size their content does not have, but their
// stat stays put while they are read.
Expected<void> confirmUnchanged(int fd, const struct stat& before, const QString& path);
Expected<void> compareUnchanged(const struct stat& before, const struct stat& after,
                                const QString& path);
QString fileChangedReason();

// True when the file system of `device` makes its files up as they are read (procfs, sysfs,
// debugfs, tracefs and the like): a read of one may wait for an event that never comes
// (/proc/kmsg, trace_pipe), and only a plain read(2) honours O_NONBLOCK there, so such files are
// never read through io_uring. The file system is asked once per device and thread: `relative`
// beneath `dirfd` is any entry on it (looked at through O_PATH, no link followed).
bool onPseudoFileSystem(dev_t device, int dirfd, const char* relative);

// True for the errors by which the system says it lacks a resource (descriptors, memory) rather
// than anything about the file named.
bool isMachineLimit(int error);

// open(2) for a path of any length. Short paths go straight to open(); longer ones are opened
// folder by folder relative to descriptors. On failure errno is set and the result is empty.
UniqueFd openLong(const QByteArray& path, int flags, mode_t mode = 0);
// The same, a relative `path` taken from the folder open at `dirfd` (AT_FDCWD: the working folder).
UniqueFd openLongAt(int dirfd, const QByteArray& path, int flags, mode_t mode = 0);

// The folder that holds `path`, opened (O_DIRECTORY | O_PATH is not used: the descriptor must
// serve fstatat, openat, linkat, renameat), and the last component of the path.
struct ParentDir
{
    UniqueFd fd;
    QByteArray name;
};
Expected<ParentDir> openParent(const QString& path);
// The folder that holds `file`, opened as its policy says, and its last name; failures carry
// `shown`. A path of any length.
Expected<ParentDir> openParent(const FileBeneath& file, const QString& shown);

// stat(2)/lstat(2) for a path of any length.
Expected<struct stat> statPath(const QString& path, bool followLinks = true);

// True when `path` names a regular file or a link to one (the "a file exists here" test).
bool isRegularFile(const QString& path);
// True when `path` names a folder or a link to one.
bool isFolder(const QString& path);

} // namespace concordix
