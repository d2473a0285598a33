#include "FolderWalk.h"

#include "FileSystem.h"
#include "PathCodec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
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

// A shortage of the machine rather than a fault of the folder: worth waiting for.
bool isShortage(int err)
{
    return err == EMFILE || err == ENFILE || err == ENOMEM;
}

class Walker
{
public:
    Walker(const QString& mask, bool recursive, const std::function<bool(const QString&)>& sink,
           const UnlistedFolderSink& unlisted)
        : m_mask(mask), m_recursive(recursive), m_sink(sink), m_unlisted(unlisted)
    {
    }

    ~Walker()
    {
        for (Anchor& a : m_anchors)
            a.close();
    }

    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    // Lists the folder whose path (ending in "/") is `prefix`, `depth` levels below the starting
    // folder. Returns false when the sink asked to stop.
    bool walk(const QByteArray& prefix, int depth)
    {
        int err = 0;
        DIR* dir = openFolder(prefix, depth, &err);
        if (!dir) {
            report(prefix, err);
            return true;
        }
        std::vector<Entry> files;
        std::vector<Entry> folders;
        if (!read(dir, files, folders, &err))
            report(prefix, err); // what was read before the failure is still listed
        std::sort(files.begin(), files.end(), entryLess);
        std::sort(folders.begin(), folders.end(), entryLess);

        // Every kStride-th folder stays open while its sub-tree is walked, so that deeper folders
        // open by short relative paths; at most kMaxHeld of them at once, whatever the depth.
        const bool keep = m_recursive && !folders.empty() && depth % kStride == 0;
        if (keep) {
            m_anchors.push_back(Anchor{dir, prefix.size()});
            limitHeldAnchors();
        } else {
            ::closedir(dir);
        }
        const qsizetype anchorsBefore = qsizetype(m_anchors.size()) - (keep ? 1 : 0);
        const auto popAnchor = qScopeGuard([&] {
            while (qsizetype(m_anchors.size()) > anchorsBefore) {
                m_anchors.back().close();
                m_anchors.pop_back();
            }
        });

        for (const Entry& f : files) {
            if (!m_sink(pathFromNative(prefix + f.name)))
                return false;
        }
        if (!m_recursive)
            return true;
        for (const Entry& d : folders) {
            if (!walk(prefix + d.name + '/', depth + 1))
                return false;
        }
        return true;
    }

private:
    static constexpr int kStride = 16;
    static constexpr int kMaxHeld = 4;
    // How long one folder waits for a descriptor or memory to come free: long at first, short
    // once a wait has gone unanswered (then nothing is being freed and each folder would wait in
    // vain); a success restores the long wait.
    static constexpr int kFirstWaitMs = 10000;
    static constexpr int kStarvedWaitMs = 200;
    static constexpr int kReadAttempts = 4;

    struct Anchor
    {
        DIR* dir;               // null once let go
        qsizetype prefixLength; // of the folder's path, its final "/" included

        void close()
        {
            if (dir)
                ::closedir(dir);
            dir = nullptr;
        }
    };

    void report(const QByteArray& prefix, int err)
    {
        if (m_unlisted) {
            const QString path = pathFromNative(prefix);
            m_unlisted(path, Failure::fromErrno(path, err));
        }
    }

    // Keeps the starting folder and the deepest anchors; lets go of those in between.
    void limitHeldAnchors()
    {
        int held = 0;
        for (const Anchor& a : m_anchors)
            held += a.dir ? 1 : 0;
        for (std::size_t i = 1; held > kMaxHeld && i + 1 < m_anchors.size(); ++i) {
            if (m_anchors[i].dir) {
                m_anchors[i].close();
                --held;
            }
        }
    }

    // Lets go of the shallowest anchor still held. False when none is held.
    bool releaseAnchor()
    {
        for (Anchor& a : m_anchors) {
            if (a.dir) {
                a.close();
                return true;
            }
        }
        return false;
    }

    // Waits a little for descriptors or memory to come free. False when the folder's wait is over.
    bool waitForRelease(int& waitedMs)
    {
        const int budget = m_starved ? kStarvedWaitMs : kFirstWaitMs;
        if (waitedMs >= budget) {
            m_starved = true;
            return false;
        }
        const int step = std::clamp(waitedMs / 4, 1, 50);
        ::usleep(useconds_t(step) * 1000);
        waitedMs += step;
        return true;
    }

    DIR* openFolder(const QByteArray& prefix, int depth, int* err)
    {
        // The starting folder may be a link to a folder; no folder below it is entered through one.
        const int flags = depth == 0 ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        // Without its final "/", which would make O_NOFOLLOW follow a link.
        const QByteArray path = depth == 0 ? prefix : prefix.chopped(1);
        int waitedMs = 0;
        for (;;) {
            const Anchor* anchor = nullptr;
            for (auto it = m_anchors.rbegin(); it != m_anchors.rend() && !anchor; ++it)
                anchor = it->dir ? &*it : nullptr;
            UniqueFd fd = anchor ? openLongAt(::dirfd(anchor->dir), path.mid(anchor->prefixLength), flags)
                                 : openLong(path, flags);
            if (fd) {
                if (DIR* dir = ::fdopendir(fd.get())) {
                    fd.release();
                    m_starved = false;
                    return dir;
                }
            }
            *err = errno;
            if (!isShortage(*err))
                return nullptr;
            fd.reset();
            if (releaseAnchor())
                continue;
            if (!waitForRelease(waitedMs))
                return nullptr;
        }
    }

    // Reads the entries of `dir`. False, with `err` set, when the folder could not be read to its
    // end; the entries read so far are kept.
    bool read(DIR* dir, std::vector<Entry>& files, std::vector<Entry>& folders, int* err)
    {
        int waitedMs = 0;
        for (int attempt = 0;; ++attempt) {
            try {
                return readOnce(dir, files, folders, err);
            } catch (const std::bad_alloc&) {
                files.clear();
                folders.clear();
                files.shrink_to_fit();
                folders.shrink_to_fit();
                *err = ENOMEM;
                if (attempt + 1 >= kReadAttempts || !waitForRelease(waitedMs))
                    return false;
                ::rewinddir(dir);
            }
        }
    }

    bool readOnce(DIR* dir, std::vector<Entry>& files, std::vector<Entry>& folders, int* err)
    {
        const int dirfd = ::dirfd(dir);
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) {
                *err = errno;
                return errno == 0;
            }
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
                else if (errno == ENOENT)
                    continue; // gone since it was listed
                else
                    type = DT_REG; // of unknown kind: listed, so that reading it reports why
            }
            if (type == DT_DIR) {
                if (m_recursive)
                    folders.push_back(makeEntry(name));
                continue;
            }
            if (type == DT_LNK) {
                // A link to a folder is not entered and not listed; any other link is listed,
                // also one that leads nowhere.
                struct stat st {};
                if (::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                    continue;
            }
            if (maskMatches(m_mask, pathFromNative(name)))
                files.push_back(makeEntry(name));
        }
    }

    QString m_mask;
    bool m_recursive;
    const std::function<bool(const QString&)>& m_sink;
    const UnlistedFolderSink& m_unlisted;
    std::vector<Anchor> m_anchors; // ancestors of the folder in hand kept open, shallowest first
    bool m_starved = false;
};

} // namespace

bool walkOrderLess(const QByteArray& a, const QByteArray& b)
{
    return entryLess(makeEntry(a), makeEntry(b));
}

void walkFiles(const QString& folder, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink,
               const UnlistedFolderSink& unlisted)
{
    if (folder.isEmpty())
        return;
    QByteArray prefix = pathToNative(folder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    Walker walker(mask, recursive, sink, unlisted);
    walker.walk(prefix, 0);
}

void listar_arquivos(const QString& folder, const QString& mask, bool recursive, QStringList& list,
                     QStringList* unlisted)
{
    walkFiles(
        folder, mask, recursive,
        [&list](const QString& path) {
            list.append(path);
            return true;
        },
        [unlisted](const QString& path, const Failure&) {
            if (unlisted)
                unlisted->append(path);
        });
}

} // namespace concordix
