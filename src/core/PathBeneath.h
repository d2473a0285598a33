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

// `root` and `relativePath` joined with one "/" (the path a caller shows for the file).
QString joinBeneath(const QString& root, const QString& relativePath);

} // namespace concordix
