#include "VerifyRun.h"

#include "DestinationOnly.h"
#include "FileCopy.h"
#include "FileSystem.h"
#include "PathCodec.h"

#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <exception>
#include <new>
#include <thread>

namespace concordix {

QByteArray rejectKindWord(RejectKind kind)
{
    switch (kind) {
    case RejectKind::Differs: return QByteArrayLiteral("differs");
    case RejectKind::Missing: return QByteArrayLiteral("missing");
    case RejectKind::Unreadable: return QByteArrayLiteral("unreadable");
    case RejectKind::Extra: return QByteArrayLiteral("extra");
    case RejectKind::Malformed: return QByteArrayLiteral("malformed");
    case RejectKind::NotFromDevice: return QByteArrayLiteral("not-from-device");
    }
    return {};
}

namespace {

// Why the folder open at `root` cannot be listed, read as a walk would read it: its first entry.
// A folder opened but not readable (see TreeRoot::open) fails here with EACCES.
std::optional<Failure> listingFailure(const TreeRoot& root)
{
    UniqueFd fd(::openat(root.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return Failure::fromErrno(root.prefix());
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return Failure::fromErrno(root.prefix());
    fd.release();
    errno = 0;
    const bool read = ::readdir(dir) != nullptr;
    const int err = errno;
    ::closedir(dir);
    if (!read && err != 0)
        return Failure::fromErrno(root.prefix(), err);
    return std::nullopt;
}

Refusal refusal(Refusal::Kind kind, FileSide side, const QString& folder,
                std::optional<Failure> why = std::nullopt)
{
    Refusal r;
    r.kind = kind;
    r.side = side;
    r.folder = folder;
    r.why = std::move(why);
    return r;
}

// Nothing at `failure`'s path: it was never there, or was removed meanwhile.
bool isAbsence(const Failure& failure)
{
    return failure.kind == Failure::Kind::System
        && (failure.error == ENOENT || failure.error == ENOTDIR);
}

// The last name of a folder path ending in "/", with its "/": what a row shows for a folder.
QString folderName(const QString& folder)
{
    const QString bare = folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
    const QString name = bare.mid(bare.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? QStringLiteral("/") : name + QLatin1Char('/');
}

// A row the copy may write and a re-check reads again: a file whose content differs. A Differs
// row with a failure says the destination is the source file itself: no copy to make or check.
bool isCopyable(const RejectedRow& row)
{
    return row.kind == RejectKind::Differs && !row.folder && !row.failure
        && !row.relativePath.isEmpty();
}

bool isSourceRootRow(const RejectedRow& row)
{
    return row.folder && row.failedSide == FileSide::Source && row.relativePath.isEmpty();
}

// A window's on-screen moment: over after `span`, or at once when the run is paused or stopped
// (or `interrupt` says so), so that neither waits for it.
void waitOnScreen(std::chrono::milliseconds span, const VerifyControl& control,
                  const Interrupt& interrupt = {})
{
    constexpr std::chrono::milliseconds kSlice{20};
    const auto end = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        if (control.isPaused() || control.isStopRequested() || (interrupt && interrupt()))
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, end - now));
    }
}

// A progress display follows a re-check from nought, as it followed the run before it.
void restartProgress(VerifyProgress* progress)
{
    if (!progress)
        return;
    progress->listingDone.store(false);
    progress->bytesRead.store(0);
    progress->listedBytes.store(0);
    progress->listedFiles.store(0);
    progress->filesDone.store(0);
    progress->settled.store(0);
}

// Passes the comparison's events on and keeps its rows and counts. The engine's own finished()
// is kept back: the run's observer hears finished() once, with the report's counts.
class Relay : public VerifyObserver
{
public:
    Relay(RunObserver& to, const VerifyRequest& request) : m_to(to), m_request(request) {}

    std::vector<RejectedRow> rows;
    VerifyCounts counts;

    void listed(qint64 total) override
    {
        m_to.listed(total);
        waitOnScreen(m_request.pauses.afterListing, *m_request.control);
    }
    void fileStarted(qint64 index, qint64 total, const QString& sourcePath) override
    {
        m_to.fileStarted(index, total, sourcePath);
    }
    void rowFound(const RejectedRow& row) override
    {
        rows.push_back(row);
        m_to.rowFound(row);
    }
    void pauseRequested() override { m_to.pauseRequested(); }
    void finished(const VerifyCounts& c, bool) override { counts = c; }

private:
    RunObserver& m_to;
    const VerifyRequest& m_request;
};

VerifyReport failedReport(QString reason)
{
    VerifyReport report;
    report.verdict = Verdict::Failed;
    report.failureReason = std::move(reason);
    return report;
}

QString reasonOfCurrentException()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unexpected error");
    }
}

// ReadMode::RequireDevice: each file of this pass that was found equal, but whose copy `read`
// names as not read from the device, becomes a row (sorted by path), taken out of `equal`.
// The report's rows so far are this pass's (a file with a row is already no faithful copy).
// False when the summary could not name every such file (no memory): no verdict can then be
// given.
bool addNotFromDevice(const VerifyRun& run, const ReadSummary& read, VerifyReport& report,
                      RunObserver& observer)
{
    if (read.unnamed() > 0)
        return false;
    QSet<QString> withRow;
    for (const RejectedRow& row : report.rows)
        if (!row.folder)
            withRow.insert(row.relativePath);
    std::vector<RejectedRow> rows;
    for (const ReadSummary::NotFromDevice& file : read.notFromDevice()) {
        const std::optional<QString> relative = run.destinationRoot().relativeOf(file.path);
        if (!relative || relative->isEmpty() || withRow.contains(*relative))
            continue;
        withRow.insert(*relative); // a file read twice in one pass (never expected) is one row
        RejectedRow row;
        row.kind = RejectKind::NotFromDevice;
        row.relativePath = *relative;
        row.name = relative->mid(relative->lastIndexOf(QLatin1Char('/')) + 1);
        row.sourcePath = run.sourceRoot().shown(*relative);
        row.destinationPath = file.path;
        row.failedSide = FileSide::Destination;
        row.failure = Failure::invalid(file.path, notFromDeviceReason(file.read));
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const RejectedRow& a, const RejectedRow& b) {
        return a.relativePath < b.relativePath;
    });
    report.counts.equal -= qint64(rows.size());
    report.notFromDevice += qint64(rows.size());
    for (RejectedRow& row : rows) {
        observer.rowFound(row);
        report.rows.push_back(std::move(row));
    }
    return true;
}

QString unnamedReason()
{
    return QStringLiteral("not enough memory to name the files not read from the device");
}

Verdict verdictOf(const VerifyReport& report, bool stopped)
{
    return verdictFor(stopped, !report.rows.empty(), report.subfoldersLeftOut);
}

// The sub-folders of the folder open at `root`, links to folders not counted (no walk enters
// them). 0 when it cannot be listed: the run reports that on its own.
qint64 subfolderCount(const TreeRoot& root)
{
    UniqueFd fd(::openat(root.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return 0;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return 0;
    fd.release();
    qint64 count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        count += folder ? 1 : 0;
    }
    ::closedir(dir);
    return count;
}

} // namespace

Verdict verdictFor(bool stopped, bool anyRow, qint64 subfoldersLeftOut)
{
    if (stopped)
        return Verdict::Stopped;
    if (anyRow)
        return Verdict::Rejected;
    return subfoldersLeftOut > 0 ? Verdict::AllEqualSubfoldersLeftOut : Verdict::AllEqual;
}

// The steps of a run that need its private state.
class VerifyRun::Impl
{
public:
    static VerifyOptions engineOptions(const VerifyRun& run)
    {
        VerifyOptions o;
        o.sourceFolder = run.m_source->prefix();
        o.destinationFolder = run.m_destination->prefix();
        o.sourceRoot = run.m_source;
        o.destinationRoot = run.m_destination;
        o.recursive = run.m_request.recursive;
        o.jobs = run.m_request.jobs;
        o.control = run.m_request.control;
        o.hooks = run.m_request.hooks;
        // Hooks pace a run through its digests' interrupt points (tests, measurements), which
        // the byte comparison of big pairs does not pass: a paced run digests every pair.
        if (o.hooks.interrupt || o.hooks.mayStart)
            o.pairBytes = std::numeric_limits<std::uint64_t>::max();
        o.progress = run.m_request.progress;
        o.copyRead = run.m_request.read;
        o.followLinksOutOfRoots = run.m_request.followLinksOutOfRoots;
        return o;
    }

    // The report of an engine run that gave no verdict; empty when it gave one. SameFolder and
    // EmptyFolder come only to a run that prepare() would have refused.
    static std::optional<VerifyReport> withoutVerdict(VerifyResult result,
                                                      const FolderVerifier& verifier)
    {
        switch (result) {
        case VerifyResult::Failed: return failedReport(verifier.failureReason());
        case VerifyResult::SameFolder: return failedReport(QStringLiteral("the folders are one folder"));
        case VerifyResult::EmptyFolder: return failedReport(QStringLiteral("a folder name is empty"));
        case VerifyResult::Completed:
        case VerifyResult::Stopped: break;
        }
        return std::nullopt;
    }

    static VerifyReport verify(VerifyRun& run, RunObserver& observer)
    {
        FolderVerifier verifier(engineOptions(run));
        Relay relay(observer, run.m_request);
        const VerifyResult result = verifier.run(relay);
        if (auto none = withoutVerdict(result, verifier))
            return std::move(*none);

        VerifyReport report;
        report.rows = std::move(relay.rows);
        report.counts = relay.counts;
        report.howTheCopyWasRead = verifier.howTheCopyWasRead();
        // The source itself could not be listed once the run began (prepare() listed it): no
        // file was looked at, and no verdict can be given on that.
        const auto root = std::find_if(report.rows.begin(), report.rows.end(), isSourceRootRow);
        if (root != report.rows.end()) {
            return failedReport(QStringLiteral("cannot list ") + run.m_source->prefix()
                                + QStringLiteral(": ")
                                + (root->failure ? root->failure->reason : QString()));
        }
        bool stopped = result == VerifyResult::Stopped;
        if (!stopped && run.m_request.read == ReadMode::RequireDevice) {
            if (!addNotFromDevice(run, report.howTheCopyWasRead, report, observer))
                return failedReport(unnamedReason());
        }
        if (!stopped && run.m_request.extras)
            stopped = !listExtras(run, verifier, report, observer);
        if (!run.m_request.recursive)
            report.subfoldersLeftOut = subfolderCount(*run.m_source);
        report.verdict = verdictOf(report, stopped);
        observer.finished(report.counts, stopped);
        return report;
    }

    // The destination's files the source lacks, and its folders that could not be listed for
    // them, become rows. Nothing beneath a source folder that could not be listed is reported:
    // the source may hold those files, and the source folder's own row already says it went
    // unchecked (so a folder neither side could list is that one row). A destination folder that
    // is not there (removed during the run, the destination itself included) hides nothing: the
    // files the source has there are already missing rows. False when stopped; no extra row
    // is then added.
    static bool listExtras(VerifyRun& run, const FolderVerifier& verifier, VerifyReport& report,
                           RunObserver& observer)
    {
        observer.listingExtras();
        VerifyControl& control = *run.m_request.control;
        std::vector<QByteArray> sourceUnlisted;
        for (const RejectedRow& row : report.rows) {
            if (row.folder && row.failedSide == FileSide::Source)
                sourceUnlisted.push_back(pathToNative(row.relativePath));
        }
        const DestinationOnly found = destinationOnlyFiles(
            verifier, run.m_source->prefix(), run.m_destination->prefix(), run.m_request.recursive,
            sourceUnlisted, [&] {
                if (control.isPaused()) {
                    observer.pauseRequested();
                    return control.interruptPoint(); // waits for the resume or the stop
                }
                return control.isStopRequested();
            });
        if (found.stopped || control.isStopRequested())
            return false;

        const auto beneathSourceUnlisted = [&](const QByteArray& relative) {
            return std::any_of(sourceUnlisted.begin(), sourceUnlisted.end(),
                               [&](const QByteArray& folder) { return relative.startsWith(folder); });
        };
        std::vector<RejectedRow> rows;
        rows.reserve(found.unlisted.size() + found.files.size());
        for (const auto& [folder, why] : found.unlisted) {
            if (isAbsence(why) || beneathSourceUnlisted(folder))
                continue;
            RejectedRow row;
            row.kind = RejectKind::Unreadable;
            row.folder = true;
            row.failedSide = FileSide::Destination;
            row.failure = why;
            row.relativePath = pathFromNative(folder);
            row.sourcePath = run.m_source->shown(row.relativePath);
            row.destinationPath = run.m_destination->shown(row.relativePath);
            row.name = folderName(row.destinationPath);
            rows.push_back(std::move(row));
        }
        const qint64 unlisted = qint64(rows.size());
        for (const QByteArray& file : found.files) {
            RejectedRow row;
            row.kind = RejectKind::Extra;
            row.relativePath = pathFromNative(file);
            row.name = pathFromNative(file.mid(file.lastIndexOf('/') + 1));
            row.destinationPath = run.m_destination->shown(row.relativePath);
            rows.push_back(std::move(row));
        }
        report.counts.unreadable += unlisted;
        report.counts.unreadableFolders += unlisted;
        report.counts.extra = qint64(found.files.size());
        report.counts.extraListed = true;
        for (RejectedRow& row : rows) {
            observer.rowFound(row);
            report.rows.push_back(std::move(row));
        }
        return true;
    }

    // The Differs rows of `last` are read again; every other row stays as it was, marked
    // firstPass, and counts as before. Rows a stop kept from being read again stay too.
    static VerifyReport recheck(VerifyRun& run, const VerifyReport& last, RunObserver& observer)
    {
        std::vector<std::size_t> again; // indexes into last.rows, in their order
        QStringList paths;
        for (std::size_t i = 0; i < last.rows.size(); ++i) {
            if (isCopyable(last.rows[i])) {
                again.push_back(i);
                paths.append(run.m_source->shown(last.rows[i].relativePath));
            }
        }
        restartProgress(run.m_request.progress.get());
        VerifyOptions options = engineOptions(run);
        options.recheck = std::move(paths);
        FolderVerifier verifier(std::move(options));
        Relay relay(observer, run.m_request);
        const VerifyResult result = verifier.run(relay);
        if (auto none = withoutVerdict(result, verifier))
            return std::move(*none);
        const bool stopped = result == VerifyResult::Stopped;

        // Each file read again counts once, in one of the four; those after a stop were not.
        const VerifyCounts& read = relay.counts;
        const qint64 judged = read.equal + read.differing + read.missing + unreadableFiles(read);
        std::vector<bool> replaced(last.rows.size(), false);
        for (qint64 k = 0; k < judged && k < qint64(again.size()); ++k)
            replaced[again[std::size_t(k)]] = true;

        VerifyReport report;
        report.recheck = true;
        // Every file of the copy this run read: the first pass's, and the re-check's.
        report.howTheCopyWasRead = last.howTheCopyWasRead;
        report.howTheCopyWasRead.merge(verifier.howTheCopyWasRead());
        report.subfoldersLeftOut = last.subfoldersLeftOut;
        report.notFromDevice = last.notFromDevice;
        report.rows = std::move(relay.rows);
        report.counts = last.counts;
        report.counts.differing += read.differing - judged;
        report.counts.equal += read.equal;
        report.counts.missing += read.missing;
        report.counts.unreadable += read.unreadable;
        report.counts.unreadableFolders += read.unreadableFolders;
        if (!stopped && run.m_request.read == ReadMode::RequireDevice) {
            if (!addNotFromDevice(run, verifier.howTheCopyWasRead(), report, observer))
                return failedReport(unnamedReason());
        }
        for (std::size_t i = 0; i < last.rows.size(); ++i) {
            if (replaced[i])
                continue;
            RejectedRow kept = last.rows[i];
            kept.firstPass = true;
            observer.rowFound(kept);
            report.rows.push_back(std::move(kept));
        }
        report.verdict = verdictOf(report, stopped);
        observer.finished(report.counts, stopped);
        return report;
    }
};

VerifyRun::VerifyRun(VerifyRequest request, TreeRootPtr source, TreeRootPtr destination)
    : m_request(std::move(request)), m_source(std::move(source)), m_destination(std::move(destination))
{
}

VerifyRun::~VerifyRun() = default;

std::variant<std::shared_ptr<VerifyRun>, Refusal> VerifyRun::prepare(VerifyRequest request)
{
    if (request.source.isEmpty())
        return refusal(Refusal::Kind::EmptyFolder, FileSide::Source, request.source);
    if (request.destination.isEmpty())
        return refusal(Refusal::Kind::EmptyFolder, FileSide::Destination, request.destination);

    auto source = TreeRoot::open(request.source);
    if (!source)
        return refusal(Refusal::Kind::SourceUnusable, FileSide::Source, request.source, source.failure());
    // A source that cannot be listed would give a run that reads nothing: refused before it.
    if (auto why = listingFailure(**source))
        return refusal(Refusal::Kind::SourceUnusable, FileSide::Source, request.source, std::move(why));
    auto destination = TreeRoot::open(request.destination);
    if (!destination) {
        return refusal(Refusal::Kind::DestinationUnusable, FileSide::Destination,
                       request.destination, destination.failure());
    }
    // Every file would be compared with itself and found faithful.
    if ((*source)->sameFolderAs(**destination))
        return refusal(Refusal::Kind::SameFolder, FileSide::Destination, request.destination);

    if (!request.control)
        request.control = std::make_shared<VerifyControl>();
    return std::shared_ptr<VerifyRun>(
        new VerifyRun(std::move(request), std::move(*source), std::move(*destination)));
}

const VerifyReport& VerifyRun::verify(RunObserver& observer)
{
    try {
        m_report = Impl::verify(*this, observer);
    } catch (...) {
        m_report = failedReport(reasonOfCurrentException());
    }
    waitOnScreen(m_request.pauses.atEnd, *m_request.control);
    return m_report;
}

CopyReport VerifyRun::copyDiffering(RunObserver& observer, const Interrupt& interrupt)
{
    const VerifyControl& control = *m_request.control;
    const Interrupt stop = [&] { return control.isStopRequested() || (interrupt && interrupt()); };
    std::vector<qint64> rows;
    for (std::size_t i = 0; i < m_report.rows.size(); ++i) {
        if (isCopyable(m_report.rows[i]))
            rows.push_back(qint64(i));
    }

    CopyReport out;
    if (!rows.empty())
        waitOnScreen(m_request.pauses.beforeCopy, control, interrupt);
    for (qint64 k = 0; k < qint64(rows.size()); ++k) {
        if (stop()) {
            out.stopped = true;
            break;
        }
        const qint64 index = rows[std::size_t(k)];
        const RejectedRow& row = m_report.rows[std::size_t(index)];
        observer.copyStarted(k, qint64(rows.size()), row);
        // A source link that is not followed is made again as a link by the copy itself.
        Expected<void> done;
        try {
            done = copyBeneath(*m_source, *m_destination, row.relativePath, stop,
                               CopyOptions{m_request.followLinksOutOfRoots});
        } catch (...) {
            done = Failure::invalid(row.sourcePath, reasonOfCurrentException());
        }
        if (done) {
            ++out.copied;
        } else if (stop()) {
            out.stopped = true; // the copy in hand was abandoned: its destination is as it was
            break;
        } else {
            out.failed.emplace_back(index, done.failure());
        }
    }
    return out;
}

const VerifyReport& VerifyRun::recheck(RunObserver& observer)
{
    try {
        VerifyReport report = Impl::recheck(*this, m_report, observer);
        if (report.verdict == Verdict::Failed) {
            // No verdict: the rows of the run before stand as they were.
            m_report.verdict = Verdict::Failed;
            m_report.failureReason = report.failureReason;
        } else {
            m_report = std::move(report);
        }
    } catch (...) {
        m_report.verdict = Verdict::Failed;
        m_report.failureReason = reasonOfCurrentException();
    }
    waitOnScreen(m_request.pauses.atEnd, *m_request.control);
    return m_report;
}

} // namespace concordix
