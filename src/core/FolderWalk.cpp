#include "FolderWalk.h"

#include "Shortage.h"

#include "FileSystem.h"
#include "PathBeneath.h"
#include "PathCodec.h"

#include <dirent.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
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
    std::uint64_t size = 0; // sized walks only: see SizedFileSink
    bool link = false;      // a symbolic link when listed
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
    // `rootFd` is the starting folder's descriptor, held by the caller for the whole walk; -1:
    // the walk opens the folder `rootText` names itself (links followed: the user named it).
    // `sized`: each listed file's size is looked at while its folder is open (SizedFileSink).
    Walker(int rootFd, const QByteArray& rootText, const QString& mask, bool recursive,
           const SizedFileSink& sink, const UnlistedFolderSink& unlisted, bool sized)
        : m_rootFd(rootFd), m_rootText(rootText), m_mask(mask), m_recursive(recursive), m_sized(sized), m_sink(sink), m_unlisted(unlisted)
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
    // folder, whose own path is the first `rootLength` bytes of it. Returns false when the sink
    // asked to stop.
    bool walk(const QByteArray& prefix, qsizetype rootLength, int depth)
    {
        int err = 0;
        DIR* dir = openFolder(prefix, rootLength, depth, &err);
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
        // A root the caller holds needs no anchor of its own.
        const bool keep = m_recursive && !folders.empty() && depth % kStride == 0
            && (depth > 0 || m_rootFd < 0);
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
            if (!m_sink(pathFromNative(prefix + f.name), f.size, f.link))
                return false;
        }
        if (!m_recursive)
            return true;
        for (const Entry& d : folders) {
            if (!walk(prefix + d.name + '/', rootLength, depth + 1))
                return false;
        }
        return true;
    }

private:
    static constexpr int kStride = 16;
    static constexpr int kMaxHeld = 4;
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

    // One folder's wait for descriptors or memory: when it began.
    struct Deadline
    {
        std::chrono::steady_clock::time_point start;
        bool set = false;
    };

    void report(const QByteArray& prefix, int err)
    {
        if (m_unlisted) {
            const QString path = pathFromNative(prefix);
            m_unlisted(path, Failure::fromErrno(path, err));
        }
    }

    // Keeps the deepest anchors; lets go of those in between (the root is always held).
    void limitHeldAnchors()
    {
        int held = 0;
        for (const Anchor& a : m_anchors)
            held += a.dir ? 1 : 0;
        for (std::size_t i = 0; held > kMaxHeld && i + 1 < m_anchors.size(); ++i) {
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
    bool waitForRelease(Deadline& deadline)
    {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (!deadline.set)
            deadline = Deadline{now, true};
        if (!m_shortSince)
            m_shortSince = now;
        const auto end = *m_shortSince + shortageWait();
        if (now >= end)
            return false;
        const auto step = std::clamp(duration_cast<milliseconds>(now - deadline.start) / 4,
                                     milliseconds(1), milliseconds(50));
        std::this_thread::sleep_for(std::min<steady_clock::duration>(step, end - now));
        return true;
    }

    // Each folder is opened from a descriptor (the root's, or a kept ancestor's) with no link
    // followed on any part of the way: a folder swapped for a link while the walk goes on is
    // refused (ELOOP), never entered, so nothing outside the root is ever listed.
    DIR* openFolder(const QByteArray& prefix, qsizetype rootLength, int depth, int* err)
    {
        Deadline deadline;
        for (;;) {
            const Anchor* anchor = nullptr;
            for (auto it = m_anchors.rbegin(); it != m_anchors.rend() && !anchor; ++it)
                anchor = it->dir ? &*it : nullptr;
            UniqueFd fd;
            if (depth == 0 && m_rootFd >= 0)
                fd = UniqueFd(::openat(m_rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            else if (depth == 0)
                fd = openLong(m_rootText, O_RDONLY | O_DIRECTORY);
            else if (anchor)
                fd = openFolderBeneath(::dirfd(anchor->dir), prefix.mid(anchor->prefixLength));
            else if (m_rootFd >= 0)
                fd = openFolderBeneath(m_rootFd, prefix.mid(rootLength));
            else
                fd = openWithoutAnchor(prefix.mid(rootLength));
            if (fd && depth == 0 && m_rootFd < 0)
                m_rootFolder = folderPathOf(fd.get());
            if (fd) {
                if (DIR* dir = ::fdopendir(fd.get())) {
                    fd.release();
                    m_shortSince.reset();
                    return dir;
                }
            }
            *err = errno;
            if (!isMachineLimit(*err))
                return nullptr;
            fd.reset();
            if (releaseAnchor())
                continue;
            if (!waitForRelease(deadline))
                return nullptr;
        }
    }

    // The folder's path with no link in it, as the system resolved the descriptor; empty when the
    // system cannot say (no /proc).
    static QByteArray folderPathOf(int fd)
    {
        QByteArray buffer(PATH_MAX, Qt::Uninitialized);
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), buffer.data(), std::size_t(buffer.size()));
        if (n <= 0 || n >= buffer.size() || buffer.at(0) != '/')
            return {};
        buffer.truncate(n);
        return buffer;
    }

    // A walk that opened its own root and had to let go of it (and of every anchor) for want of
    // descriptors: the folder is opened by the root's resolved path in one call that follows no
    // link anywhere, so that a folder swapped for a link meanwhile is still refused. One
    // descriptor at a time, as a walk short of them needs.
    UniqueFd openWithoutAnchor(const QByteArray& relative) const
    {
        if (m_rootFolder.isEmpty()) {
            errno = EMFILE;
            return {};
        }
        const QByteArray path = m_rootFolder + '/' + relative.chopped(1);
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
        return UniqueFd(fd >= 0 ? int(fd) : -1);
    }

    // Reads the entries of `dir`. False, with `err` set, when the folder could not be read to its
    // end; the entries read so far are kept.
    bool read(DIR* dir, std::vector<Entry>& files, std::vector<Entry>& folders, int* err)
    {
        Deadline deadline;
        for (int attempt = 0;; ++attempt) {
            try {
                return readOnce(dir, files, folders, err);
            } catch (const std::bad_alloc&) {
                files.clear();
                folders.clear();
                files.shrink_to_fit();
                folders.shrink_to_fit();
                *err = ENOMEM;
                if (attempt + 1 >= kReadAttempts || !waitForRelease(deadline))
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
            std::uint64_t size = 0;
            if (type == DT_LNK) {
                // A link to a folder is not entered and not listed; any other link is listed,
                // also one that leads nowhere.
                struct stat st {};
                if (::fstatat(dirfd, e->d_name, &st, 0) == 0) {
                    if (S_ISDIR(st.st_mode))
                        continue;
                    if (S_ISREG(st.st_mode))
                        size = std::uint64_t(st.st_size);
                }
            }
            if (maskMatches(m_mask, pathFromNative(name))) {
                Entry entry = makeEntry(name);
                entry.link = type == DT_LNK;
                if (m_sized && type != DT_LNK)
                    entry.size = regularSize(dirfd, e->d_name);
                else
                    entry.size = size;
                files.push_back(std::move(entry));
            }
        }
    }

    // The size of a regular file, one look relative to its open folder; 0 for anything else.
    static std::uint64_t regularSize(int dirfd, const char* name)
    {
        struct statx stx {};
        if (::statx(dirfd, name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &stx) != 0)
            return 0;
        return S_ISREG(stx.stx_mode) ? std::uint64_t(stx.stx_size) : 0;
    }

    const int m_rootFd;         // held by the caller; -1: the walk opens m_rootText itself
    const QByteArray m_rootText;
    QByteArray m_rootFolder;    // m_rootFd < 0: the root's resolved path, for openWithoutAnchor
    QString m_mask;
    bool m_recursive;
    bool m_sized;
    const SizedFileSink& m_sink;
    const UnlistedFolderSink& m_unlisted;
    std::vector<Anchor> m_anchors; // ancestors of the folder in hand kept open, shallowest first
    // When the shortage in course began; empty while there is none.
    std::optional<std::chrono::steady_clock::time_point> m_shortSince;
};

} // namespace

bool walkOrderLess(const QByteArray& a, const QByteArray& b)
{
    return entryLess(makeEntry(a), makeEntry(b));
}

namespace {

SizedFileSink unsized(const std::function<bool(const QString& path)>& sink)
{
    return [&sink](const QString& path, std::uint64_t, bool) { return sink(path); };
}

void walkRoot(const TreeRoot& root, const QString& mask, bool recursive, const SizedFileSink& sink,
              const UnlistedFolderSink& unlisted, bool sized)
{
    const QByteArray prefix = root.nativePrefix();
    Walker walker(root.fd(), prefix, mask, recursive, sink, unlisted, sized);
    walker.walk(prefix, prefix.size(), 0);
}

void walkText(const QString& folder, const QString& mask, bool recursive, const SizedFileSink& sink,
              const UnlistedFolderSink& unlisted, bool sized)
{
    if (folder.isEmpty())
        return;
    QByteArray prefix = pathToNative(folder);
    if (!prefix.endsWith('/'))
        prefix.append('/');
    Walker walker(-1, prefix, mask, recursive, sink, unlisted, sized);
    walker.walk(prefix, prefix.size(), 0);
}

} // namespace

void walkFiles(const TreeRoot& root, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink,
               const UnlistedFolderSink& unlisted)
{
    walkRoot(root, mask, recursive, unsized(sink), unlisted, false);
}

void walkFiles(const QString& folder, const QString& mask, bool recursive,
               const std::function<bool(const QString& path)>& sink,
               const UnlistedFolderSink& unlisted)
{
    walkText(folder, mask, recursive, unsized(sink), unlisted, false);
}

void walkListedFiles(const TreeRoot& root, const QString& mask, bool recursive,
                     const std::function<bool(const QString& path, bool link)>& sink,
                     const UnlistedFolderSink& unlisted)
{
    const SizedFileSink typed = [&sink](const QString& path, std::uint64_t, bool link) {
        return sink(path, link);
    };
    walkRoot(root, mask, recursive, typed, unlisted, false);
}

void walkSizedFiles(const TreeRoot& root, const QString& mask, bool recursive,
                    const SizedFileSink& sink, const UnlistedFolderSink& unlisted)
{
    walkRoot(root, mask, recursive, sink, unlisted, true);
}

void walkSizedFiles(const QString& folder, const QString& mask, bool recursive,
                    const SizedFileSink& sink, const UnlistedFolderSink& unlisted)
{
    walkText(folder, mask, recursive, sink, unlisted, true);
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
