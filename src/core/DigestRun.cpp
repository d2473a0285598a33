/*
 * Turns a folder or path into sorted digest items, digests them, and either saves the lines as a
 * digest file or checks a folder against manifests already written. Saving goes from listing to
 * digestItems to an atomic replacement of the target; checking gathers manifest lines into one
 * entry per file, digests each entry and then judges it. Both run the reading through
 * runServingPauses, so a pause or stop request reaches the blocks being read while the calling
 * thread stays with the observer. A stop or a shortage of the machine ends either run before a
 * verdict is formed or a file is replaced.
 */
#include "DigestRun.h"

#include "AtomicReplace.h"
#include "DestinationOnly.h"
#include "FileSystem.h"
#include "FolderWalk.h"
#include "Md5Multi.h"
#include "PathCodec.h"

#include <QHash>
#include <QByteArrayView>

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
    // The path is a QString shared between the thread that reports results and the one that
    // displays them, so both accessors take the lock and the getter returns a copy made under it.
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
    // The native bytes are made once per item, not at each comparison. Byte order puts "a.txt"
    // before "a/b", since '.' is 0x2E and '/' is 0x2F, whatever the locale says.
    std::vector<std::pair<QByteArray, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        order.emplace_back(pathToNative(items[i].path), i);
    // Stable, so items with equal paths keep the order they were listed in.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DigestItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in the order, so no item is moved from twice.
    for (const auto& entry : order)
        sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

} // namespace

// Lists through the open root. Each item keeps the root and a path relative to it, so digestItems
// can later open the file beneath the same descriptor instead of looking the whole path up again.
// An empty leaveOut keeps everything the walk hands over.
std::vector<DigestItem> digestItemsOf(const TreeRootPtr& root, bool recursive,
                                      const std::function<bool(const QByteArray& relative)>& leaveOut)
{
    std::vector<DigestItem> items;
    const QByteArray prefix = root->nativePrefix();
    const auto file = [&](const QString& file, bool link) {
        // The walk gives paths that begin with the root's prefix; cutting off that many bytes
        // leaves the relative name. With the prefix "/data/" the path "/data/a/b" becomes "a/b".
        QByteArray relative = pathToNative(file).mid(prefix.size());
        if (!leaveOut || !leaveOut(relative)) {
            items.push_back({file, std::nullopt, root, std::move(relative), FileBeneath::Folders::NoLinks, std::nullopt});
            // Carried to the open in digestItems, which passes on what the listing saw of this
            // entry.
            items.back().listedNoLink = !link;
        }
        return true;
    };
    // A folder that could not be listed becomes an item too, with its failure and no root. It is
    // never digested, but the caller can report it in its sorted place.
    const auto folder = [&](const QString& folder, const Failure& why) {
        items.push_back({folder, why, nullptr, pathToNative(folder).mid(prefix.size()), FileBeneath::Folders::NoLinks,
                         std::nullopt});
    };
    walkListedFiles(*root, QStringLiteral("*.*"), recursive, file, folder);
    sortByPath(items);
    return items;
}

// Without recursion, or when the path is not a folder, the path becomes the single item as it
// stands, and whatever is wrong with it shows up as its digest's failure. Items made here without
// a root are opened by digestItems by their path, where links are followed; their NoLinks value is
// consulted only when there is a root.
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

// Fills in the digest of each listed item in place. Items marked unlisted are passed over and
// their digest stays empty, so a caller must look at unlisted before it looks at digest. The
// vector must not be resized meanwhile, because the callbacks index into it.
void digestItems(std::vector<DigestItem>& items, const DigestItemsOptions& o)
{
    std::vector<QString> paths;
    // Maps the digester's ids, which count only the files handed to it, back to items. If item 1
    // of three is an unlisted folder, itemOf is {0, 2} and id 1 means item 2.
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
        // With a root the file is opened relative to the root's descriptor, which the item keeps
        // alive through its pointer. Without one the full path is opened from the current
        // directory.
        if (item.root) {
            FileBeneath at{item.root->fd(), item.relative, item.folders};
            at.listedNoLink = item.listedNoLink;
            return at;
        }
        return FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed};
    };
    // Only files of the copy take the read mode and the summary of how they were read; for other
    // files the digester's own defaults stand.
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

// md5sum takes a lone "-" to mean standard input, so a file of that name is written "./-", which
// names the same file without that meaning.
QByteArray digestLineName(const QString& path)
{
    const QByteArray native = pathToNative(path);
    return native == "-" ? QByteArray("./-") : native;
}

// Returns the first digest failure, in item order, that was the machine's limit and not the
// file's, or nothing. Unlisted items have no digest and are not considered here.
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
    // The caller's interrupt is asked first, so one already raised ends the run without entering
    // the control's wait. Both are captured by value, so the returned function does not depend on
    // the arguments' lifetime.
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
    // An exception that left the thread's function would end the program. It is kept here instead
    // and thrown again on the calling thread after the join, so callers see the same exception
    // with or without a control.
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
        // Creating the thread is the only step in this block that can throw system_error to here;
        // one thrown by the work is caught inside the thread.
        return false;
    }
    // True once the current pause has been handed over, so the observer is called once for it and
    // not again at every poll. It falls back when the pause is lifted or a stop is requested.
    bool asked = false;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // Waits for the end of the work but wakes every 20 ms to look at the control. The
            // predicate is checked before waiting, so work that finished early is not missed.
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

// The last component, ignoring one trailing slash: "/a/b/" and "b" both give "b". Without a slash
// lastIndexOf gives -1, so the whole text is taken; "/" gives an empty name.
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
    // Only a regular file counts as existing. A link at this name is not followed, so the
    // permissions of what it points to are not taken over.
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
    // Set through fchmod because the mode given to openat is cut by the umask. With umask 022 a
    // new file gets 0644, while an old file of 0664 gets its 0664 back.
    bool ok = !existed || ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd.get(), bytes.constData(), std::size_t(bytes.size()));
    if (!ok) {
        // Saved at once, since closing the descriptor and removing the temporary can both
        // overwrite errno.
        const int error = errno;
        fd.reset();
        ::unlinkat(dirfd, temporary.constData(), 0);
        return Failure::fromErrno(path, error);
    }
    // The descriptor is moved in, so the file is renameOver's to close from here on.
    if (!renameOver(dirfd, std::move(fd), temporary, name, TemporaryHeld::ClosedBeforeRename))
        return Failure::fromErrno(path);
    return {};
}

// Digests the folder and replaces the digest file with one line per file that could be read. Files
// and folders that could not be read become rows and make the verdict Rejected, but the lines of
// the others are still written. Early returns leave the old digest file untouched. An empty folder
// gives an empty digest file and AllEqual.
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
    // The target is known by device and inode, since the digest file and the folder may be spelt
    // in ways that cannot be compared as text. If it does not exist yet there is nothing to leave
    // out.
    if (const auto st = statPath(request.digestFile, true); st && S_ISREG(st->st_mode)) {
        target.emplace(st->st_dev, st->st_ino);
        targetName = pathToNative(lastName(request.digestFile));
    }
    const auto leaveOut = [&](const QByteArray& relative) {
        // The name is compared first because it costs no system call. Only files that share the
        // target's last name are looked up, and one in another folder stays listed because its
        // identity differs.
        if (!target || relative.mid(relative.lastIndexOf('/') + 1) != targetName)
            return false;
        const auto st = (*root)->statBeneath(relative, true);
        return st && st->st_dev == target->first && st->st_ino == target->second;
    };
    std::vector<DigestItem> items = digestItemsOf(*root, request.recursive, leaveOut);
    std::uint64_t bytes = 0;
    // The sizes cost one stat per item, so they are gathered only when someone watches the
    // progress. They are a forecast: a file may change size before it is read.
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
        // Set after the two totals it announces.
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
    // Asked before the digests are looked at. A stopped run can leave items without a digest, and
    // the loop below dereferences the digest of each listed item.
    if (request.control && request.control->isStopRequested()) {
        report.verdict = Verdict::Stopped;
        return report;
    }
    // One shortage drops the whole result, because a digest file lacking some lines for the
    // machine's sake would look like one whose files were at fault.
    if (const auto shortage = machineShortage(items)) {
        report.failureReason = shortage->message();
        return report;
    }
    for (const DigestItem& item : items) {
        if (!item.unlisted && *item.digest) {
            // The name is written relative to the folder with "./" in front, so the lines can be
            // checked from inside that folder, and a name such as "-" keeps its plain meaning.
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
    // Reached with rejected rows as well; if the replacement fails, those rows stay in the report
    // beside the reason.
    if (const auto written = replaceWholeFile(request.digestFile, report.text); !written) {
        report.failureReason = written.failure().message();
        return report;
    }
    report.verdict = report.rows.empty() ? Verdict::AllEqual : Verdict::Rejected;
    return report;
}

// ---- Checking -----------------------------------------------------------------------------------

namespace checkdetail {

// The store keeps only the bytes of a name; Shown says which prefix makes a path of them. With
// folderPrefix "copy/" the name "a/b" is shown as "copy/a/b" beneath the folder, and unchanged as
// named.
QString Store::path(quint64 at, quint32 size, Shown shown) const
{
    const QString text = pathFromNative(name(at, size).toByteArray());
    switch (shown) {
    case Shown::AsNamed:
        return text;
    case Shown::BeneathFolder:
        return folderPrefix + text;
    case Shown::BeneathRoot:
        return rootPrefix + text;
    }
    return text;
}

} // namespace checkdetail

// Notes are stored packed, as offsets and indices into the shared store, and unpacked one at a
// time when asked for. The result is a fresh value, so changing it changes nothing in the report.
// The index is not checked.
template <>
CheckNote CheckNotes::operator[](std::size_t i) const
{
    const checkdetail::PackedNote& p = packed[i];
    CheckNote note;
    note.kind = p.kind;
    if (p.manifest != checkdetail::kNone)
        note.manifest = store->manifests.at(qsizetype(p.manifest));
    note.line = p.line;
    note.name = store->name(p.nameAt, p.nameSize).toByteArray();
    // Only these kinds concern something looked up on disk. For the others the path stays empty
    // and the manifest and line tell where the note comes from.
    if (p.kind == CheckNote::Kind::Unreadable || p.kind == CheckNote::Kind::Unlisted)
        note.path = store->path(p.nameAt, p.nameSize, p.shown);
    if (p.failure != checkdetail::kNone) {
        note.failure = store->failures[p.failure];
        note.reason = note.failure->reason;
    }
    // Comes after the failure so that a reason of the note's own replaces the failure's.
    if (p.reason != checkdetail::kNone)
        note.reason = store->reasons.at(qsizetype(p.reason));
    return note;
}

// Unpacks one record from the shared store, as the notes do. A failure is filled in only where an
// index was stored.
template <>
CheckRecord CheckRecords::operator[](std::size_t i) const
{
    const checkdetail::PackedRecord& p = packed[i];
    CheckRecord record;
    record.kind = p.kind;
    record.name = store->name(p.nameAt, p.nameSize).toByteArray();
    // An unlisted folder is opened as its relative name; its record names the folder itself "./".
    record.path = p.folder && p.nameSize == 2 && record.name == "./" ? store->rootPrefix
                                                                    : store->path(p.nameAt, p.nameSize, p.shown);
    if (p.failure != checkdetail::kNone)
        record.failure = store->failures[p.failure];
    record.folder = p.folder;
    return record;
}

namespace {

using checkdetail::kNone;
using checkdetail::Shown;

// True when nothing is there for a check to look at (verify's "missing").
bool isMissing(const Failure& f)
{
    return f.kind == Failure::Kind::NotRegular || f.isAbsence();
}

// One file to read: every manifest line that names it (by its path relative to the folder,
// however spelt) checks the one digest made of it. 32 bytes, its names in the store's block.
struct Named
{
    enum State : quint8 { Pending, Equal, Differs, Missing, Unreadable };
    quint64 at = 0;         // in the block of names: the key, then the name when it differs
    quint16 keySize = 0;    // relative to the folder, normalised (absolute names as they are)
    quint16 nameSize = 0;   // as the first line naming it writes it; 0: the key itself
    State state = Pending;
    bool absolute = false;  // opened as named (allowOutside)
    bool twoDigests = false; // lines name it with different digests: it cannot match them all
    Md5Bytes expected{};    // the first line's

    // The written name lies directly after the key in the block. With the key "a" at 10 and the
    // written name "./a", keySize is 1 and nameSize 3, so the name is the 3 bytes from 11. When
    // both are equal only the key is stored and serves as the name.
    quint64 nameAt() const { return nameSize ? at + keySize : at; }
    quint32 nameBytes() const { return nameSize ? nameSize : keySize; }
};
// One of these is held for each file named, so its size decides the memory of a large check. The
// members add up to 31 bytes, padded to 32.
static_assert(sizeof(Named) <= 32);

// Insertion and lookup must both hash through here, on the key and not on the written name, or a
// file would not be found again.
std::size_t hashOf(QByteArrayView key)
{
    return qHash(key);
}

// One check from start to end. Reading manifests fills m_named and the store's block of names;
// digesting then sets only states and failures; judging and listing extras turn them into records
// and notes. The report is moved out when run returns, so an object serves for one run.
class Check
{
public:
    Check(const DigestCheckRequest& request, DigestObserver& observer)
        : m_request(request)
        , m_observer(observer)
        , m_folderText(request.folder.isEmpty() ? QStringLiteral(".") : request.folder)
        , m_interrupt(runInterrupt(request.interrupt, request.control))
        , m_store(*m_report.notes.store)
    {
        // Records and notes point into the same block of names and the same failures, so both must
        // hold the same store.
        m_report.records.store = m_report.notes.store;
        m_report.folderShown = m_folderText;
        // An empty folder is opened as "." but adds no prefix, so the paths shown read just as the
        // manifest names them.
        m_store.folderPrefix = request.folder.isEmpty() ? QString() : FolderVerifier::folderPrefix(request.folder);
        m_store.manifests = request.manifests;
    }

    // The order matters: names are all gathered before any file is read, because several lines may
    // concern one file, and extras come last because they need the complete set of names. Any
    // early end returns what the report holds so far with the outcome that says why.
    DigestCheckReport run()
    {
        using Outcome = DigestCheckReport::Outcome;
        auto root = TreeRoot::open(m_folderText);
        if (!root)
            return end(Outcome::FolderUnusable, root.failure());
        m_root = *root;
        m_store.rootPrefix = m_root->prefix();
        for (qsizetype i = 0; i < m_request.manifests.size(); ++i) {
            if (const auto outcome = readOne(quint32(i)); outcome != Outcome::Done)
                return end(outcome, m_report.failure);
        }
        if (m_request.progress) {
            std::uint64_t bytes = 0;
            for (const Named& f : m_named) {
                // A name that cannot be looked up or is not a regular file adds nothing to the
                // forecast; its real failure is found when it is opened.
                if (const auto st = m_root->statBeneath(key(f).toByteArray(), false); st && S_ISREG(st->st_mode))
                    bytes += std::uint64_t(st->st_size);
            }
            m_request.progress->files = qint64(m_named.size());
            m_request.progress->bytes = bytes;
            m_request.progress->listed = true;
        }
        // The index is needed again only to tell extras from named files. Otherwise its memory is
        // given back before the long part of the run.
        if (!m_request.extras)
            releaseIndex();
        bool ran = false;
        try {
            ran = runServingPauses(m_request.control, m_observer, [&] { digestAll(); });
        } catch (const std::exception& e) {
            return end(Outcome::Shortage, Failure::invalid(QString(), QString::fromLocal8Bit(e.what())));
        }
        // No thread was started, so no file was read; EAGAIN is the error thread creation gives
        // for lack of resources.
        if (!ran)
            return end(Outcome::Shortage, Failure::fromErrno(QString(), EAGAIN));
        // Comes before the shortage test, because digestAll also records a cancellation in
        // m_shortage and a stop would otherwise be reported as Shortage.
        if (stopped())
            return end(Outcome::Stopped, std::nullopt);
        if (m_shortage)
            // The machine's fault, not the file's: no verdict rather than a wrong one.
            return end(Outcome::Shortage, m_shortage);
        judge();
        if (m_request.extras) {
            listExtras();
            if (stopped())
                return end(Outcome::Stopped, std::nullopt);
        }
        return std::move(m_report);
    }

private:
    // Looks at the stop flag without going through the control's interruptPoint, which waits while
    // the run is paused.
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

    // These are views into the block of names. Appending with keep may move the block, so a view
    // must not be held across it; toByteArray makes a copy that can be.
    QByteArrayView key(const Named& f) const { return m_store.name(f.at, f.keySize); }
    QByteArrayView name(const Named& f) const { return m_store.name(f.nameAt(), f.nameBytes()); }

    quint64 keep(QByteArrayView bytes)
    {
        const quint64 at = quint64(m_store.names.size());
        m_store.names.append(bytes);
        return at;
    }

    // Each distinct reason is stored once and notes keep its index, so a manifest with thousands
    // of lines wrong in the same way costs one text. The search is linear, which suits a short
    // list.
    quint32 reasonIndex(const QString& reason)
    {
        qsizetype i = m_store.reasons.indexOf(reason);
        if (i < 0) {
            i = m_store.reasons.size();
            m_store.reasons.append(reason);
        }
        return quint32(i);
    }

    // Reads one manifest into m_named. A malformed line is noted and reading goes on, while a line
    // that holds neither an entry nor an error is passed over. Any outcome but Done makes run stop
    // before the next manifest.
    DigestCheckReport::Outcome readOne(quint32 index)
    {
        using Outcome = DigestCheckReport::Outcome;
        const QString& manifest = m_request.manifests.at(qsizetype(index));
        qint64 entries = 0;
        qint64 errors = 0;
        const auto read = readManifestLines(manifest, m_interrupt, [&](qint64 number, ManifestLine line) {
            if (!line) {
                checkdetail::PackedNote note;
                note.kind = CheckNote::Kind::Malformed;
                note.manifest = index;
                note.line = number;
                note.reason = reasonIndex(line.failure().reason);
                m_report.notes.packed.push_back(note);
                ++errors;
            } else if (*line) {
                ++entries;
                add(index, number, **line);
            }
        });
        // Tested before the read's own result, since an interrupted read may come back as a
        // failure and should count as a stop.
        if (stopped())
            return Outcome::Stopped;
        m_report.manifest = manifest;
        if (!read) {
            m_report.failure = read.failure();
            return Outcome::ManifestUnreadable;
        }
        // "-" is not a path here, so it has no identity to remember. The others are remembered so
        // that listExtras does not report a manifest lying in the folder as extra.
        if (manifest != QLatin1String("-")) {
            if (auto st = statPath(manifest, true))
                m_manifestFiles.emplace_back(st->st_dev, st->st_ino);
        }
        m_report.malformed += errors;
        // Refused names count as entries, so a manifest made up of them is not empty. One with
        // three malformed lines and nothing else ends here with manifestHadErrors set, which tells
        // it from a blank one.
        if (entries == 0) {
            m_report.manifestHadErrors = errors != 0;
            return Outcome::ManifestEmpty;
        }
        return Outcome::Done;
    }

    // Files one manifest entry under its key, or notes it as refused when its name leaves the
    // folder and that is not allowed. Lines that share a key share one Named, so the file is read
    // once.
    void add(quint32 manifest, qint64 number, const ManifestEntry& entry)
    {
        const bool outside = nameLeavesFolder(entry.name);
        if (outside && !m_request.allowOutside) {
            checkdetail::PackedNote note;
            note.kind = CheckNote::Kind::Refused;
            note.manifest = manifest;
            note.line = number;
            note.nameSize = quint32(entry.name.size());
            note.nameAt = keep(entry.name);
            note.reason = reasonIndex(QStringLiteral("the name leaves the folder: not read"));
            m_report.notes.packed.push_back(note);
            ++m_report.refused;
            return;
        }
        const bool absolute = entry.name.startsWith('/');
        const QByteArray key = absolute ? entry.name : normalRelativeName(entry.name);
        const std::size_t hash = hashOf(key);
        if (const quint32 found = find(key, hash); found != kNone) {
            Named& f = m_named[found];
            // The flag stays set once raised. Lines with digests X, Y, X mark the file, since no
            // content can match both, and the result callback then reports it as differing even if
            // it matches X.
            f.twoDigests = f.twoDigests || f.expected != entry.digest;
            return;
        }
        Named f;
        f.at = keep(key);
        f.keySize = quint16(key.size());
        if (key != entry.name) {
            // Must follow the key's keep with nothing appended between, because nameAt finds this
            // name right behind the key.
            keep(entry.name);
            f.nameSize = quint16(entry.name.size());
        }
        f.absolute = absolute;
        f.expected = entry.digest;
        // Placed before the push: the index is the position the new entry is about to take, and a
        // rebuild inside insert goes over the entries already there. Pushing first would place
        // this one twice.
        insert(quint32(m_named.size()), hash);
        m_named.push_back(f);
    }

    // The files by key: open addressing over indices into m_named (kNone: empty), at most three
    // quarters full. A few bytes a name, against a hash map's node and copy of the key each.
    quint32 find(QByteArrayView wanted, std::size_t hash) const
    {
        if (m_index.empty())
            return kNone;
        const std::size_t mask = m_index.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint32 i = m_index[slot];
            if (i == kNone || key(m_named[i]) == wanted)
                return i;
        }
    }

    void insert(quint32 named, std::size_t hash)
    {
        // With 1024 slots the 768th name still fits, as 768 * 4 is not above 3072; the 769th makes
        // the table 2048 slots. The first name finds no table and creates one of 1024.
        if ((m_named.size() + 1) * 4 > m_index.size() * 3) {
            std::vector<quint32> grown(std::max<std::size_t>(1024, m_index.size() * 2), kNone);
            m_index.swap(grown);
            // Slots depend on the table's size, so each entry is placed again. Its hash is
            // computed anew from the key, as none is stored.
            for (quint32 i = 0; i < m_named.size(); ++i)
                place(i, hashOf(key(m_named[i])));
        }
        place(named, hash);
    }

    void place(quint32 named, std::size_t hash)
    {
        const std::size_t mask = m_index.size() - 1;
        std::size_t slot = hash & mask;
        while (m_index[slot] != kNone)
            slot = (slot + 1) & mask;
        m_index[slot] = named;
    }

    // Swapping with an empty vector frees the memory, which clear would not do. find then returns
    // kNone for every key, so this must wait until the last lookup.
    void releaseIndex() { std::vector<quint32>().swap(m_index); }

    QString pathOf(const Named& f) const
    {
        return m_store.path(f.nameAt(), f.nameBytes(), f.absolute ? Shown::AsNamed : Shown::BeneathFolder);
    }

    // Every file named, handed out one by one: no path text is made before its file is opened,
    // and each result is judged as it comes, so nothing is kept of a file but its state.
    void digestAll()
    {
        MultiDigestOptions options;
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        const int wanted = m_request.jobs > 0 ? m_request.jobs : cores;
        // No more threads than files, and at least one: 8 jobs for 3 files give 3, and no files at
        // all, when each name was refused, still gives 1.
        options.threads = int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(wanted), m_named.size())));
        if (m_request.progress)
            options.bytesRead = &m_request.progress->bytesRead;
        options.locate = [&](std::size_t id, const QString& path) {
            const Named& f = m_named[id];
            // Beneath the folder's descriptor, links followed only while they stay beneath it: a
            // link out of the folder is refused with a reason, even one swapped in while the
            // check runs; a name longer than one lookup takes is opened folder by folder. With
            // allowOutside a name is opened as the text says, links followed wherever they lead.
            if (!m_request.allowOutside)
                return FileBeneath{m_root->fd(), key(f).toByteArray(), FileBeneath::Folders::Beneath};
            return FileBeneath{AT_FDCWD, pathToNative(path), FileBeneath::Folders::Followed};
        };
        options.isCopy = [](std::size_t) { return true; };
        options.copyRead = m_request.read;
        options.copySummary = &m_report.howRead;
        // Atomic because threads may pull at the same time; each id goes out once. Counting past
        // the end is harmless, as every larger id gives End.
        std::atomic<std::size_t> next{0};
        const auto pull = [&](std::size_t& id, QString& path, bool) {
            id = next.fetch_add(1);
            if (id >= m_named.size())
                return MultiDigester::Pull::End;
            path = pathOf(m_named[id]);
            return MultiDigester::Pull::Given;
        };
        // Sets the state of one file and keeps nothing of the digest. m_named and the block of
        // names must not grow while this runs, since the threads that open files read both.
        const auto result = [&](std::size_t id, Expected<Md5Bytes> digest) {
            Named& f = m_named[id];
            if (m_request.progress) {
                m_request.progress->filesDone.fetch_add(1);
                m_request.progress->setLastPath(pathOf(f));
            }
            if (digest) {
                f.state = !f.twoDigests && *digest == f.expected ? Named::Equal : Named::Differs;
                return;
            }
            const Failure& why = digest.failure();
            // The first such failure is kept and the file stays pending, because nothing was
            // learnt about it. run then ends without judging.
            if (why.isShortage() || why.kind == Failure::Kind::Cancelled) {
                if (!m_shortage)
                    m_shortage = why;
                return;
            }
            if (isMissing(why)) {
                f.state = Named::Missing;
                return;
            }
            f.state = Named::Unreadable;
            m_unreadable.emplace_back(quint32(id), quint32(m_store.failures.size()));
            m_store.failures.push_back(why);
        };
        MultiDigester(options).digestPulled(pull, result, m_interrupt);
        // After a stop the files never handed out stay pending: the run has no verdict.
        if (!m_shortage && std::any_of(m_named.begin(), m_named.end(), [](const Named& f) { return f.state == Named::Pending; }))
            m_shortage = Failure::cancelled(QString());
    }

    // Turns the states into counts, records and notes in the order of m_named, which is the order
    // the manifests first name the files. A file that is equal is only counted.
    void judge()
    {
        VerifyCounts& counts = m_report.counts;
        // Sized once: growing by doubling would hold the old and the new copy at once.
        m_report.records.packed.reserve(std::size_t(
            std::count_if(m_named.begin(), m_named.end(), [](const Named& f) { return f.state != Named::Equal; })));
        // Results come in whatever order the reads finish. Sorted by file, the failures can be
        // matched in the single forward pass below instead of being searched for each time.
        std::sort(m_unreadable.begin(), m_unreadable.end());
        auto failure = m_unreadable.begin();
        for (quint32 i = 0; i < m_named.size(); ++i) {
            const Named& f = m_named[i];
            ++counts.total;
            checkdetail::PackedRecord record;
            record.nameAt = f.nameAt();
            record.nameSize = f.nameBytes();
            record.shown = f.absolute ? Shown::AsNamed : Shown::BeneathFolder;
            switch (f.state) {
            case Named::Equal:
                ++counts.equal;
                continue;
            case Named::Pending: // not reached: a file left unread leaves no verdict (digestAll)
            case Named::Differs:
                ++counts.differing;
                record.kind = RejectKind::Differs;
                break;
            case Named::Missing:
                ++counts.missing;
                record.kind = RejectKind::Missing;
                break;
            case Named::Unreadable: {
                ++counts.unreadable;
                // Steps over the failures of earlier files; the one for this file is there, since
                // its state and its failure were recorded together.
                while (failure != m_unreadable.end() && failure->first < i)
                    ++failure;
                record.kind = RejectKind::Unreadable;
                record.failure = failure->second;
                checkdetail::PackedNote note;
                note.kind = CheckNote::Kind::Unreadable;
                note.nameAt = record.nameAt;
                note.nameSize = record.nameSize;
                note.shown = record.shown;
                note.failure = record.failure;
                m_report.notes.packed.push_back(note);
                break;
            }
            }
            m_report.records.packed.push_back(record);
        }
    }

    // The files under the folder that no manifest names, by the listing verify's extras use (the
    // copy's temporaries left out); the manifests themselves are not extra.
    void listExtras()
    {
        const auto leaveOut = [&](const QByteArray& rel) {
            // The listing is compared by key, so a file counts as named however the manifest spelt
            // its relative name.
            if (find(rel, hashOf(rel)) != kNone)
                return true;
            if (m_manifestFiles.empty())
                return false;
            const auto st = m_root->statBeneath(rel, false);
            return st && std::any_of(m_manifestFiles.begin(), m_manifestFiles.end(), [&](const auto& k) {
                       return k.first == st->st_dev && k.second == st->st_ino;
                   });
        };
        const Interrupt interrupt = m_interrupt;
        const DestinationOnly found = filesNotKnown(*m_root, true, {}, {}, [interrupt] { return interrupt(); }, leaveOut);
        // The listing has done its last lookup. The index is freed before the records below take
        // more memory.
        releaseIndex();
        for (const QByteArray& rel : found.files) {
            checkdetail::PackedRecord record;
            record.kind = RejectKind::Extra;
            record.nameSize = quint32(rel.size());
            record.nameAt = keep(rel);
            record.shown = Shown::BeneathRoot;
            m_report.records.packed.push_back(record);
        }
        m_report.counts.extra = qint64(found.files.size());
        m_report.counts.extraListed = true;
        // A folder that could not be listed may hide extras, so it gives a note with the reason
        // and also a record that counts as unreadable.
        for (const auto& [rel, why] : found.unlisted) {
            const quint32 failure = quint32(m_store.failures.size());
            m_store.failures.push_back(why);
            checkdetail::PackedNote note;
            note.kind = CheckNote::Kind::Unlisted;
            note.nameSize = quint32(rel.size());
            note.nameAt = keep(rel);
            note.shown = Shown::BeneathRoot;
            note.failure = failure;
            m_report.notes.packed.push_back(note);
            checkdetail::PackedRecord record;
            record.kind = RejectKind::Unreadable;
            record.folder = true;
            record.failure = failure;
            record.shown = Shown::BeneathRoot;
            // An empty name is the checked folder itself. It is stored as "./", which the
            // unpacking of records recognises and shows as the root's own prefix.
            if (rel.isEmpty()) {
                record.nameSize = 2;
                record.nameAt = keep("./");
            } else {
                // The bytes already kept for the note serve the record too.
                record.nameAt = note.nameAt;
                record.nameSize = note.nameSize;
            }
            m_report.records.packed.push_back(record);
            ++m_report.counts.unreadableFolders;
        }
    }

    const DigestCheckRequest& m_request;
    DigestObserver& m_observer;
    const QString m_folderText;
    const Interrupt m_interrupt;
    DigestCheckReport m_report;
    // Refers into m_report, so it has to be declared after it: members are initialised in order of
    // declaration.
    checkdetail::Store& m_store;
    TreeRootPtr m_root;
    std::vector<Named> m_named;     // in the order of the lines that first name them
    std::vector<quint32> m_index;   // m_named by key, while lines are read and extras listed
    std::vector<std::pair<quint32, quint32>> m_unreadable; // file, its failure in the store
    std::optional<Failure> m_shortage;
    std::vector<std::pair<dev_t, ino_t>> m_manifestFiles;
};

} // namespace

// The request and the observer are held by reference, which is enough because the check ends
// before this returns.
DigestCheckReport checkDigests(const DigestCheckRequest& request, DigestObserver& observer)
{
    return Check(request, observer).run();
}

// Builds the table's rows from a finished report: first the manifest lines that could not be used,
// then the files and folders with something wrong. Files that were equal have no record and so no
// row.
std::vector<RejectedRow> checkRows(const DigestCheckReport& report, const DigestCheckRequest& request)
{
    std::vector<RejectedRow> rows;
    const QString manifest = request.manifests.value(0);
    for (const CheckNote& note : report.notes) {
        // Unreadable files and unlisted folders have a note and a record; taking them from the
        // notes as well would show them twice.
        if (note.kind != CheckNote::Kind::Malformed && note.kind != CheckNote::Kind::Refused)
            continue;
        RejectedRow row;
        row.kind = RejectKind::Malformed;
        row.name = lastName(note.manifest) + QLatin1Char(':') + QString::number(note.line);
        row.sourcePath = note.manifest;
        row.relativePath = pathFromNative(note.name);
        // A refused line shows the name after the reason, since the reason is the same text for
        // each of them. A malformed line has only its reason.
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
        // Records do not remember which manifest named them, so the first one given stands for
        // them all; with no manifest value(0) gives an empty text.
        row.sourcePath = manifest;
        row.destinationPath = record.path;
        row.relativePath = pathFromNative(record.name);
        row.failedSide = FileSide::Destination;
        // For the other kinds the kind itself says what is wrong.
        if (record.kind == RejectKind::Unreadable)
            row.failure = record.failure;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace concordix
