#pragma once
// A folder a run works beneath, opened once when the run starts. Every later open of a file or
// folder under it goes from this descriptor, never from its path text again: a root renamed, or
// swapped for a link to somewhere else while the run goes on, changes nothing for the run.
//
// The path text stays for what a person reads (rows, records, messages); the descriptor is for
// touching the disk.

#include "Expected.h"
#include "FileSystem.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <memory>

namespace concordix {

class TreeRoot
{
public:
    // Opens `folder` as a folder for reading (O_RDONLY | O_DIRECTORY | O_CLOEXEC). Links on the
    // way are followed: the user named this folder. Fails with the system's reason (ENOENT,
    // ENOTDIR, EACCES...); an empty text is Kind::Invalid.
    //
    // A folder the user may search but not read (mode 0311, say) is opened with O_PATH instead:
    // its files can still be opened beneath it (openat and the other *at calls take an O_PATH
    // descriptor), only listing it fails. To list a root, open "." beneath fd() for reading, never
    // fdopendir(fd()) itself; that open then fails with EACCES as the folder deserves.
    static Expected<std::shared_ptr<const TreeRoot>> open(const QString& folder);

    TreeRoot(const TreeRoot&) = delete;
    TreeRoot& operator=(const TreeRoot&) = delete;

    int fd() const { return m_fd.get(); }
    // The folder text as given, ending in exactly one "/" it had or was given.
    const QString& prefix() const { return m_prefix; }
    QByteArray nativePrefix() const;
    // What the folder was when it was opened.
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }
    // The text a person reads for `relative` ("/" between names) beneath this root.
    QString shown(const QString& relative) const { return m_prefix + relative; }
    // `path` without this root's prefix when it begins with it, else empty.
    std::optional<QString> relativeOf(const QString& path) const;

    // A look at `relative` (native, "/" between names) from this root's descriptor; `follow`
    // follows a link at the last name. Any length.
    Expected<struct stat> statBeneath(const QByteArray& relative, bool follow) const;

    // True when both were the same folder (device and inode) when opened.
    bool sameFolderAs(const TreeRoot& other) const
    {
        return m_device == other.m_device && m_inode == other.m_inode;
    }

private:
    TreeRoot(UniqueFd fd, QString prefix, dev_t device, ino_t inode);
    UniqueFd m_fd;
    QString m_prefix;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

using TreeRootPtr = std::shared_ptr<const TreeRoot>;

} // namespace concordix
