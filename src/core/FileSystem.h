#pragma once
// Thin POSIX layer for the user's files: descriptors, opening paths of any length (longer than
// PATH_MAX too) through openat on successive parts, and the parent folder of a path.

#include "Expected.h"

#include <QByteArray>
#include <QString>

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

// stat(2)/lstat(2) for a path of any length.
Expected<struct stat> statPath(const QString& path, bool followLinks = true);

// True when `path` names a regular file or a link to one (the "a file exists here" test).
bool isRegularFile(const QString& path);
// True when `path` names a folder or a link to one.
bool isFolder(const QString& path);

} // namespace concordix
