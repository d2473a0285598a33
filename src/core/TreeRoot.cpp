/*
 * Opens a folder once, records its device and inode from that descriptor, and looks at names
 * beneath it from there, while the prefix text serves messages and the purely textual
 * relativeOf().
 */
#include "TreeRoot.h"

#include "PathCodec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace concordix {

TreeRoot::TreeRoot(UniqueFd fd, QString prefix, dev_t device, ino_t inode)
    : m_fd(std::move(fd)), m_prefix(std::move(prefix)), m_device(device), m_inode(inode)
{
}

Expected<std::shared_ptr<const TreeRoot>> TreeRoot::open(const QString& folder)
{
    if (folder.isEmpty())
        return Failure::invalid(folder, QStringLiteral("no folder given"));
    const QByteArray native = pathToNative(folder);
    UniqueFd fd = openLong(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd && errno == EACCES) // searchable, not readable: files beneath it may still be read
        fd = openLong(native, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Covers both attempts: errno is still that of the last open made, so no other call may come
    // in between.
    if (!fd)
        return Failure::fromErrno(folder);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return Failure::fromErrno(folder);
    // "/" stays "/", "/data" becomes "/data/"; the closing slash keeps relativeOf() from taking
    // "/data2/x" as beneath "/data".
    QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return std::shared_ptr<const TreeRoot>(
        new TreeRoot(std::move(fd), std::move(prefix), st.st_dev, st.st_ino));
}

QByteArray TreeRoot::nativePrefix() const
{
    return pathToNative(m_prefix);
}

Expected<struct stat> TreeRoot::statBeneath(const QByteArray& relative, bool follow) const
{
    const QString shownPath = shown(pathFromNative(relative));
    auto parent = openParent(FileBeneath{fd(), relative, FileBeneath::Folders::Followed}, shownPath);
    if (!parent)
        return parent.failure();
    struct stat st {};
    // `follow` decides for the last name only; links among the folders before it were dealt with
    // by openParent.
    if (::fstatat(parent->fd.get(), parent->name.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Failure::fromErrno(shownPath);
    return st;
}

std::optional<QString> TreeRoot::relativeOf(const QString& path) const
{
    // With prefix "/data/", "/data/a/b" gives "a/b", "/data/" an empty text, and "/data" nullopt.
    if (!path.startsWith(m_prefix, Qt::CaseSensitive))
        return std::nullopt;
    return path.mid(m_prefix.size());
}

} // namespace concordix
