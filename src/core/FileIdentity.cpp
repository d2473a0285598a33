/*
 * Takes a file's identity from a single stat of its path and compares identities field by field,
 * so no content is read.
 */
#include "FileIdentity.h"

#include "FileSystem.h"

namespace concordix {

namespace {

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    // The change time still differs after a same-size rewrite whose modification time was put
    // back.
    return a.device == b.device && a.inode == b.inode && a.size == b.size
        && sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    // Links are followed, so a dangling link yields no identity.
    const Expected<struct stat> st = statPath(path, true);
    if (!st)
        return std::nullopt;
    return FileIdentity{st->st_dev, st->st_ino, st->st_size, st->st_mtim, st->st_ctim};
}

} // namespace concordix
