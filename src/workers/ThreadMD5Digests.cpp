/*
 * Runs one digest job, saving a folder's digests or checking a folder against a digest file, on a
 * worker thread and reports the result in the window. A process-wide flag is claimed before the
 * worker is created and given up as its thread ends, so a second digest run cannot start
 * meanwhile. The worker opens the progress dialog, lets the core do the reading, closes the dialog
 * and then shows either a warning or the rows and a summary. Every touch of the window goes
 * through onUiThread, while the counters reach the dialog through a shared progress object that
 * its refresh polls.
 */
#include "workers/ThreadMD5Digests.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/DigestRoles.h"
#include "workers/ListaArquivos.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Copia.h"
#include "workers/ThreadMD5Multiplo.h"
#include "workers/WindowRoles.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace concordix {

namespace {

std::atomic<bool> g_runUnderWay{false};

// The progress dialog's figures for a run that reads each file once: its bytes and a little per
// file, so a folder of empty files shows progress too.
WorkFigures figuresOf(const DigestProgress& p)
{
    // With three empty files of which one is done, the total is 3 * kFileWork and the work done is
    // kFileWork, so the bar stands at a third although no byte was read.
    constexpr std::uint64_t kFileWork = VerifyProgress::kFileWork;
    WorkFigures f;
    // Read before the totals: in the opposite order, a total taken during the listing could be
    // paired with a flag set just after it and pass for final.
    f.totalFinal = p.listed.load();
    f.total = p.bytes.load() + kFileWork * std::uint64_t(p.files.load());
    f.bytesRead = p.bytesRead.load();
    // Capped, so that the work done never exceeds the total in the same set of figures.
    f.done = std::min(f.bytesRead + kFileWork * std::uint64_t(p.filesDone.load()), f.total);
    f.bytesTotal = p.bytes.load();
    f.bytesDone = std::min(f.bytesRead, f.bytesTotal);
    return f;
}

} // namespace

// The stop button pauses the digests; the run asks here, on the worker's thread, and the user
// confirms (OK) or declines (Cancel), as for a folder verification.
class ThreadMD5Digests::Observer final : public DigestObserver
{
public:
    explicit Observer(RunPresenter& janela) : m_janela(janela) {}

    void pauseRequested(VerifyControl& control) override
    {
        // The worker waits here for the answer: Cancel resumes the digests, while OK, or a
        // question that could not be shown, requests the stop. The dialog is passed as a lookup
        // because it is needed only after the answer.
        askToStop(m_janela, control, [this] { return m_janela.progress(); });
    }

private:
    RunPresenter& m_janela;
};

ThreadMD5Digests::ThreadMD5Digests(RunPresenter& j, DigestPresenter& d, WindowTray& t, DigestJob job)
    : janela(j)
    , digests(d)
    , tray(t)
    , m_job(std::move(job))
{
    setObjectName(QStringLiteral("ThreadMD5Digests"));
}

ThreadMD5Digests::~ThreadMD5Digests() = default;

bool ThreadMD5Digests::iniciar(RunPresenter& janela, DigestPresenter& digests, WindowTray& tray, DigestJob job)
{
    if (ThreadMD5Multiplo::runUnderWay() || ThreadMD5Copia::copyUnderWay())
        return false;
    // A variable and not a constant, because a failed exchange writes the value it found into it.
    bool idle = false;
    if (!g_runUnderWay.compare_exchange_strong(idle, true))
        return false;
    // The flag is already claimed here, and from now on only the end of run() gives it up.
    startWorker(new ThreadMD5Digests(janela, digests, tray, std::move(job)));
    return true;
}

bool ThreadMD5Digests::runUnderWay()
{
    return g_runUnderWay.load();
}

void ThreadMD5Digests::run()
{
    // An exception that left run() would end the whole program, so it is caught and logged here.
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Concordix: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Concordix: unexpected error in ThreadMD5Digests\n");
    }
    // Placed after the handlers so that a failed run releases the flag too; otherwise no digest
    // run could start again until the program is restarted.
    g_runUnderWay.store(false);
}

void ThreadMD5Digests::work()
{
    // Both objects are shared: the control goes to the dialog as well as the run, and the refresh
    // keeps its own hold on the progress.
    auto control = std::make_shared<VerifyControl>();
    auto progress = std::make_shared<DigestProgress>();
    const bool opened = onUiThread([&] {
        janela.setRunMenus(RunMenus::Started);
        tray.leaveStayOnTop();
        janela.openProgress(control);
        if (ListaArquivos* lista = janela.rejectedList())
            lista->clear();
        if (ProgressSink* form = janela.progress()) {
            form->setPhase(lerid(m_job.kind == DigestJob::Kind::Save ? Msg::DigestingFiles
                                                                     : Msg::CheckingFiles));
            // Only the dialog's own timer calls this, so `form` is alive whenever it runs.
            form->setRefresh([progress, form, shown = qint64(-1)]() mutable {
                const qint64 done = progress->filesDone.load();
                const qint64 files = progress->files.load();
                // `shown` starts at -1, so the first file is drawn while none is done yet; later
                // calls redraw only when the count has moved. Nothing is drawn before a file is
                // listed.
                if (done != shown && files > 0) {
                    shown = done;
                    // The position counts from zero: with 5 files, 2 done gives position 2, and 5
                    // done gives 4 instead of running past the end.
                    form->mostrar_progresso(std::min(done, files - 1), files, progress->lastPath());
                }
                form->showWork(figuresOf(*progress));
            });
        }
    });
    if (!opened)
        return;
    Observer observer(janela);
    if (m_job.kind == DigestJob::Kind::Save)
        save(observer, control, progress);
    else
        check(observer, control, progress);
    // Comes after the boxes and the summary, and is reached for a stopped or failed run too.
    onUiThread([&] { tray.applyStayOnTop(); });
}

void ThreadMD5Digests::closeProgress()
{
    // Called as soon as the core returns, whatever the verdict, so the results appear with the
    // dialog gone. The refresh goes first, since it holds a plain pointer to the dialog.
    onUiThread([&] {
        if (ProgressSink* form = janela.progress()) {
            form->setRefresh({});
            form->setBarToEnd();
        }
        janela.closeProgress();
        tray.restoreApp();
        janela.setRunMenus(RunMenus::Ended);
    });
}

void ThreadMD5Digests::save(Observer& observer, const std::shared_ptr<VerifyControl>& control,
                            const std::shared_ptr<DigestProgress>& progress)
{
    DigestSaveRequest request;
    request.folder = m_job.folder;
    request.digestFile = m_job.digestFile;
    request.recursive = m_job.recursive;
    request.control = control;
    request.progress = progress;
    const DigestSaveReport report = saveDigests(request, observer);
    closeProgress();

    onUiThread([&] {
        if (report.verdict == Verdict::Stopped) {
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = lerid(Msg::RunStopped)});
            return;
        }
        if (report.verdict == Verdict::Failed) {
            // An unusable folder is named along with its reason; any other failure is told as one
            // of writing the digest file.
            const QString text = report.folderUnusable
                ? lerid(Msg::FolderUnusable)
                      .arg(displayPath(m_job.folder), report.folderUnusable->reason)
                : lerid(Msg::DigestFileWriteFailed).arg(report.failureReason);
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = text,
                            .objectName = QStringLiteral("falha_digests")});
            return;
        }
        if (ListaArquivos* lista = janela.rejectedList())
            lista->append(report.rows);
        digests.digestCheckShown();
        VerifyCounts counts;
        counts.total = report.listed;
        counts.equal = report.written;
        // A folder's row counts in both figures: one file row and one folder row give 2
        // unreadable, 1 of them a folder.
        for (const RejectedRow& row : report.rows) {
            ++counts.unreadable;
            if (row.folder)
                ++counts.unreadableFolders;
        }
        const bool good = report.rows.empty();
        digests.showDigestSummary(counts,
                                  lerid(good ? Msg::AllDigestsSaved : Msg::SomeDigestsMissing),
                                  good, {{lerid(Msg::DigestsWritten), report.written}});
    });
}

void ThreadMD5Digests::check(Observer& observer, const std::shared_ptr<VerifyControl>& control,
                             const std::shared_ptr<DigestProgress>& progress)
{
    DigestCheckRequest request;
    request.folder = m_job.folder;
    request.manifests = {m_job.digestFile};
    request.extras = m_job.extras;
    request.read = m_job.read;
    request.control = control;
    request.progress = progress;
    const DigestCheckReport report = checkDigests(request, observer);
    closeProgress();

    using Outcome = DigestCheckReport::Outcome;
    onUiThread([&] {
        // Left empty when the report carries no failure, so the texts below can use it regardless.
        const QString why = report.failure ? report.failure->reason : QString();
        switch (report.outcome) {
        // Only a finished check goes on to the rows and the summary; the other outcomes show their
        // message and return.
        case Outcome::Done:
            break;
        case Outcome::Stopped:
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = lerid(Msg::RunStopped)});
            return;
        case Outcome::Shortage:
            janela.reportError(report.failure ? report.failure->message() : QString());
            return;
        case Outcome::FolderUnusable:
        case Outcome::ManifestUnreadable:
        case Outcome::ManifestEmpty: {
            QString text;
            if (report.outcome == Outcome::FolderUnusable)
                text = lerid(Msg::FolderUnusable).arg(displayPath(m_job.folder), why);
            else if (report.outcome == Outcome::ManifestUnreadable)
                text = lerid(Msg::DigestFileUnreadable).arg(displayPath(m_job.digestFile), why);
            else
                text = lerid(Msg::DigestFileNoValidLine).arg(displayPath(m_job.digestFile));
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = text,
                            .objectName = QStringLiteral("falha_digests")});
            return;
        }
        }
        const std::vector<RejectedRow> rows = checkRows(report, request);
        if (ListaArquivos* lista = janela.rejectedList())
            lista->append(rows);
        digests.digestCheckShown();
        // Both kinds of bad line share one figure: 2 malformed and 1 refused show as 3, and the
        // entry is left out at zero.
        const qint64 badLines = report.malformed + report.refused;
        std::vector<std::pair<QString, qint64>> more;
        if (badLines > 0)
            more.emplace_back(lerid(Msg::MalformedLines), badLines);
        const bool good = rows.empty();
        digests.showDigestSummary(report.counts,
                                  lerid(good ? Msg::AllApproved : Msg::SomeRejected), good, more);
    });
}

} // namespace concordix
