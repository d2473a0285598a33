#pragma once
// Resolving a path beneath a folder without following any symbolic link on the way, for the
// writes of the copy: whatever a folder under the destination holds (a link to a folder
// elsewhere, a link swapped in while a run goes on), nothing is ever written outside it.

#include "Expected.h"
#include "FileSystem.h"

#include <QByteArray>
#include <QString>

namespace concordix {

// How openFolderBeneath walks: openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel
// has it, else (or when asked) one folder at a time with O_NOFOLLOW | O_DIRECTORY. Both refuse a
// link anywhere on the way; the choice is only for tests of the second.
enum class BeneathWalk { Auto, FolderByFolder };

// Opens the folder `relative` (native bytes, "/" between names; "" or "." is the folder itself)
// beneath the folder open at `rootFd`, for reading (O_RDONLY | O_DIRECTORY), so the descriptor
// serves openat, fstatat, linkat, renameat and readdir. No component may be a symbolic link or
// "..". On failure the result is empty and errno says why: ELOOP when a component is a link,
// EXDEV for "..", else what the system said (ENOENT, ENOTDIR, EACCES...). Any length works.
UniqueFd openFolderBeneath(int rootFd, const QByteArray& relative,
                           BeneathWalk walk = BeneathWalk::Auto);

// The folder that holds `relativePath` beneath `root`, opened as openFolderBeneath opens it, and
// the last name of the path. `root` itself is opened as given, links followed: the user named it.
// `relativePath` uses "/" between names; empty names and "." are skipped; ".." is refused.
// Failures carry `reportPath` (the destination as the caller shows it): a link on the way is
// Kind::System with ELOOP and a reason that says so.
Expected<ParentDir> openParentBeneath(const QString& root, const QString& relativePath,
                                      const QString& reportPath);
// The same beneath a root already open at `rootFd`: nothing is looked up by the root's text.
Expected<ParentDir> openParentBeneath(int rootFd, const QString& relativePath,
                                      const QString& reportPath);

// One openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS) of `relative` beneath `dirfd` with
// `flags` (O_CLOEXEC added), looked up again while a rename races it (EAGAIN): links are followed
// while they stay beneath the folder, one that leads out (or any absolute one) fails with EXDEV.
// Empty with errno set on failure; ENAMETOOLONG for a path of PATH_MAX or more.
UniqueFd openOnceBeneath(int dirfd, const QByteArray& relative, int flags);

// Opens the entry `relative` (native bytes, "/" between names) beneath the folder open at
// `rootFd` with `flags` (O_CLOEXEC is added), following symbolic links, on the way and at the last
// name, only while each one leads to a place beneath that folder. A link that leads out of it
// fails with EXDEV: by "..", or by an absolute target that does not begin with the folder's own
// resolved path (an absolute target that does is taken beneath the folder). A link that leads
// nowhere fails with ENOENT, a loop with ELOOP; "/proc" magic links are never followed. Where the
// path is too long for one lookup (PATH_MAX), the folders on the way are opened with no link
// followed and the last link may then not climb above its own folder (EXDEV otherwise).
UniqueFd openFollowingBeneath(int rootFd, const QByteArray& relative, int flags);

// `root` and `relativePath` joined with one "/" (the path a caller shows for the file).
QString joinBeneath(const QString& root, const QString& relativePath);

} // namespace concordix
