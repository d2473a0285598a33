#include "FolderVerifier.h"

#include "Shortage.h"

#include "FileSystem.h"
#include "FolderWalk.h"
#include "Md5Multi.h"
#include "PairCompare.h"
#include "PathCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

namespace concordix {

// ---- VerifyControl ------------------------------------------------------------------------

void VerifyControl::notifyAll() const
{
    // Taking the mutex orders the change before any waiter's next look at the state.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void VerifyControl::requestPause()
{
    const int before = m_state.fetch_or(kPaused);
    if (!(before & kPaused))
        m_pauseCount.fetch_add(1);
    notifyAll();
}

void VerifyControl::resume()
{
    m_state.fetch_and(~kPaused);
    notifyAll();
}

void VerifyControl::requestStop()
{
    m_state.fetch_or(kStopped);
    notifyAll();
}

void VerifyControl::reset()
{
    m_state.store(0);
    notifyAll();
}

bool VerifyControl::interruptPoint() const
{
    int state = m_state.load();
    if (state == 0)
        return false;
    if (state & kStopped)
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        state = m_state.load();
        return !(state & kPaused) || (state & kStopped);
    });
    return state & kStopped;
}

// ---- FolderVerifier: static helpers -------------------------------------------------------

QString FolderVerifier::folderPrefix(const QString& folder)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

bool FolderVerifier::sameFolder(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const auto sa = statPath(a, true);
    const auto sb = statPath(b, true);
    return sa && sb && S_ISDIR(sa->st_mode) && S_ISDIR(sb->st_mode) && sa->st_dev == sb->st_dev
        && sa->st_ino == sb->st_ino;
}

QString FolderVerifier::destinationFor(const QString& sourcePath, const QString& sourcePrefix,
                                       const QString& destinationPrefix)
{
    if (!sourcePath.startsWith(sourcePrefix, Qt::CaseSensitive))
        return QString();
    return destinationPrefix + sourcePath.mid(sourcePrefix.size());
}

// ---- FolderVerifier -----------------------------------------------------------------------

FolderVerifier::FolderVerifier(VerifyOptions options) : m_options(std::move(options))
{
    if (!m_options.control)
        m_options.control = std::make_shared<VerifyControl>();
}

FolderVerifier::~FolderVerifier() = default;

qint64 FolderVerifier::listedCount() const
{
    return qint64(m_ends.size());
}

QByteArray FolderVerifier::listedNativePath(qint64 index) const
{
    const std::uint64_t begin = index == 0 ? 0 : m_ends[std::size_t(index - 1)];
    const std::uint64_t end = m_ends[std::size_t(index)];
    return QByteArray(m_paths.data() + begin, qsizetype(end - begin));
}

QString FolderVerifier::listedPath(qint64 index) const
{
    return pathFromNative(listedNativePath(index));
}

namespace {

// What became of one side of a file.
struct Half
{
    // SizeDiffers: the destination, whose size is not the one listed for its source, was not read.
    enum class State { Pending, Digested, Failed, Missing, Skipped, Cancelled, SizeDiffers };
    State state = State::Pending;
    Md5Bytes digest{};
    std::optional<Failure> failure;
    // Digested: the file read, as its descriptor showed it.
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0; // Digested: the size it claimed when opened
};

// One file in flight. Each half is written by the one digest thread that holds it; the calling
// thread reads both once `done` is set.
struct Slot
{
    std::atomic<int> halvesLeft{2};
    std::atomic<bool> sourceFailed{false};
    std::atomic<bool> done{false};
    Half source;
    Half destination;
    // Calling thread only: the side was read by it (digestFile), which no byte counter sees.
    bool sourceHere = false;
    bool destinationHere = false;
    // Compared by its bytes on the pair thread (PairCompare.h) rather than by digests; set when
    // the file is claimed, before either half is touched.
    std::atomic<bool> pair{false};
    bool sameBytes = false;        // pair, both halves Digested: the verdict
    std::uint64_t pairCounted = 0; // pair: what the comparison added to the progress bytes

    void reset()
    {
        source = Half{};
        destination = Half{};
        sourceHere = false;
        destinationHere = false;
        pair.store(false, std::memory_order_relaxed);
        sameBytes = false;
        pairCounted = 0;
        sourceFailed.store(false, std::memory_order_relaxed);
        halvesLeft.store(2, std::memory_order_relaxed);
        done.store(false);
    }
};

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What a digest that threw says about `path`: out of memory is a shortage (ENOMEM), so the
// file is not blamed for it.
Failure failureOfCurrentException(const QString& path)
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Failure::fromErrno(path, ENOMEM);
    } catch (const std::exception& e) {
        return Failure::invalid(path, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return Failure::invalid(path, QStringLiteral("unexpected error"));
    }
}

using Clock = std::chrono::steady_clock;

// A look at `file` that waits until `giveUp` (the run's one deadline for a shortage) for
// descriptors or memory to come free before it gives up, so that a limit of the machine is not
// mistaken for a missing file. `follow` follows a link at the last name; the folders on the way
// are taken as the file's policy says.
Expected<struct stat> patientStat(const FileBeneath& file, const QString& shown, bool follow,
                                  Clock::time_point giveUp)
{
    for (;;) {
        Expected<struct stat> st = Failure::fromErrno(shown, ENOENT);
        if (auto parent = openParent(file, shown)) {
            struct stat buf {};
            if (::fstatat(parent->fd.get(), parent->name.constData(), &buf, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0)
                st = buf;
            else
                st = Failure::fromErrno(shown);
        } else {
            st = parent.failure();
        }
        if (st || !st.failure().isShortage() || Clock::now() >= giveUp)
            return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// True when `file`, whose read failed with `failed`, is a symbolic link that is compared as a
// link rather than followed: it leads out of the root (not followed, EXDEV), nowhere, or into a
// loop.
bool comparedAsLink(const FileBeneath& file, const QString& shown, const Failure& failed,
                    Clock::time_point giveUp)
{
    const auto st = patientStat(file, shown, false, giveUp);
    if (!st || !S_ISLNK(st->st_mode))
        return false;
    if (failed.kind == Failure::Kind::System && failed.error == EXDEV && !file.listedNoLink)
        return true;
    const auto target = patientStat(file, shown, true, giveUp);
    return !target
        && (target.failure().error == ENOENT || target.failure().error == ENOTDIR
            || target.failure().error == ELOOP);
}

// The target text of the link `file`, as stored.
Expected<QByteArray> linkTargetOf(const FileBeneath& file, const QString& shown)
{
    auto parent = openParent(file, shown);
    if (!parent)
        return parent.failure();
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(parent->fd.get(), parent->name.constData(), buffer.data(),
                                       std::size_t(buffer.size()));
        if (n < 0)
            return Failure::fromErrno(shown);
        if (n < buffer.size()) {
            buffer.truncate(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

// One run: the listing, the pool of digest threads and the ordered hand-out of results.
//
// Work is handed out as half-files: task 2i digests the source of file i, task 2i+1 its
// destination, so both sides of a file (one large pair, say) are read at once and files overlap
// too. Results land in a ring of slots; the calling thread consumes them strictly in list order,
// and digest threads never run more than the ring's length ahead of it, so memory does not grow
// with the tree.
class FolderVerifier::Run
{
public:
    Run(FolderVerifier& owner, VerifyObserver& observer, const TreeRoot* sourceRoot,
        const TreeRoot* destinationRoot)
        : m_owner(owner),
          m_sourceRoot(sourceRoot),
          m_destinationRoot(destinationRoot),
          m_options(owner.m_options),
          m_control(*owner.m_options.control),
          m_observer(observer),
          m_progress(owner.m_options.progress.get()),
          m_sourcePrefix(folderPrefix(m_options.sourceFolder)),
          m_destinationPrefix(folderPrefix(m_options.destinationFolder)),
          m_sourceNativePrefix(pathToNative(m_sourcePrefix)),
          m_destinationNativePrefix(pathToNative(m_destinationPrefix))
    {
    }

    ~Run() { stopWorkers(); }

    VerifyResult exec()
    {
        // The digest threads start on the first files while the walk goes on; their results
        // wait in the ring until the listing is complete and the events can begin.
        startWorkers();
        list();
        const qint64 total = m_owner.listedCount();
        m_total.store(total);
        if (m_progress)
            m_progress->listingDone.store(true);
        m_control.notifyAll();
        m_observer.listed(total);
        m_counts.total = total;

        bool stopped = m_control.isStopRequested();
        if (!stopped && (total > 0 || !m_unlisted.empty()))
            stopped = !compareAll(total);
        m_consumedAll = !stopped;
        stopWorkers();
        m_owner.m_howTheCopyWasRead = m_readByPool;
        m_owner.m_howTheCopyWasRead.merge(m_readHere);
        m_owner.m_howTheCopyWasRead.merge(m_readByPair);
        if (m_machineShort) {
            // No verdict rather than a wrong one: the machine, not the files, failed the run.
            m_owner.m_failureReason = QStringLiteral("the machine ran out of descriptors or memory (")
                + m_machineShort->reason + QLatin1Char(')');
            return VerifyResult::Failed;
        }
        m_observer.finished(m_counts, stopped);
        return stopped ? VerifyResult::Stopped : VerifyResult::Completed;
    }

private:
    // ---- calling thread ----

    void list()
    {
        m_owner.m_paths.clear();
        m_owner.m_ends.clear();
        m_sizes.clear();
        m_listedNoLink.clear();
        auto append = [this](const QString& path, std::uint64_t size, bool noLink) {
            const QByteArray bytes = pathToNative(path);
            if (m_progress) {
                m_progress->listedBytes.fetch_add(size);
                m_progress->listedFiles.fetch_add(1);
            }
            qint64 count;
            {
                std::lock_guard<std::mutex> lock(m_listMutex);
                m_owner.m_paths.insert(m_owner.m_paths.end(), bytes.constBegin(), bytes.constEnd());
                m_owner.m_ends.push_back(m_owner.m_paths.size());
                m_sizes.push_back(size);
                m_listedNoLink.push_back(noLink);
                count = qint64(m_owner.m_ends.size());
            }
            m_published.store(count);
            if (m_pathWaiters.load() > 0)
                m_control.notifyAll();
            settleEqualWhileListing();
            if (m_options.hooks.listed)
                m_options.hooks.listed(count);
        };
        if (m_options.recheck) {
            for (const QString& path : *m_options.recheck)
                append(path, listedSize(path), false); // not listed: a link there is followed
            return;
        }
        const auto sink = [&](const QString& path, std::uint64_t size, bool link) {
            if (m_control.m_state.load() != 0 && servePause())
                return false;
            append(path, size, !link);
            return true;
        };
        const auto unlisted = [&](const QString& folder, const Failure& why) {
            // A source folder that does not exist holds no file to check; one that cannot be
            // read hides files that went unchecked.
            if (folder == m_sourcePrefix && why.isAbsence())
                return;
            m_unlisted.push_back(Unlisted{m_published.load(), folder, why});
        };
        if (m_sourceRoot)
            walkSizedFiles(*m_sourceRoot, QStringLiteral("*.*"), m_options.recursive, sink, unlisted);
        else
            walkSizedFiles(m_sourcePrefix, QStringLiteral("*.*"), m_options.recursive, sink, unlisted);
    }

    // Where a side of a file is opened from: beneath its root's descriptor when the path lies
    // under the root's text (always, but for a re-check path from elsewhere), else by its text.
    // The source allows no link on a folder on the way; the destination follows links (read
    // through, documented), but never resolves the destination folder's text again.
    static FileBeneath beneath(const TreeRoot* root, const QByteArray& prefix, const QString& path,
                               FileBeneath::Folders folders)
    {
        QByteArray native = pathToNative(path);
        if (root && native.startsWith(prefix))
            return FileBeneath{root->fd(), native.mid(prefix.size()), folders};
        return FileBeneath{AT_FDCWD, std::move(native), FileBeneath::Folders::Followed};
    }

    // `index`: the file's place in the list, when known; a file listed as no link is then
    // opened with no link followed at its last name.
    FileBeneath sourceAt(const QString& path, qint64 index = -1) const
    {
        FileBeneath at = beneath(m_sourceRoot, m_sourceNativePrefix, path, FileBeneath::Folders::NoLinks);
        at.followOutOfRoot = m_options.followLinksOutOfRoots;
        if (index >= 0) {
            std::lock_guard<std::mutex> lock(m_listMutex);
            at.listedNoLink = std::size_t(index) < m_listedNoLink.size() && m_listedNoLink[std::size_t(index)];
        }
        return at;
    }

    FileBeneath destinationAt(const QString& path) const
    {
        return beneath(m_destinationRoot, m_destinationNativePrefix, path, FileBeneath::Folders::Followed);
    }

    FileBeneath sideAt(bool source, const QString& path, qint64 index = -1) const
    {
        return source ? sourceAt(path, index) : destinationAt(path);
    }

    // Sees a pause through: tells the observer once per request and waits until the control is
    // resumed or stopped. Returns true when the run must stop.
    bool servePause()
    {
        for (;;) {
            const int state = m_control.m_state.load();
            if (state & VerifyControl::kStopped)
                return true;
            if (!(state & VerifyControl::kPaused))
                return false;
            const std::uint64_t pauses = m_control.m_pauseCount.load();
            if (pauses != m_pausesServed) {
                m_pausesServed = pauses;
                m_observer.pauseRequested();
                continue;
            }
            std::unique_lock<std::mutex> lock(m_control.m_mutex);
            m_control.m_changed.wait(lock, [&] {
                const int s = m_control.m_state.load();
                return (s & VerifyControl::kStopped) || !(s & VerifyControl::kPaused)
                    || m_control.m_pauseCount.load() != m_pausesServed;
            });
        }
    }

    // A side still short of descriptors or memory once the run's deadline for them has passed
    // ends the run: nothing can be said of this file nor, most likely, of those after it.
    bool endsForMachine(const Slot& slot)
    {
        for (const Half* half : {&slot.source, &slot.destination}) {
            if (half->state == Half::State::Failed && half->failure && half->failure->isShortage()) {
                m_machineShort = half->failure;
                return true;
            }
        }
        return false;
    }

    // Sends the rows of the folders that could not be listed before file `index` was listed.
    void reportUnlisted(qint64 index)
    {
        for (; m_unlistedSent < m_unlisted.size() && m_unlisted[m_unlistedSent].before <= index;
             ++m_unlistedSent) {
            const Unlisted& u = m_unlisted[m_unlistedSent];
            if (u.why.isShortage()) {
                m_machineShort = u.why; // the walk waited its deadline out for the folder
                return;
            }
            RejectedRow row;
            row.folder = true;
            row.kind = RejectKind::Unreadable;
            row.failedSide = FileSide::Source;
            row.failure = u.why;
            row.sourcePath = u.folder;
            row.destinationPath = destinationFor(u.folder, m_sourcePrefix, m_destinationPrefix);
            row.relativePath = u.folder.startsWith(m_sourcePrefix, Qt::CaseSensitive)
                ? u.folder.mid(m_sourcePrefix.size())
                : u.folder;
            row.name = fileNameOf(u.folder.chopped(1)) + QLatin1Char('/');
            ++m_counts.unreadable;
            ++m_counts.unreadableFolders;
            m_observer.rowFound(row);
        }
    }

    // Consumes every file in order. Returns false when stopped.
    bool compareAll(qint64 total)
    {
        for (qint64 index = 0; index < total; ++index) {
            if (m_control.m_state.load() != 0 && servePause())
                return false;
            reportUnlisted(index);
            if (m_machineShort)
                return false;
            m_observer.fileStarted(index, total, pathAt(index));
            if (index < m_settledWhileListing) {
                // Judged equal while the walk went on; its slot is already another file's.
                ++m_counts.equal;
                if (m_progress)
                    m_progress->filesDone.store(index + 1);
                continue;
            }
            Slot& slot = m_slots[std::size_t(index % m_window)];
            if (!waitFor(index, slot))
                return false;
            if (slot.source.state == Half::State::Cancelled
                || slot.destination.state == Half::State::Cancelled)
                return false; // only a stop cancels a digest
            if (!settleShortages(index, slot))
                return false;
            if (endsForMachine(slot))
                return false;
            judge(index, slot);
            account(index, slot);
            slot.reset();
            m_head.store(index + 1);
            if (m_windowWaiters.load() > 0)
                m_control.notifyAll();
        }
        if (m_control.m_state.load() != 0 && servePause())
            return false;
        reportUnlisted(total);
        if (m_machineShort)
            return false;
        return true;
    }

    // While the walk goes on, each file at the head of the ring whose two halves are in and
    // plainly equal is taken off the ring at once, so that the digests are not held at the ring's
    // length until the listing ends (a large tree lists for seconds). Nothing is sent and nothing
    // counted here: compareAll sends its event and counts it, in order, once the total is known,
    // and a run stopped before then says nothing of it. The first file that needs more than that
    // (a row, a shortage, a pair, a side read by this thread) ends this until compareAll, and so
    // does a folder that could not be listed.
    void settleEqualWhileListing()
    {
        const qint64 published = m_published.load();
        while (m_settledWhileListing < published && m_unlisted.empty() && !m_machineShort) {
            Slot& slot = m_slots[std::size_t(m_settledWhileListing % m_window)];
            if (!slot.done.load() || !plainlyEqual(slot))
                return;
            slot.reset();
            m_head.store(++m_settledWhileListing);
            if (m_windowWaiters.load() > 0)
                m_control.notifyAll();
        }
    }

    // Equal, by digests both read by the digest threads: judge() counts it with no row, and
    // account() settles it with nothing but the file's count.
    static bool plainlyEqual(const Slot& slot)
    {
        return !slot.pair.load() && !slot.sourceHere && !slot.destinationHere && judgedEqual(slot);
    }

    // Waits until both halves of `index` are in, serving pauses meanwhile. False when stopped.
    bool waitFor(qint64 index, Slot& slot)
    {
        for (;;) {
            // A pause or stop asked for while the file was in hand is seen before its result.
            if (m_control.m_state.load() != 0 && servePause())
                return false;
            if (slot.done.load())
                return true;
            if (m_inline.load() && !slot.pair.load())
                return digestInline(index, slot);
            std::unique_lock<std::mutex> lock(m_control.m_mutex);
            m_waitingFor.store(index);
            // Looked at again after publishing what we wait for: a digest thread that finished
            // in between either saw m_waitingFor or left `done` for us to see here.
            if (!slot.done.load() && m_control.m_state.load() == 0 && (!m_inline.load() || slot.pair.load()))
                m_control.m_changed.wait(lock);
            m_waitingFor.store(-1);
        }
    }

    static bool bothRead(const Slot& slot)
    {
        return slot.source.state == Half::State::Digested && slot.destination.state == Half::State::Digested;
    }

    // The same file reached from both sides (a destination link to the source file or to a
    // folder of it, a bind mount) is no copy, whatever its digest: both descriptors' stats,
    // which the digests took anyway, tell it without a look of its own.
    static bool sameFileBothSides(const Slot& slot)
    {
        return bothRead(slot) && slot.source.device == slot.destination.device
            && slot.source.inode == slot.destination.inode;
    }

    // The verdict "equal": both sides read, two files, the same bytes.
    static bool judgedEqual(const Slot& slot)
    {
        const bool same = slot.pair.load() ? slot.sameBytes : slot.source.digest == slot.destination.digest;
        return bothRead(slot) && !sameFileBothSides(slot) && same;
    }

    void judge(qint64 index, const Slot& slot)
    {
        const bool sameFile = sameFileBothSides(slot);
        if (judgedEqual(slot)) {
            ++m_counts.equal;
            return;
        }
        const QString source = pathAt(index);
        RejectedRow row;
        row.sourcePath = source;
        row.destinationPath = destinationFor(source, m_sourcePrefix, m_destinationPrefix);
        row.relativePath = source.startsWith(m_sourcePrefix, Qt::CaseSensitive)
            ? source.mid(m_sourcePrefix.size())
            : source;
        row.name = fileNameOf(source);

        if (slot.source.state == Half::State::Failed
            && comparedAsLink(sourceAt(source, index), source, *slot.source.failure, shortageDeadline())) {
            judgeLink(row);
            return;
        }
        if (sameFile) {
            row.kind = RejectKind::Differs;
            row.failedSide = FileSide::Destination;
            row.destinationIsSource = true;
            row.failure = Failure::refused(Failure::Cause::SameFile, row.destinationPath,
                                           QStringLiteral("the same file as the source"));
            ++m_counts.differing;
        } else if (slot.source.state == Half::State::Failed) {
            row.kind = RejectKind::Unreadable;
            row.failedSide = FileSide::Source;
            row.failure = slot.source.failure;
            ++m_counts.unreadable;
        } else if (slot.destination.state == Half::State::Missing) {
            row.kind = RejectKind::Missing;
            ++m_counts.missing;
        } else if (slot.destination.state == Half::State::Failed) {
            // Never counted equal: a destination we could not read proves nothing.
            row.kind = RejectKind::Unreadable;
            row.failedSide = FileSide::Destination;
            row.failure = slot.destination.failure;
            ++m_counts.unreadable;
        } else {
            row.kind = RejectKind::Differs;
            ++m_counts.differing;
        }
        m_observer.rowFound(row);
    }

    // Settles the work of file `index` that no byte counter saw: each side the digests did not
    // read to the end, or that the calling thread read itself, counts its listed size.
    void account(qint64 index, const Slot& slot)
    {
        if (!m_progress)
            return;
        const std::uint64_t size = sizeAt(index);
        std::uint64_t settled = 0;
        if (slot.pair.load() && !slot.sourceHere && !slot.destinationHere) {
            // A comparison that ended at a difference, or early, read less than both sides.
            settled = 2 * size > slot.pairCounted ? 2 * size - slot.pairCounted : 0;
        } else {
            if (slot.sourceHere || slot.source.state != Half::State::Digested)
                settled += size;
            if (slot.destinationHere || slot.destination.state != Half::State::Digested)
                settled += size;
        }
        if (settled)
            m_progress->settled.fetch_add(settled);
        m_progress->filesDone.store(index + 1);
    }

    // The size listed for file `index` (0: not a regular file, or not looked at).
    std::uint64_t sizeAt(qint64 index) const
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        return m_sizes[std::size_t(index)];
    }

    // The size of a re-checked file, as the walk gives it for a listed one: a regular file's
    // (through a link), else 0. Whatever cannot be looked at now counts 0; the comparison looks
    // again anyway.
    std::uint64_t listedSize(const QString& path)
    {
        const FileBeneath at = sourceAt(path);
        struct stat st {};
        if (::fstatat(at.rootFd, at.relative.constData(), &st, 0) != 0) {
            if (errno != ENAMETOOLONG)
                return 0;
            const auto looked = patientStat(at, path, true, shortageDeadline());
            if (!looked)
                return 0;
            st = *looked;
        }
        return S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
    }

    // A source link that cannot be followed is compared as a link: a destination link with the
    // same target text is equal; another link, a file or anything else there differs; nothing
    // there (or a folder) is missing.
    void judgeLink(RejectedRow& row)
    {
        row.sourceIsLink = true;
        auto target = linkTargetOf(sourceAt(row.sourcePath), row.sourcePath);
        if (!target) {
            row.kind = RejectKind::Unreadable;
            row.failedSide = FileSide::Source;
            row.failure = target.failure();
            ++m_counts.unreadable;
            m_observer.rowFound(row);
            return;
        }
        row.linkTarget = *target;
        const auto there = row.destinationPath.isEmpty()
            ? Expected<struct stat>(Failure::fromErrno(row.destinationPath, ENOENT))
            : patientStat(destinationAt(row.destinationPath), row.destinationPath, false, shortageDeadline());
        if (!there && !there.failure().isAbsence()) {
            row.kind = RejectKind::Unreadable;
            row.failedSide = FileSide::Destination;
            row.failure = there.failure();
            ++m_counts.unreadable;
        } else if (!there || S_ISDIR(there->st_mode)) {
            row.kind = RejectKind::Missing;
            ++m_counts.missing;
        } else if (S_ISLNK(there->st_mode)) {
            const auto theirs = linkTargetOf(destinationAt(row.destinationPath), row.destinationPath);
            if (!theirs) {
                row.kind = RejectKind::Unreadable;
                row.failedSide = FileSide::Destination;
                row.failure = theirs.failure();
                ++m_counts.unreadable;
            } else if (*theirs == row.linkTarget) {
                ++m_counts.equal;
                return;
            } else {
                row.kind = RejectKind::Differs;
                ++m_counts.differing;
            }
        } else {
            row.kind = RejectKind::Differs;
            ++m_counts.differing;
        }
        m_observer.rowFound(row);
    }

    // Without any digest thread: the calling thread digests file `index` itself. A pause or stop
    // interrupts the file; after a resume that side is read again from its start. False when
    // stopped.
    bool digestInline(qint64 index, Slot& slot)
    {
        slot.reset();
        struct stat seen {};
        auto source = digestHere(pathAt(index), index, true, &seen);
        if (!source)
            return false;
        recordSource(slot, std::move(*source));
        noteIdentity(slot.source, seen);
        slot.sourceHere = true;
        if (slot.source.state == Half::State::Failed) {
            slot.destination.state = Half::State::Skipped;
            return true;
        }
        return digestDestinationHere(index, slot);
    }

    bool digestDestinationHere(qint64 index, Slot& slot)
    {
        slot.destination = Half{};
        const QString path = destinationToDigest(index, slot);
        if (path.isEmpty())
            return true;
        struct stat seen {};
        auto destination = digestHere(path, index, false, &seen);
        if (!destination)
            return false;
        recordDestination(slot, std::move(*destination));
        noteIdentity(slot.destination, seen);
        slot.destinationHere = true;
        return true;
    }

    static void noteIdentity(Half& half, const struct stat& seen)
    {
        if (half.state == Half::State::Digested) {
            half.device = seen.st_dev;
            half.inode = seen.st_ino;
            half.size = std::uint64_t(seen.st_size);
        }
    }

    // Digests `path` (a source when `source`) on the calling thread. A shortage of descriptors or
    // memory is waited out (the pool frees its own as it finishes files), so it is not taken for
    // a fault of the file: ten seconds of real time at most, all waits inside the digest
    // included, or a fifth of a second once a wait has gone unanswered, until a digest succeeds
    // again (a machine that never frees anything would otherwise cost ten seconds a file). What
    // is still short then is reported with its reason. Empty when the run was stopped.
    std::optional<Expected<Md5Bytes>> digestHere(const QString& path, qint64 index, bool source, struct stat* seen)
    {
        using namespace std::chrono;
        const Interrupt interrupt = hooked([this] { return m_control.m_state.load() != 0; });
        const FileBeneath at = sideAt(source, path, index);
        for (;;) {
            const auto started = Clock::now();
            const auto giveUp = shortageDeadline();
            Expected<Md5Bytes> digest = Failure::invalid(path, QString());
            bool held = false;
            try {
                if (m_options.hooks.mayStart && !m_options.hooks.mayStart(path)) {
                    held = true;
                } else if (source) {
                    digest = digestFile(at, path, interrupt, giveUp, seen);
                } else {
                    CopyReading copy;
                    copy.mode = m_options.copyRead;
                    digest = digestFile(at, path, interrupt, giveUp, seen, &copy);
                    if (digest)
                        m_readHere.add(copy.how, path);
                }
            } catch (...) {
                digest = failureOfCurrentException(path);
            }
            if (held) {
                if (m_control.m_state.load() != 0 && servePause())
                    return std::nullopt;
                ::usleep(kHeldRetryUs);
                continue;
            }
            if (!digest && digest.failure().kind == Failure::Kind::Cancelled
                && m_control.m_state.load() != 0) {
                if (servePause())
                    return std::nullopt;
                continue;
            }
            if (!digest && isShortHalfFailure(digest.failure())) {
                // The digest waited from `started` already.
                noteShortage(started);
                if (Clock::now() < shortageDeadline()) {
                    std::this_thread::sleep_for(milliseconds(20));
                    continue;
                }
            } else {
                m_shortSince.reset();
            }
            return digest;
        }
    }

    // A failure that says nothing of the file: the machine was short of descriptors, memory or
    // threads, or the digester gave up on a file nobody asked it to stop.
    static bool isShortHalfFailure(const Failure& f)
    {
        return f.kind == Failure::Kind::Cancelled
            || (f.kind == Failure::Kind::System
                && (f.isShortage() || f.error == EAGAIN || f.error == ECANCELED));
    }

    static bool isShortHalf(const Half& half)
    {
        return half.state == Half::State::Failed && half.failure && isShortHalfFailure(*half.failure);
    }

    // A side that failed for want of a descriptor or memory says nothing about its file: it is
    // read again here, on the calling thread. False when the run was stopped meanwhile.
    bool settleShortages(qint64 index, Slot& slot)
    {
        // The digest threads report a lack of descriptors or memory only after waiting for them
        // shortageWait() in real time with nothing in flight: that wait counts against the run's
        // one deadline, so the calling thread does not begin a wait of its own.
        for (const Half* half : {&slot.source, &slot.destination}) {
            if (half->state == Half::State::Failed && half->failure && half->failure->isShortage())
                noteShortage(Clock::now() - shortageWait());
        }
        if (isShortHalf(slot.source)) {
            slot.source = Half{};
            slot.sourceFailed.store(false);
            struct stat seen {};
            auto source = digestHere(pathAt(index), index, true, &seen);
            if (!source)
                return false;
            recordSource(slot, std::move(*source));
            noteIdentity(slot.source, seen);
            slot.sourceHere = true;
            if (slot.source.state == Half::State::Failed)
                return true; // the destination is not looked at
            if (slot.destination.state == Half::State::Skipped || isShortHalf(slot.destination))
                return digestDestinationHere(index, slot);
            return true;
        }
        // A destination skipped although its source was read was cancelled by the digester itself.
        if (slot.source.state == Half::State::Digested
            && (isShortHalf(slot.destination) || slot.destination.state == Half::State::Skipped))
            return digestDestinationHere(index, slot);
        // A destination was turned away for its size by the size the source had when listed; if
        // the source was another size once opened, it changed in between: read the copy after all.
        if (slot.destination.state == Half::State::SizeDiffers
            && slot.source.state == Half::State::Digested && slot.source.size != sizeAt(index))
            return digestDestinationHere(index, slot);
        return true;
    }

    // From now on the calling thread digests what the pool has not finished.
    void goInline()
    {
        m_inline.store(true);
        m_control.notifyAll();
    }

    void startWorkers()
    {
        int jobs = m_options.jobs > 0 ? m_options.jobs : int(std::thread::hardware_concurrency());
        jobs = std::clamp(jobs, 1, 1024);
        m_jobs = jobs;
        // Room for the files digested while a large tree is still being walked (small files go
        // at tens of thousands a second); a few megabytes whatever the size of the tree.
        m_window = std::max<qint64>(m_options.window > 0 ? m_options.window : kWindow, 16 * jobs);
        // Short of memory, a smaller window only lets the digests run less far ahead.
        for (;;) {
            try {
                m_slots = std::make_unique<Slot[]>(std::size_t(m_window));
                break;
            } catch (const std::bad_alloc&) {
                if (m_window <= kMinWindow)
                    throw;
                m_window = std::max(kMinWindow, m_window / 2);
            }
        }
        // Many files at once in SIMD lanes, on `jobs` threads of the digester's own. A thread that
        // cannot be made (a process limit, no memory for its stack) leaves fewer to do the work;
        // with none at all the calling thread does it.
        startPairThread();
        try {
            m_workers.emplace_back([this, jobs] { digestMany(jobs); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        if (m_workers.empty())
            m_inline.store(true);
    }

    // Joins the digest threads. After a stop they end at their next block; if the observer threw,
    // the run is stopped for them so that none waits for a resume or a slot that never comes.
    void stopWorkers()
    {
        if (!m_workers.empty() && !m_consumedAll) {
            m_abort.store(true);
            m_control.requestStop();
        }
        for (std::thread& t : m_workers)
            t.join();
        m_workers.clear();
        if (m_pairThread.joinable()) {
            {
                std::lock_guard lock(m_pairMutex);
                m_pairClosed = true;
            }
            m_pairReady.notify_all();
            m_pairThread.join();
        }
    }

    // ---- the pair thread ----

    void startPairThread()
    {
        try {
            m_pairThread = std::thread([this] { comparePairs(); });
            m_pairThreadUp = true;
        } catch (const std::system_error&) {
            // Without it, large pairs are digested as any other.
        } catch (const std::bad_alloc&) {
        }
    }

    void queuePair(qint64 file)
    {
        {
            std::lock_guard lock(m_pairMutex);
            m_pairQueue.push_back(file);
        }
        m_pairReady.notify_one();
    }

    // Takes the large pairs in the order they were claimed. After a stop the queue is left: no
    // one waits for those files any more.
    void comparePairs()
    {
        for (;;) {
            qint64 file = 0;
            {
                std::unique_lock lock(m_pairMutex);
                m_pairReady.wait(lock, [&] { return !m_pairQueue.empty() || m_pairClosed || m_abort.load(); });
                if (m_pairQueue.empty() || m_abort.load())
                    return;
                file = m_pairQueue.front();
                m_pairQueue.pop_front();
            }
            Slot& slot = m_slots[std::size_t(file % m_window)];
            try {
                comparePair(file, slot);
            } catch (...) {
                // Short of memory on the way: the calling thread reads the file again itself.
                slot.source = Half{};
                slot.destination = Half{};
                recordSource(slot, failureOfCurrentException(pathAt(file)));
                slot.destination.state = Half::State::Skipped;
            }
            halfDone(file, slot);
            halfDone(file, slot);
        }
    }

    // Waits while the hooks hold `path` back. False when the run is ending.
    bool mayStartHere(const QString& path)
    {
        while (m_options.hooks.mayStart && !m_options.hooks.mayStart(path)) {
            std::this_thread::sleep_for(std::chrono::microseconds(kHeldRetryUs));
            if (stopping())
                return false;
        }
        return true;
    }

    // One large pair, by its bytes: both halves are set as the digests would set them, and the
    // verdict goes to `sameBytes`.
    void comparePair(qint64 file, Slot& slot)
    {
        const QString source = pathAt(file);
        const QString destination = destinationFor(source, m_sourcePrefix, m_destinationPrefix);
        if (!mayStartHere(source)) {
            slot.source.state = slot.destination.state = Half::State::Cancelled;
            return;
        }
        Expected<OpenedFile> src = openRegularFile(sourceAt(source, file), source, true);
        if (!src) {
            recordSource(slot, src.failure());
            slot.destination.state = Half::State::Skipped;
            return;
        }
        if (destination.isEmpty()) {
            slot.source.state = Half::State::Skipped;
            slot.destination.state = Half::State::Missing;
            return;
        }
        if (!mayStartHere(destination)) {
            slot.source.state = slot.destination.state = Half::State::Cancelled;
            return;
        }
        Expected<OpenedFile> dst = openRegularFile(destinationAt(destination), destination, true);
        if (!dst) {
            slot.source.state = Half::State::Skipped;
            recordDestination(slot, dst.failure());
            return;
        }
        const auto identify = [](Half& half, const struct stat& st) {
            half.device = st.st_dev;
            half.inode = st.st_ino;
            half.size = std::uint64_t(st.st_size);
        };
        identify(slot.source, src->st);
        identify(slot.destination, dst->st);
        if (src->st.st_dev == dst->st.st_dev && src->st.st_ino == dst->st.st_ino) {
            // No copy at all: judged as such without a byte read.
            slot.source.state = slot.destination.state = Half::State::Digested;
            return;
        }
        if (src->st.st_size != dst->st.st_size) {
            slot.source.state = Half::State::Digested;
            slot.destination.state = Half::State::SizeDiffers;
            return;
        }
        CopyRead how = prepareCopyRead(dst->fd.get(), m_options.copyRead, CopyReader::Direct,
                                       &m_fileSystems, dst->st.st_dev);
        PairSide a{src->fd.get(), src->st, source, nullptr};
        PairSide b{dst->fd.get(), dst->st, destination, &how};
        PairCompareOptions options;
        options.chunkBytes = m_options.pairChunkBytes;
        // Reads in flight keep the devices busy; the comparison itself costs little processor time.
        options.threads = std::max(m_jobs, kPairReadsInFlight);
        if (m_progress)
            options.bytesRead = &m_progress->bytesRead;
        options.buffers = &m_pairBuffers;
        const PairOutcome outcome = compareOpenedPair(a, b, options, hooked([this] { return stopping(); }));
        slot.pairCounted = outcome.bytesCounted;
        switch (outcome.kind) {
        case PairOutcome::Kind::Same:
        case PairOutcome::Kind::Differ:
            slot.source.state = slot.destination.state = Half::State::Digested;
            slot.sameBytes = outcome.kind == PairOutcome::Kind::Same;
            m_readByPair.add(how, destination);
            return;
        case PairOutcome::Kind::Failed:
            if (outcome.failedSide == FileSide::Source) {
                recordSource(slot, *outcome.failure);
                slot.destination.state = Half::State::Skipped;
            } else {
                slot.source.state = Half::State::Digested;
                recordDestination(slot, *outcome.failure);
            }
            return;
        case PairOutcome::Kind::Cancelled:
            if (ending()) {
                slot.source.state = slot.destination.state = Half::State::Cancelled;
            } else {
                // Stopped by the hooks, not by the run: read again on the calling thread.
                recordSource(slot, Failure::cancelled(source));
                slot.destination.state = Half::State::Skipped;
            }
            return;
        }
    }

    // ---- digest threads ----

    void halfDone(qint64 file, Slot& slot)
    {
        if (slot.halvesLeft.fetch_sub(1) == 1) {
            slot.done.store(true);
            if (m_waitingFor.load() == file)
                m_control.notifyAll();
        }
    }

    // The tasks go through MultiDigester: it pulls them one at a time and reports each half
    // when its digest is complete. It keeps several files in flight per thread, so a pull must
    // not block while the window is full: the file the window waits for may be one of them.
    void digestMany(int jobs)
    {
        // Whatever stops the digester (no memory, no thread at all), the calling thread takes
        // over the files it left unfinished; nothing may leave this thread by an exception.
        try {
            digestManyOrThrow(jobs);
        } catch (...) {
            goInline();
        }
    }

    void digestManyOrThrow(int jobs)
    {
        MultiDigestOptions options;
        options.threads = jobs;
        if (m_progress)
            options.bytesRead = &m_progress->bytesRead;
        options.locate = [this](std::size_t id, const QString& path) {
            return sideAt(id % 2 == 0, path, qint64(id / 2));
        };
        options.isCopy = [](std::size_t id) { return id % 2 == 1; };
        options.copyRead = m_options.copyRead;
        options.copySummary = &m_readByPool;
        options.opened = [this](std::size_t id, const struct stat& st) {
            Slot& slot = m_slots[std::size_t(id / 2 % m_window)];
            Half& half = id % 2 == 0 ? slot.source : slot.destination;
            half.device = st.st_dev;
            half.inode = st.st_ino;
            half.size = std::uint64_t(st.st_size);
        };
        // A copy whose size is not the one listed for its source differs: it is not read. A
        // source listed with no size (not a regular file, or one that claims none) sets nothing.
        options.copySize = [this](std::size_t id) -> std::optional<std::uint64_t> {
            const std::uint64_t size = sizeAt(qint64(id / 2));
            if (size == 0)
                return std::nullopt;
            return size;
        };
        const MultiDigester digester(options);
        digester.digestPulled(
            [this](std::size_t& id, QString& path, bool mayWait) { return pullTask(id, path, mayWait); },
            [this](std::size_t id, Expected<Md5Bytes> digest) {
                const qint64 task = qint64(id);
                Slot& slot = m_slots[std::size_t(task / 2 % m_window)];
                if (task % 2 == 0)
                    recordSource(slot, std::move(digest));
                else
                    recordDestination(slot, std::move(digest));
                halfDone(task / 2, slot);
            },
            hooked([this] { return stopping(); }));
    }

    // The run's interrupt as the hooks see it, or as it is without them.
    Interrupt hooked(Interrupt own) const
    {
        if (!m_options.hooks.interrupt)
            return own;
        return [hook = m_options.hooks.interrupt, own = std::move(own)] { return hook(own); };
    }

    MultiDigester::Pull pullTask(std::size_t& id, QString& path, bool mayWait)
    {
        for (;;) {
            qint64 task = -1;
            qint64 file = 0;
            bool held = false;
            {
                std::lock_guard<std::mutex> lock(m_pullMutex);
                if (ending())
                    return MultiDigester::Pull::End;
                if (m_heldTask >= 0) {
                    // Claimed, but held back by the hooks: it goes before any later task.
                    task = m_heldTask;
                    file = task / 2;
                    path = m_heldPath;
                } else {
                    file = m_nextTask.load() / 2;
                    if (file >= m_total.load())
                        return MultiDigester::Pull::End;
                    if (file < m_published.load() && file < m_head.load() + m_window) {
                        if (m_nextTask.load() % 2 == 0 && m_pairThreadUp && sizeAt(file) >= m_options.pairBytes) {
                            // Both halves go to the pair thread; the digests go on with the next file.
                            m_nextTask.fetch_add(2);
                            m_slots[std::size_t(file % m_window)].pair.store(true);
                            queuePair(file);
                            continue;
                        }
                        task = m_nextTask.fetch_add(1);
                        Slot& slot = m_slots[std::size_t(file % m_window)];
                        path = task % 2 == 0 ? pathAt(file) : destinationToDigest(file, slot);
                    }
                }
                if (task >= 0 && !path.isEmpty() && m_options.hooks.mayStart) {
                    held = !m_options.hooks.mayStart(path);
                    m_heldTask = held ? task : -1;
                    m_heldPath = held ? path : QString();
                }
            }
            if (held) {
                if (!mayWait)
                    return MultiDigester::Pull::Later;
                std::this_thread::sleep_for(std::chrono::microseconds(kHeldRetryUs));
                if (stopping())
                    return MultiDigester::Pull::End;
                continue;
            }
            if (task < 0) {
                if (!mayWait)
                    return MultiDigester::Pull::Later;
                if (!waitForPath(file) || !waitForWindow(file))
                    return MultiDigester::Pull::End;
                continue;
            }
            if (path.isEmpty()) {
                halfDone(file, m_slots[std::size_t(file % m_window)]); // settled without reading
                continue;
            }
            id = std::size_t(task);
            return MultiDigester::Pull::Given;
        }
    }

    // The digest threads' pause point: blocks while paused; true when the run is ending.
    bool stopping() const { return m_abort.load() || m_control.interruptPoint(); }
    // The same without waiting.
    bool ending() const { return m_abort.load() || m_control.isStopRequested(); }

    // Waits until the walk has listed `file`. False when the list ended before it (or the run
    // is ending).
    bool waitForPath(qint64 file)
    {
        if (file < m_published.load())
            return true;
        std::unique_lock<std::mutex> lock(m_control.m_mutex);
        m_pathWaiters.fetch_add(1);
        m_control.m_changed.wait(lock, [&] {
            return file < m_published.load() || file >= m_total.load() || ending();
        });
        m_pathWaiters.fetch_sub(1);
        return file < m_published.load() && !ending();
    }

    bool waitForWindow(qint64 file)
    {
        if (file < m_head.load() + m_window)
            return true;
        std::unique_lock<std::mutex> lock(m_control.m_mutex);
        m_windowWaiters.fetch_add(1);
        m_control.m_changed.wait(lock, [&] {
            return file < m_head.load() + m_window || m_abort.load()
                || m_control.isStopRequested();
        });
        m_windowWaiters.fetch_sub(1);
        return file < m_head.load() + m_window;
    }

    void recordSource(Slot& slot, Expected<Md5Bytes> digest)
    {
        Half& half = slot.source;
        if (digest) {
            half.state = Half::State::Digested;
            half.digest = *digest;
        } else if (digest.failure().kind == Failure::Kind::Cancelled && ending()) {
            half.state = Half::State::Cancelled;
        } else {
            half.state = Half::State::Failed;
            half.failure = digest.failure();
            slot.sourceFailed.store(true);
        }
    }

    // The destination path to digest, or empty when the destination half is settled without
    // reading it (its state set).
    QString destinationToDigest(qint64 file, Slot& slot)
    {
        Half& half = slot.destination;
        const QString path = destinationFor(pathAt(file), m_sourcePrefix, m_destinationPrefix);
        if (path.isEmpty()) {
            half.state = Half::State::Missing;
            return QString();
        }
        // An unreadable source makes the destination irrelevant; both sides start together, so
        // this is checked here and between blocks rather than waited for.
        if (slot.sourceFailed.load()) {
            half.state = Half::State::Skipped;
            return QString();
        }
        // The digester looks at the entry before it opens anything (a device or FIFO is never
        // touched) and says which it found; recordDestination sorts that into missing or failed.
        return path;
    }

    void recordDestination(Slot& slot, Expected<Md5Bytes> digest)
    {
        Half& half = slot.destination;
        if (digest) {
            half.state = Half::State::Digested;
            half.digest = *digest;
        } else if (isSizeDiffers(digest.failure())) {
            half.state = Half::State::SizeDiffers;
        } else if (digest.failure().kind == Failure::Kind::Cancelled) {
            half.state = ending() ? Half::State::Cancelled : Half::State::Skipped;
        } else if (digest.failure().kind == Failure::Kind::NotRegular || digest.failure().isAbsence()) {
            // Nothing, or no regular file (nor a link to one), at the destination path. A path
            // that cannot be looked at (a folder on the way without search permission) is not
            // missing: nobody could see whether a file is there; it stays a failure.
            half.state = Half::State::Missing;
        } else {
            half.state = Half::State::Failed;
            half.failure = digest.failure();
        }
    }

    // The list may grow (and move) while digest threads read it.
    QString pathAt(qint64 index) const
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        return m_owner.listedPath(index);
    }

    static constexpr qint64 kWindow = 8192;
    static constexpr qint64 kMinWindow = 64;
    static constexpr int kHeldRetryUs = 5000; // a file held back by the hooks is asked again
    static constexpr int kPairReadsInFlight = 4;

    // A folder the walk could not list, and how many files were listed before it.
    struct Unlisted
    {
        qint64 before;
        QString folder; // ends in "/"
        Failure why;
    };

    FolderVerifier& m_owner;
    // Null when the folder could not be opened: its paths are then tried by their text, which
    // gives the failure (a destination that does not exist: every file missing).
    const TreeRoot* const m_sourceRoot;
    const TreeRoot* const m_destinationRoot;
    const VerifyOptions& m_options;
    VerifyControl& m_control;
    VerifyObserver& m_observer;
    VerifyProgress* const m_progress; // null: nothing counted
    std::vector<std::uint64_t> m_sizes; // m_listMutex: the size listed for each file
    std::vector<bool> m_listedNoLink;   // m_listMutex: each file was no symbolic link when listed
    const QString m_sourcePrefix;
    const QString m_destinationPrefix;
    const QByteArray m_sourceNativePrefix;
    const QByteArray m_destinationNativePrefix;

    VerifyCounts m_counts;
    ReadSummary m_readByPool; // the digest threads' destinations, under the digester's lock
    ReadSummary m_readHere;   // calling thread only: those it digested itself
    std::uint64_t m_pausesServed = 0;

    mutable std::mutex m_listMutex;
    std::atomic<qint64> m_published{0};       // paths listed so far
    qint64 m_settledWhileListing = 0;         // calling thread: files judged equal during the walk
    std::atomic<qint64> m_total{std::numeric_limits<qint64>::max()}; // known once listed
    std::atomic<int> m_pathWaiters{0};
    qint64 m_window = kWindow;
    std::unique_ptr<Slot[]> m_slots;
    std::vector<std::thread> m_workers;
    std::atomic<qint64> m_nextTask{0};
    std::mutex m_pullMutex; // a task is claimed only once its file is listed and in the window
    qint64 m_heldTask = -1; // m_pullMutex: claimed, held back by DigestHooks::mayStart
    QString m_heldPath;     // m_pullMutex: its path
    std::atomic<qint64> m_head{0};
    std::atomic<qint64> m_waitingFor{-1};
    std::atomic<int> m_windowWaiters{0};
    std::atomic<bool> m_abort{false};
    bool m_consumedAll = false;
    std::atomic<bool> m_inline{false}; // no digest thread left: the calling thread digests
    int m_jobs = 1;
    // The pair thread: large pairs, compared by their bytes, in the order they were claimed.
    std::thread m_pairThread;
    bool m_pairThreadUp = false; // set before the digests start, never changed after
    std::mutex m_pairMutex;
    std::condition_variable m_pairReady;
    std::deque<qint64> m_pairQueue; // m_pairMutex
    bool m_pairClosed = false;      // m_pairMutex
    ReadSummary m_readByPair;       // the pair thread's
    FileSystemTypes m_fileSystems;  // the pair thread's: one statfs per file system
    PairBuffers m_pairBuffers;      // the pair thread's: kept from one pair to the next
    std::vector<Unlisted> m_unlisted;  // calling thread only
    std::size_t m_unlistedSent = 0;
    // Calling thread only: the run ended for want of descriptors or memory (VerifyResult::Failed).
    std::optional<Failure> m_machineShort;
    // Calling thread only: when the shortage in course began; empty while there is none.
    std::optional<Clock::time_point> m_shortSince;

    Clock::time_point shortageDeadline() const
    {
        // One deadline (shortageWait) from the moment a shortage is first met until anything
        // succeeds again, all waits of the calling thread included. Once it has passed, a file
        // short of them is reported at once (the machine-limit failure), so a process whose
        // limit was lowered ends in seconds.
        return (m_shortSince ? *m_shortSince : Clock::now()) + shortageWait();
    }

    void noteShortage(Clock::time_point since)
    {
        if (!m_shortSince || since < *m_shortSince)
            m_shortSince = since;
    }
};

VerifyResult FolderVerifier::run(VerifyObserver& observer)
{
    if (m_options.sourceFolder.isEmpty() || m_options.destinationFolder.isEmpty())
        return VerifyResult::EmptyFolder;
    m_failureReason.clear();
    try {
        // Both folders are opened once, here, unless the caller opened them: every file and
        // folder of the run is then reached from these descriptors, never from the texts again.
        TreeRootPtr source = m_options.sourceRoot;
        TreeRootPtr destination = m_options.destinationRoot;
        if (!source) {
            if (auto opened = TreeRoot::open(m_options.sourceFolder))
                source = *opened;
        }
        if (!destination) {
            if (auto opened = TreeRoot::open(m_options.destinationFolder))
                destination = *opened;
        }
        if (source && destination ? source->sameFolderAs(*destination)
                                  : sameFolder(m_options.sourceFolder, m_options.destinationFolder))
            return VerifyResult::SameFolder;
        Run run(*this, observer, source.get(), destination.get());
        return run.exec();
    } catch (const std::bad_alloc&) {
        m_failureReason = QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        m_failureReason = QString::fromLocal8Bit(e.what());
    }
    return VerifyResult::Failed;
}

} // namespace concordix
