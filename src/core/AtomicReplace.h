#pragma once
// Replacing a file as one step, the part every writer of a whole file shares: the new content
// goes into a temporary file in the file's own folder (held by descriptor), reaches the disk,
// and is renamed over the file's name; then the folder reaches the disk, so the rename lasts.
// Readers see the old file or the new one, never a part of either, and a failure at any step
// leaves the old file as it was and no temporary beside it.
//
// What stays with each caller: how the temporary is made (unnamed, locked, created beside a
// link's target), its permission bits and owner, and which names it may write at all (the
// copy refuses every link; the settings store writes the file a link points to).

#include "FileSystem.h"

#include <QByteArray>

#include <cstddef>
#include <functional>

#include <sys/types.h>

namespace concordix {

// Writes all `size` bytes of `data` to `fd` (at `offset` for writeAllAt, the file position left
// alone), going on after short writes and EINTR. False with errno set when a write fails; EIO
// when the system writes nothing and says no more.
bool writeAll(int fd, const char* data, std::size_t size);
bool writeAllAt(int fd, const char* data, std::size_t size, off_t offset);

// Makes an entry under a fresh hidden name for `name`:
//     "." + the first 200 bytes of `name` + `mark` + a random number in base 36 + ".tmp"
// (255 bytes at most with a mark of up to 37 bytes, whatever the length of `name`). `create` is
// given each name in turn and returns true once it has made its entry; false with errno set when
// it could not, where EEXIST means "taken, try another" (it may also say so for an entry it made
// but lost to another process). At most `attempts` names are tried. Returns the name made, or an
// empty array with errno set (EEXIST when every name tried was taken).
QByteArray createUnderFreshName(const QByteArray& name, const char* mark, int attempts,
                                const std::function<bool(const QByteArray& temporary)>& create);

// When the temporary's descriptor is closed by renameOver.
enum class TemporaryHeld {
    // Before the rename, and a failing close fails the replace: file systems that write back
    // late (NFS) may report a lost write only there.
    ClosedBeforeRename,
    // After the rename: the temporary carries a lock that tells other processes its writer still
    // lives, so it must be held for as long as the temporary name exists.
    UntilRenamed,
};

// The last step of a replace: the content of the temporary named `temporary` in the folder
// `dirfd`, open at `fd`, is flushed to disk (fsync), the temporary is renamed over `name`, and
// the folder is flushed so the rename itself reaches the disk (a failure of that flush is not
// reported: the new file is in place by then). An empty `fd` (the temporary is a symbolic link)
// skips the first flush. `fd` is closed in every case.
// False with errno set when the flush, the close or the rename fails; the temporary is then
// removed and `name` is as it was.
bool renameOver(int dirfd, UniqueFd fd, const QByteArray& temporary, const QByteArray& name,
                TemporaryHeld held);

} // namespace concordix
