#pragma once
// What tells one state of a file from another without reading it: which file it is (device and
// inode), its size, and its modification and change times. A digest taken of a file holds for
// as long as its identity stays the same.

#include <QString>

#include <optional>
#include <sys/types.h>
#include <time.h>

namespace concordix {

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// The identity of the file `path` names now (a link is followed); empty when it cannot be looked
// at (gone, no permission on the way, ...).
std::optional<FileIdentity> fileIdentity(const QString& path);

} // namespace concordix
