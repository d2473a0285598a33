#include "FolderListing.h"

#include "FileSystem.h"
#include "FolderWalk.h"
#include "PathCodec.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace concordix {

namespace {

FolderEntry::Kind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return FolderEntry::Kind::Folder;
    if (S_ISREG(mode))
        return FolderEntry::Kind::File;
    return FolderEntry::Kind::Other;
}

// What `name` in the folder `dirFd` is. The entry's own type answers for most; a link (or a file
// system that reports no types) is looked at through fstatat, following the link.
FolderEntry entryOf(int dirFd, const char* name, unsigned char type)
{
    FolderEntry entry;
    entry.name = QByteArray(name);
    struct stat st;
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.kind = FolderEntry::Kind::Other; // gone since readdir, or not ours to look at
            return entry;
        }
        if (!S_ISLNK(st.st_mode)) {
            entry.kind = kindOfMode(st.st_mode);
            return entry;
        }
        type = DT_LNK;
    }
    if (type == DT_LNK) {
        entry.link = true;
        entry.kind = ::fstatat(dirFd, name, &st, 0) == 0 ? kindOfMode(st.st_mode)
                                                         : FolderEntry::Kind::Other;
        return entry;
    }
    entry.kind = type == DT_DIR   ? FolderEntry::Kind::Folder
               : type == DT_REG ? FolderEntry::Kind::File
                                : FolderEntry::Kind::Other;
    return entry;
}

} // namespace

bool listingOrderLess(const FolderEntry& a, const FolderEntry& b)
{
    if (a.isFolder() != b.isFolder())
        return a.isFolder();
    return walkOrderLess(a.name, b.name);
}

Expected<std::vector<FolderEntry>> listFolder(const QString& path, ListingFilter filter)
{
    UniqueFd fd = openLong(pathToNative(path), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return Failure::fromErrno(path);
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return Failure::fromErrno(path);
    fd.release(); // closedir closes it

    std::vector<FolderEntry> entries;
    int readError = 0;
    while (true) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            readError = errno;
            break;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (name[0] == '.' && !filter.hidden)
            continue;
        FolderEntry entry = entryOf(::dirfd(dir), name, e->d_type);
        if (entry.isFolder() || filter.files)
            entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // Half a listing would show a folder as holding less than it does.
    if (readError != 0)
        return Failure::fromErrno(path, readError);
    std::sort(entries.begin(), entries.end(), listingOrderLess);
    return entries;
}

QString homeFolder()
{
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    }
    return home.isEmpty() ? QString() : normalPath(pathFromNative(home));
}

QString workingFolder()
{
    QByteArray cwd(4096, '\0');
    while (!::getcwd(cwd.data(), std::size_t(cwd.size()))) {
        if (errno != ERANGE)
            return {};
        cwd.resize(cwd.size() * 2);
    }
    return pathFromNative(QByteArray(cwd.constData()));
}

QString childPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString normalPath(const QString& path)
{
    QString absolute = path;
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute = workingFolder() + QLatin1Char('/') + absolute;
    QStringList kept;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString realPathBehind(const QString& shown, const QString& remembered)
{
    if (!remembered.isEmpty() && shown == displayPath(remembered))
        return remembered;
    return shown;
}

bool makeFolderPath(const QString& path)
{
    const QByteArray native = pathToNative(path);
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i == native.size() || native.at(i) == '/') {
            if (::mkdir(native.left(i).constData(), 0777) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

} // namespace concordix
