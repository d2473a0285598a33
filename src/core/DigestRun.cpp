#include "DigestRun.h"

#include "AtomicReplace.h"
#include "DestinationOnly.h"
#include "FileSystem.h"
#include "FolderWalk.h"
#include "Md5Multi.h"
#include "PathCodec.h"

#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace concordix {

QString DigestProgress::lastPath() const
{
    std::lock_guard lock(m_mutex);
    return m_lastPath;
}

void DigestProgress::setLastPath(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_lastPath = path;
}

namespace {

// Sorted by the bytes of their paths, as md5sum's users sort a listing.
void sortByPath(std::vector<DigestItem>& items)
{
    std::vector<std::pair<QByteArray, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        order.emplace_back(pathToNative(items[i].path), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DigestItem> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : order)
        sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

} // namespace

std::vector<DigestItem> digestItemsOf(const TreeRootPtr& root, bool recursive,
                                      const std::function<bool(const QByteArray& relative)>& leaveOut)
{
    std::vector<DigestItem> items;
    const QByteArray prefix = root->nativePrefix();
    const auto file = [&](const QString& file, bool link) {
        QByteArray relative = pathToNative(file).mid(prefix.size());
        if (!leaveOut || !leaveOut(relative)) {
            items.push_back({file, std::nullopt, root, std::move(relative), FileBeneath::Folders::NoLinks, std::nullopt});
            items.back().listedNoLink = !link;
        }
        return true;
    };
    const auto folder = [&](const QString& folder, const Failure& why) {
        items.push_back({folder, why, nullptr, pathToNative(folder).mid(prefix.size()), FileBeneath::Folders::NoLinks,
                         std::nullopt});
    };
    walkListedFiles(*root, QStringLiteral("*.*"), recursive, file, folder);
    sortByPath(items);
    return items;
}

std::vector<DigestItem> digestItemsOf(const QString& path, bool recursive)
{
    // The user named PATH: a link to a folder given here is entered, as verify's roots are.
    if (!recursive || !isFolder(path))
        return {{path, std::nullopt, nullptr, {}, FileBeneath::Folders::NoLinks, std::nullopt}};
    if (const auto root = TreeRoot::open(path))
        return digestItemsOf(*root, true);
    // Not to be opened as a folder after all (gone, or searchable only): the walk says why.
    std::vector<DigestItem> items;
    walkFiles(
        path, QStringLiteral("*.*"), true,
        [&](const QString& file) {
            items.push_back({file, std::nullopt, nullptr, {}, FileBeneath::Folders::NoLinks, std::nullopt});
            return true;
        },
        [&](const QString& folder, const Failure& why) {
            items.push_back({folder, why, nullptr, {}, FileBeneath::Folders::NoLinks, std::nullopt});
        });
    sortByPath(items);
    return items;
}

void digestItems(std::vector<DigestItem>& items, const DigestItemsOptions& o)
{
    std::vector<QString> paths;
    std::vector<std::size_t> itemOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].unlisted) {
            paths.push_back(items[i].path);
            itemOf.push_back(i);
        }
    }
    MultiDigestOptions options;
    options.threads = o.jobs;
    if (o.progress)
        options.bytesRead = &o.progress->bytesRead;
    options.locate = [&](std::size_t id, const QString& path) {
        const DigestItem& item = items[itemOf[id]];
        if (item.root) {
            FileBeneath at{item.root->fd(), item.relative, item.folders};
            at.listedNoLink = item.listedNoLink;
            return at;
        }
        return FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed};
    };
    if (o.asCopy) {
        options.isCopy = [](std::size_t) { return true; };
        options.copyRead = o.read;
        options.copySummary = o.howRead;
    }
    MultiDigester(options).digestAll(
        paths,
        [&](std::size_t id, Expected<Md5Bytes> digest) {
            DigestItem& item = items[itemOf[id]];
            item.digest.emplace(std::move(digest));
            if (o.progress) {
                o.progress->filesDone.fetch_add(1);
                o.progress->setLastPath(item.path);
            }
        },
        o.interrupt);
}

QByteArray digestLineName(const QString& path)
{
    const QByteArray native = pathToNative(path);
    return native == "-" ? QByteArray("./-") : native;
}

std::optional<Failure> machineShortage(const std::vector<DigestItem>& items)
{
    for (const DigestItem& item : items) {
        if (item.digest && !*item.digest && item.digest->failure().kind == Failure::Kind::System
            && isMachineLimit(item.digest->failure().error))
            return item.digest->failure();
    }
    return std::nullopt;
}

namespace {

// The interrupt of a run: the caller's own (a signal), then the control's, which waits while it
// is paused.
Interrupt runInterrupt(const Interrupt& outside, const std::shared_ptr<VerifyControl>& control)
{
    return [outside, control] {
        if (outside && outside())
            return true;
        return control && control->interruptPoint();
    };
}

// Runs `work` where the user can pause it: on a thread of its own while the calling thread hands
// each pause to the observer. Without a control, on the calling thread. False when no thread
// could be made (nothing was done).
bool runServingPauses(const std::shared_ptr<VerifyControl>& control, DigestObserver& observer,
                      const std::function<void()>& work)
{
    if (!control) {
        work();
        return true;
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr thrown;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
            std::lock_guard lock(mutex);
            done = true;
            ended.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    bool asked = false;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
                break;
        }
        if (control->isPaused() && !control->isStopRequested()) {
            if (!asked) {
                asked = true;
                observer.pauseRequested(*control);
            }
        } else {
            asked = false;
        }
    }
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
    return true;
}

QString lastName(const QString& path)
{
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// ---- Saving -------------------------------------------------------------------------------------

Expected<void> replaceWholeFile(const QString& path, const QByteArray& bytes)
{
    auto parent = openParent(path);
    if (!parent)
        return parent.failure();
    const int dirfd = parent->fd.get();
    const QByteArray& name = parent->name;
    struct stat old {};
    const bool existed = ::fstatat(dirfd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    UniqueFd fd;
    const QByteArray temporary = createUnderFreshName(name, ".", 100, [&](const QByteArray& tmp) {
        // 0666 and the umask, as any new file; an old file's own bits are put back below.
        fd = UniqueFd(::openat(dirfd, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               0666));
        return bool(fd);
    });
    if (temporary.isEmpty())
        return Failure::fromErrno(path);
    bool ok = !existed || ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd.get(), bytes.constData(), std::size_t(bytes.size()));
    if (!ok) {
        const int error = errno;
        fd.reset();
        ::unlinkat(dirfd, temporary.constData(), 0);
        return Failure::fromErrno(path, error);
    }
    if (!renameOver(dirfd, std::move(fd), temporary, name, TemporaryHeld::ClosedBeforeRename))
        return Failure::fromErrno(path);
    return {};
}

DigestSaveReport saveDigests(const DigestSaveRequest& request, DigestObserver& observer)
{
    DigestSaveReport report;
    const auto root = TreeRoot::open(request.folder);
    if (!root) {
        report.failureReason = root.failure().message();
        report.folderUnusable = root.failure();
        return report;
    }
    // A digest file already under the folder is not digested into itself.
    std::optional<std::pair<dev_t, ino_t>> target;
    QByteArray targetName;
    if (const auto st = statPath(request.digestFile, true); st && S_ISREG(st->st_mode)) {
        target.emplace(st->st_dev, st->st_ino);
        targetName = pathToNative(lastName(request.digestFile));
    }
    const auto leaveOut = [&](const QByteArray& relative) {
        if (!target || relative.mid(relative.lastIndexOf('/') + 1) != targetName)
            return false;
        const auto st = (*root)->statBeneath(relative, true);
        return st && st->st_dev == target->first && st->st_ino == target->second;
    };
    std::vector<DigestItem> items = digestItemsOf(*root, request.recursive, leaveOut);
    std::uint64_t bytes = 0;
    if (request.progress) {
        for (const DigestItem& item : items) {
            if (const auto st = (*root)->statBeneath(item.relative, true); !item.unlisted && st && S_ISREG(st->st_mode))
                bytes += std::uint64_t(st->st_size);
        }
    }
    report.listed = std::count_if(items.begin(), items.end(), [](const DigestItem& i) { return !i.unlisted; });
    if (request.progress) {
        request.progress->files = report.listed;
        request.progress->bytes = bytes;
        request.progress->listed = true;
    }

    DigestItemsOptions options;
    options.jobs = request.jobs;
    options.interrupt = runInterrupt({}, request.control);
    options.progress = request.progress.get();
    try {
        if (!runServingPauses(request.control, observer, [&] { digestItems(items, options); })) {
            report.failureReason = QStringLiteral("no thread could be started");
            return report;
        }
    } catch (const std::exception& e) {
        report.failureReason = QString::fromLocal8Bit(e.what());
        return report;
    }
    if (request.control && request.control->isStopRequested()) {
        report.verdict = Verdict::Stopped;
        return report;
    }
    if (const auto shortage = machineShortage(items)) {
        report.failureReason = shortage->message();
        return report;
    }
    for (const DigestItem& item : items) {
        if (!item.unlisted && *item.digest) {
            report.text.append(md5sumLine(**item.digest, "./" + item.relative));
            ++report.written;
            continue;
        }
        RejectedRow row;
        row.kind = RejectKind::Unreadable;
        row.folder = item.unlisted.has_value();
        row.name = lastName(item.path) + (row.folder ? QStringLiteral("/") : QString());
        row.sourcePath = item.path;
        row.relativePath = pathFromNative(item.relative);
        row.failedSide = FileSide::Source;
        row.failure = item.unlisted ? *item.unlisted : item.digest->failure();
        report.rows.push_back(std::move(row));
    }
    if (const auto written = replaceWholeFile(request.digestFile, report.text); !written) {
        report.failureReason = written.failure().message();
        return report;
    }
    report.verdict = report.rows.empty() ? Verdict::AllEqual : Verdict::Rejected;
    return report;
}

// ---- Checking -----------------------------------------------------------------------------------

namespace {

// True when nothing is there for a check to look at (verify's "missing").
bool isMissing(const Failure& f)
{
    return f.kind == Failure::Kind::NotRegular || f.isAbsence();
}

// One file to read: every manifest line that names it (by its path relative to the folder,
// however spelt) checks the one digest made of it.
struct Named
{
    QByteArray recordName; // as the first line naming it writes it
    QByteArray key;        // relative to the folder, normalised (absolute names as they are)
    std::vector<Md5Bytes> expected;
};

class Check
{
public:
    Check(const DigestCheckRequest& request, DigestObserver& observer)
        : m_request(request)
        , m_observer(observer)
        , m_folderText(request.folder.isEmpty() ? QStringLiteral(".") : request.folder)
        , m_prefix(request.folder.isEmpty() ? QString() : FolderVerifier::folderPrefix(request.folder))
        , m_interrupt(runInterrupt(request.interrupt, request.control))
    {
        m_report.folderShown = m_folderText;
    }

    DigestCheckReport run()
    {
        using Outcome = DigestCheckReport::Outcome;
        auto root = TreeRoot::open(m_folderText);
        if (!root)
            return end(Outcome::FolderUnusable, root.failure());
        m_root = *root;
        for (const QString& manifest : m_request.manifests) {
            if (const auto outcome = readOne(manifest); outcome != Outcome::Done)
                return end(outcome, m_report.failure);
        }
        if (m_request.progress) {
            std::uint64_t bytes = 0;
            for (const DigestItem& item : m_items) {
                if (const auto st = m_root->statBeneath(item.relative, false); st && S_ISREG(st->st_mode))
                    bytes += std::uint64_t(st->st_size);
            }
            m_request.progress->files = qint64(m_items.size());
            m_request.progress->bytes = bytes;
            m_request.progress->listed = true;
        }
        DigestItemsOptions options;
        options.jobs = m_request.jobs;
        options.interrupt = m_interrupt;
        options.progress = m_request.progress.get();
        options.asCopy = true;
        options.read = m_request.read;
        options.howRead = &m_report.howRead;
        bool ran = false;
        try {
            ran = runServingPauses(m_request.control, m_observer, [&] { digestItems(m_items, options); });
        } catch (const std::exception& e) {
            return end(Outcome::Shortage, Failure::invalid(QString(), QString::fromLocal8Bit(e.what())));
        }
        if (!ran)
            return end(Outcome::Shortage, Failure::fromErrno(QString(), EAGAIN));
        if (stopped())
            return end(Outcome::Stopped, std::nullopt);
        if (const auto outcome = judge(); outcome != Outcome::Done)
            return std::move(m_report);
        if (m_request.extras) {
            listExtras();
            if (stopped())
                return end(Outcome::Stopped, std::nullopt);
        }
        return std::move(m_report);
    }

private:
    bool stopped() const
    {
        return (m_request.interrupt && m_request.interrupt())
            || (m_request.control && m_request.control->isStopRequested());
    }

    DigestCheckReport end(DigestCheckReport::Outcome outcome, std::optional<Failure> failure)
    {
        m_report.outcome = outcome;
        m_report.failure = std::move(failure);
        return std::move(m_report);
    }

    DigestCheckReport::Outcome readOne(const QString& manifest)
    {
        using Outcome = DigestCheckReport::Outcome;
        auto text = readManifest(manifest, m_interrupt);
        if (stopped())
            return Outcome::Stopped;
        m_report.manifest = manifest;
        if (!text) {
            m_report.failure = text.failure();
            return Outcome::ManifestUnreadable;
        }
        if (manifest != QLatin1String("-")) {
            if (auto st = statPath(manifest, true))
                m_manifestFiles.emplace_back(st->st_dev, st->st_ino);
        }
        const ParsedManifest parsed = parseManifest(*text);
        for (const ManifestError& e : parsed.errors) {
            CheckNote note;
            note.kind = CheckNote::Kind::Malformed;
            note.manifest = manifest;
            note.line = e.line;
            note.reason = e.reason;
            m_report.notes.push_back(std::move(note));
        }
        m_report.malformed += qint64(parsed.errors.size());
        if (parsed.entries.empty()) {
            m_report.manifestHadErrors = !parsed.errors.empty();
            return Outcome::ManifestEmpty;
        }
        for (const ManifestEntry& entry : parsed.entries)
            add(manifest, entry);
        return Outcome::Done;
    }

    void add(const QString& manifest, const ManifestEntry& entry)
    {
        const bool outside = nameLeavesFolder(entry.name);
        if (outside && !m_request.allowOutside) {
            CheckNote note;
            note.kind = CheckNote::Kind::Refused;
            note.manifest = manifest;
            note.line = entry.line;
            note.name = entry.name;
            note.reason = QStringLiteral("the name leaves the folder: not read");
            m_report.notes.push_back(std::move(note));
            ++m_report.refused;
            return;
        }
        const bool absolute = entry.name.startsWith('/');
        const QByteArray key = absolute ? entry.name : normalRelativeName(entry.name);
        auto found = m_byKey.constFind(key);
        if (found == m_byKey.constEnd()) {
            const QString name = pathFromNative(entry.name);
            DigestItem item;
            item.path = absolute ? name : m_prefix + name;
            item.relative = key;
            // Beneath the folder's descriptor, links followed only while they stay beneath it: a
            // link out of the folder is refused with a reason, even one swapped in while the
            // check runs. With allowOutside a name is opened as the text says, links followed
            // wherever they lead.
            if (!m_request.allowOutside) {
                item.root = m_root;
                item.folders = FileBeneath::Folders::Beneath;
            }
            found = m_byKey.insert(key, m_named.size());
            m_named.push_back({entry.name, key, {}});
            m_items.push_back(std::move(item));
        }
        m_named[*found].expected.push_back(entry.digest);
    }

    DigestCheckReport::Outcome judge()
    {
        VerifyCounts& counts = m_report.counts;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const Named& f = m_named[i];
            const DigestItem& item = m_items[i];
            const Expected<Md5Bytes>& digest = *item.digest;
            ++counts.total;
            if (digest) {
                const bool equal = std::all_of(f.expected.begin(), f.expected.end(),
                                               [&](const Md5Bytes& e) { return e == *digest; });
                if (equal) {
                    ++counts.equal;
                } else {
                    ++counts.differing;
                    m_report.records.push_back({RejectKind::Differs, f.recordName, item.path, std::nullopt, false});
                }
                continue;
            }
            const Failure& why = digest.failure();
            if (why.isShortage() || why.kind == Failure::Kind::Cancelled) {
                // The machine's fault, not the file's: no verdict rather than a wrong one.
                m_report.outcome = DigestCheckReport::Outcome::Shortage;
                m_report.failure = why;
                return m_report.outcome;
            }
            if (isMissing(why)) {
                ++counts.missing;
                m_report.records.push_back({RejectKind::Missing, f.recordName, item.path, why, false});
            } else {
                ++counts.unreadable;
                CheckNote note;
                note.kind = CheckNote::Kind::Unreadable;
                note.name = f.recordName;
                note.path = item.path;
                note.reason = why.reason;
                note.failure = why;
                m_report.notes.push_back(std::move(note));
                m_report.records.push_back({RejectKind::Unreadable, f.recordName, item.path, why, false});
            }
        }
        return DigestCheckReport::Outcome::Done;
    }

    // The files under the folder that no manifest names, by the listing verify's extras use (the
    // copy's temporaries left out); the manifests themselves are not extra.
    void listExtras()
    {
        std::vector<QByteArray> known;
        known.reserve(std::size_t(m_byKey.size()));
        for (auto it = m_byKey.constBegin(); it != m_byKey.constEnd(); ++it)
            known.push_back(it.key());
        std::sort(known.begin(), known.end());
        const auto isManifest = [&](const QByteArray& rel) {
            const auto st = m_root->statBeneath(rel, false);
            return st && std::any_of(m_manifestFiles.begin(), m_manifestFiles.end(), [&](const auto& k) {
                       return k.first == st->st_dev && k.second == st->st_ino;
                   });
        };
        const Interrupt interrupt = m_interrupt;
        const DestinationOnly found = filesNotKnown(
            *m_root, true, known, {}, [interrupt] { return interrupt(); },
            m_manifestFiles.empty() ? std::function<bool(const QByteArray&)>() : isManifest);
        for (const QByteArray& rel : found.files)
            m_report.records.push_back(
                {RejectKind::Extra, rel, m_root->shown(pathFromNative(rel)), std::nullopt, false});
        m_report.counts.extra = qint64(found.files.size());
        m_report.counts.extraListed = true;
        for (const auto& [rel, why] : found.unlisted) {
            CheckNote note;
            note.kind = CheckNote::Kind::Unlisted;
            note.name = rel;
            note.path = m_root->shown(pathFromNative(rel));
            note.reason = why.reason;
            note.failure = why;
            m_report.records.push_back({RejectKind::Unreadable, rel.isEmpty() ? QByteArrayLiteral("./") : rel,
                                        note.path, why, true});
            m_report.notes.push_back(std::move(note));
            ++m_report.counts.unreadableFolders;
        }
    }

    const DigestCheckRequest& m_request;
    DigestObserver& m_observer;
    const QString m_folderText;
    const QString m_prefix;
    const Interrupt m_interrupt;
    DigestCheckReport m_report;
    TreeRootPtr m_root;
    std::vector<Named> m_named;      // one per file, parallel to m_items
    std::vector<DigestItem> m_items;
    QHash<QByteArray, std::size_t> m_byKey;
    std::vector<std::pair<dev_t, ino_t>> m_manifestFiles;
};

} // namespace

DigestCheckReport checkDigests(const DigestCheckRequest& request, DigestObserver& observer)
{
    return Check(request, observer).run();
}

std::vector<RejectedRow> checkRows(const DigestCheckReport& report, const DigestCheckRequest& request)
{
    std::vector<RejectedRow> rows;
    const QString manifest = request.manifests.value(0);
    for (const CheckNote& note : report.notes) {
        if (note.kind != CheckNote::Kind::Malformed && note.kind != CheckNote::Kind::Refused)
            continue;
        RejectedRow row;
        row.kind = RejectKind::Malformed;
        row.name = lastName(note.manifest) + QLatin1Char(':') + QString::number(note.line);
        row.sourcePath = note.manifest;
        row.relativePath = pathFromNative(note.name);
        row.failure = Failure::invalid(note.manifest, note.kind == CheckNote::Kind::Refused
                                                          ? note.reason + QStringLiteral(": ")
                                                                + pathFromNative(note.name)
                                                          : note.reason);
        rows.push_back(std::move(row));
    }
    for (const CheckRecord& record : report.records) {
        RejectedRow row;
        row.kind = record.kind;
        row.folder = record.folder;
        row.name = lastName(pathFromNative(record.name)) + (record.folder ? QStringLiteral("/") : QString());
        row.sourcePath = manifest;
        row.destinationPath = record.path;
        row.relativePath = pathFromNative(record.name);
        row.failedSide = FileSide::Destination;
        if (record.kind == RejectKind::Unreadable)
            row.failure = record.failure;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace concordix
