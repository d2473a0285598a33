#include "FolderWalk.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace concordix {

bool maskMatches(const QString& mask, const QString& name)
{
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    const QString p = mask.toCaseFolded();
    const QString s = name.toCaseFolded();
    // Iterative wildcard match with one backtrack point for the last "*".
    qsizetype pi = 0, si = 0, star = -1, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p.at(pi) == QLatin1Char('?') || p.at(pi) == s.at(si))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p.at(pi) == QLatin1Char('*')) {
            star = pi++;
            mark = si;
        } else if (star >= 0) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p.at(pi) == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

namespace {

struct Entry
{
    QString key;     // case-folded name, the sort key
    QByteArray name; // the name as the file system holds it
};

bool entryLess(const Entry& a, const Entry& b)
{
    const int c = QString::compare(a.key, b.key, Qt::CaseSensitive);
    if (c != 0)
        return c < 0;
    return a.name < b.name;
}

Entry makeEntry(const QByteArray& name)
{
    return Entry{pathFromNative(name).toCaseFolded(), name};
}

class Walker
{
public:
    Walker(const QString& mask, bool recursive, const std::function<bool(const QString&)>& sink)
        : m_mask(mask), m_recursive(recursive), m_sink(sink)
    {
    }

    // A folder held open, from which deeper folders are opened by their relative paths.
    struct Anchor
    {
        int fd;
        qsizetype prefixLength; // of the anchor's path, its final "/" included
    };

    // Lists the folder open at `dir`, whose path (ending in "/") is `prefix`, `depth` levels below
    // the starting folder. Returns false when the sink asked to stop.
    bool walk(UniqueFd dir, const QByteArray& prefix, int depth, Anchor anchor)
    {
        const int dirfd = dir.get();
        std::vector<Entry> files;
        std::vector<Entry> folders;
        {
            const int dupfd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
            if (dupfd < 0)
                return true;
            DIR* dir = ::fdopendir(dupfd);
            if (!dir) {
                ::close(dupfd);
                return true;
            }
            while (dirent* e = ::readdir(dir)) {
                const QByteArray name(e->d_name);
                if (name == "." || name == "..")
                    continue;
                unsigned char type = e->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue; // gone since it was listed
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                }
                if (type == DT_DIR) {
                    if (m_recursive)
                        folders.push_back(makeEntry(name));
                    continue;
                }
                if (type == DT_LNK) {
                    // A link to a folder is not entered and not listed; any other link is listed
                    // (a broken one then fails to open and is reported, never skipped).
                    struct stat st {};
                    if (::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                        continue;
                }
                Entry entry = makeEntry(name);
                if (maskMatches(m_mask, pathFromNative(name)))
                    files.push_back(std::move(entry));
            }
            ::closedir(dir);
        }
        std::sort(files.begin(), files.end(), entryLess);
        for (const Entry& f : files) {
            if (!m_sink(pathFromNative(prefix + f.name)))
                return false;
        }
        if (!m_recursive)
            return true;
        std::sort(folders.begin(), folders.end(), entryLess);
        // One descriptor held per level would run out in a deep tree, and the folders below would
        // then be skipped in silence. Deeper than kHeldLevels only every kHeldLevels-th folder
        // stays open; the others let go of theirs, and their sub-folders are opened by the path
        // from that anchor (a few dozen components at most).
        if (depth < kHeldLevels || depth % kHeldLevels == 0)
            anchor = Anchor{dirfd, prefix.size()};
        else
            dir.reset();
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        for (const Entry& d : folders) {
            UniqueFd sub = openLongAt(anchor.fd, (prefix + d.name).mid(anchor.prefixLength), flags);
            if (!sub)
                continue; // a folder that cannot be read adds nothing
            if (!walk(std::move(sub), prefix + d.name + '/', depth + 1, anchor))
                return false;
        }
        return true;
    }

private:
    static constexpr int kHeldLevels = 64;

    QString m_mask;
    bool m_recursive;
    const std::function<bool(const QString&)>& m_sink;
};

} // namespace

bool walkOrderLess(const QByteArray& a, const QByteArray& b)
{
    return entryLess(makeEntry(a), makeEntry(b));
}

void walkFiles(const QString& folder, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink)
{
    if (folder.isEmpty())
        return;
    QByteArray prefix = pathToNative(folder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    UniqueFd dir = openLong(prefix, O_RDONLY | O_DIRECTORY);
    if (!dir)
        return;
    Walker walker(mask, recursive, sink);
    const int fd = dir.get();
    walker.walk(std::move(dir), prefix, 0, {fd, prefix.size()});
}

void listar_arquivos(const QString& folder, const QString& mask, bool recursive, QStringList& list)
{
    walkFiles(folder, mask, recursive, [&list](const QString& path) {
        list.append(path);
        return true;
    });
}

} // namespace concordix
