#include "workers/ThreadMD5Multiplo.h"

#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/ErrorReportTexts.h"
#include "workers/ListaArquivos.h"
#include "workers/OnUiThread.h"
#include "workers/WindowRoles.h"

#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace concordix {

namespace {

std::atomic<bool> g_runUnderWay{false};

std::mutex g_hooksMutex;
DigestHooks g_hooks; // empty: the engine as it is

DigestHooks currentHooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

} // namespace

// What the comparison has reached, written by the worker for every file and row and read by the
// progress dialog's refresh about 30 times a second, with the run's byte counts. The worker never
// waits for the window to draw a file, so the cost of showing progress does not grow with the
// number of files, nor with their size.
struct ThreadMD5Multiplo::Feed
{
    explicit Feed(std::shared_ptr<VerifyProgress> p) : progress(std::move(p)) {}

    const std::shared_ptr<VerifyProgress> progress;
    std::mutex mutex;
    qint64 index = -1;
    qint64 total = 0;
    QString path;
    bool fresh = false;
    std::vector<RejectedRow> rows;

    // User-interface thread: moves what has come in since the last call to the dialog and the
    // list. Rows keep their order.
    void drain(ListaArquivos* lista, ProgressSink* form)
    {
        std::vector<RejectedRow> newRows;
        qint64 i = -1;
        qint64 n = 0;
        QString p;
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            newRows.swap(rows);
            changed = std::exchange(fresh, false);
            i = index;
            n = total;
            p = path;
        }
        if (changed && form)
            form->mostrar_progresso(i, n, p);
        if (form)
            form->showWork(figures());
        if (!newRows.empty() && lista)
            lista->append(newRows);
    }

    WorkFigures figures() const
    {
        WorkFigures f;
        // Read first: once it is set, the listed figures read after it are final.
        f.totalFinal = progress->listingDone.load();
        f.total = progress->workTotal();
        f.done = std::min(progress->workDone(), f.total);
        f.bytesRead = progress->bytesRead.load();
        f.bytesTotal = 2 * progress->listedBytes.load();
        f.bytesDone = std::min(f.bytesRead + progress->settled.load(), f.bytesTotal);
        f.filesTotal = progress->listedFiles.load();
        f.filesDone = std::min(progress->filesDone.load(), f.filesTotal);
        return f;
    }
};

// Receives the run's events on the worker thread and hands them to the user-interface thread.
class ThreadMD5Multiplo::Observer : public RunObserver
{
public:
    Observer(ThreadMD5Multiplo& worker, std::shared_ptr<Feed> feed,
             std::shared_ptr<VerifyControl> control, QPointer<ListaArquivos> lista)
        : m_worker(worker)
        , m_feed(std::move(feed))
        , m_control(std::move(control))
        , m_lista(std::move(lista))
    {
    }

    void listed(qint64 total) override
    {
        m_worker.total = total;
        onUiThread([&] {
            if (m_lista)
                m_lista->clear();
        });
    }

    void fileStarted(qint64 index, qint64 total, const QString& sourcePath) override
    {
        if (!m_comparing) {
            // The listing stayed on screen for its moment; the comparison begins.
            m_comparing = true;
            RunPresenter& janela = m_worker.janela;
            onUiThread([&] {
                if (ProgressSink* form = janela.progress())
                    form->setPhase(lerid(Msg::VerifyingFiles));
            });
        }
        m_worker.a = index;
        std::lock_guard lock(m_feed->mutex);
        m_feed->index = index;
        m_feed->total = total;
        m_feed->path = sourcePath;
        m_feed->fresh = true;
    }

    void rowFound(const RejectedRow& row) override
    {
        std::lock_guard lock(m_feed->mutex);
        m_feed->rows.push_back(row);
    }

    // The stop button paused the digests; the user now confirms (OK) or declines (Cancel).
    void pauseRequested() override
    {
        RunPresenter& janela = m_worker.janela;
        askToStop(janela, *m_control, [&janela] { return janela.progress(); });
    }

    // Every row is in: the full bar stays on screen for the run's moment at its end.
    void finished(const VerifyCounts&, bool) override
    {
        RunPresenter& janela = m_worker.janela;
        onUiThread([&] {
            ProgressSink* form = janela.progress();
            m_feed->drain(m_lista, form);
            if (form) {
                form->setRefresh({});
                form->setBarToEnd();
            }
        });
    }

private:
    ThreadMD5Multiplo& m_worker;
    std::shared_ptr<Feed> m_feed;
    std::shared_ptr<VerifyControl> m_control;
    QPointer<ListaArquivos> m_lista; // used on the user-interface thread only
    bool m_comparing = false;
};

bool askToStop(WaitPresenter& boxes, VerifyControl& control, const std::function<ProgressSink*()>& dialog)
{
    bool stop = true;
    const bool asked = onUiThread([&] {
        stop = boxes.showBox({.kind = BoxRequest::Kind::Question,
                              .owner = BoxRequest::Owner::Progress,
                              .text = lerid(Msg::StopQuestion),
                              .buttons = BoxRequest::Ok | BoxRequest::Cancel,
                              .objectName = QStringLiteral("pergunta_parar")})
            == BoxRequest::Ok;
        if (!stop) {
            // Resumed before the button comes back, so a second press is a new pause.
            control.resume();
            if (ProgressSink* f = dialog())
                f->stopDeclined();
        }
    });
    if (!asked || stop)
        control.requestStop();
    return control.isStopRequested();
}

ThreadMD5Multiplo::ThreadMD5Multiplo(RunPresenter& w, WindowTray& t, FolderRun how)
    : janela(w)
    , tray(t)
    , m_how(how)
{
    setObjectName(QStringLiteral("ThreadMD5Multiplo"));
}

ThreadMD5Multiplo::~ThreadMD5Multiplo() = default;

bool ThreadMD5Multiplo::iniciar(RunPresenter& janela, WindowTray& tray, FolderRun how)
{
    bool started = false;
    auto start = [&] {
        bool idle = false;
        if (!g_runUnderWay.compare_exchange_strong(idle, true))
            return;
        startWorker(new ThreadMD5Multiplo(janela, tray, how));
        started = true;
    };
    // Created on the user-interface thread also when a copy worker asks, so that the worker is
    // deleted by an event loop that is still running when it ends.
    onUiThread(start);
    return started;
}

bool ThreadMD5Multiplo::runUnderWay()
{
    return g_runUnderWay.load();
}

void ThreadMD5Multiplo::setDigestHooks(DigestHooks hooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = std::move(hooks);
}

void ThreadMD5Multiplo::run()
{
    try {
        verify();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Concordix: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Concordix: unexpected error in ThreadMD5Multiplo\n");
    }
    g_runUnderWay.store(false);
}

// The text of a refusal: Msg::FoldersNeeded and Msg::SameFolder as ever, and for a folder that
// cannot be used, the folder and what the system said of it.
static QString refusalText(const Refusal& refusal)
{
    const QString why = refusal.why ? refusal.why->reason : QString();
    switch (refusal.kind) {
    case Refusal::Kind::EmptyFolder: return lerid(Msg::FoldersNeeded);
    case Refusal::Kind::SameFolder: return lerid(Msg::SameFolder);
    case Refusal::Kind::SourceUnusable:
        return lerid(Msg::SourceFolderUnusable).arg(displayPath(refusal.folder), why);
    case Refusal::Kind::DestinationUnusable:
        return lerid(Msg::DestinationFolderUnusable).arg(displayPath(refusal.folder), why);
    }
    return lerid(Msg::FoldersNeeded);
}

std::shared_ptr<VerifyRun> ThreadMD5Multiplo::prepareRun()
{
    FolderRequest folders;
    onUiThread([&] { folders = janela.folderRequest(); });
    VerifyRequest request;
    request.source = folders.sourceFolder;
    request.destination = folders.destinationFolder;
    request.recursive = folders.recursive;
    request.extras = folders.listExtra;
    request.read = folders.readFromDevice ? ReadMode::FromDevice : ReadMode::Cached;
    request.control = std::make_shared<VerifyControl>();
    request.progress = std::make_shared<VerifyProgress>();
    request.hooks = currentHooks();
    request.pauses = m_how.pauses;
    auto prepared = VerifyRun::prepare(std::move(request));
    if (const Refusal* refusal = std::get_if<Refusal>(&prepared)) {
        const QString text = refusalText(*refusal);
        onUiThread([&] {
            janela.showBox({.kind = BoxRequest::Kind::Warning,
                            .text = text,
                            .objectName = QStringLiteral("recusa_pastas")});
        });
        return nullptr;
    }
    std::shared_ptr<VerifyRun> run = std::get<std::shared_ptr<VerifyRun>>(std::move(prepared));
    onUiThread([&] { janela.keepRun(run); });
    return run;
}

void ThreadMD5Multiplo::verify()
{
    std::shared_ptr<VerifyRun> run;
    if (m_how.mode == FolderRunMode::Recheck)
        onUiThread([&] { run = janela.lastRun(); });
    // A re-check reads the rows of the window's last run again; without one it is a full run.
    const bool recheck = run != nullptr;
    if (!recheck)
        run = prepareRun();
    if (!run)
        return;
    const std::shared_ptr<VerifyControl> control = run->control();
    control->reset(); // a stop of the run before does not stop its re-check
    auto feed = std::make_shared<Feed>(run->request().progress);
    QPointer<ListaArquivos> lista;

    onUiThread([&] {
        janela.setRunMenus(RunMenus::Started);
        tray.leaveStayOnTop();
        janela.openProgress(control);
        lista = janela.rejectedList();
        if (ProgressSink* form = janela.progress()) {
            // Only the dialog's own timer calls this, so `form` is alive whenever it runs.
            form->setRefresh([feed, lista, form] { feed->drain(lista, form); });
        }
    });

    Observer observer(*this, feed, control, lista);
    const VerifyReport& report = recheck ? run->recheck(observer) : run->verify(observer);

    onUiThread([&] {
        ProgressSink* form = janela.progress();
        feed->drain(lista, form);
        if (form)
            form->setRefresh({});
        janela.closeProgress();
        tray.restoreApp();
        janela.setRunMenus(RunMenus::Ended);
    });

    onUiThread([&] {
        const bool rows = lista && lista->rowCount() > 0;
        if (report.verdict == Verdict::Failed) {
            janela.reportError(report.failureReason);
        } else if (report.verdict == Verdict::Stopped) {
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = lerid(Msg::RunStopped)});
        } else if (report.counts.total < 1 && !rows) {
            // A folder that could not be listed is a row: it gets the summary.
            janela.showBox(
                {.kind = BoxRequest::Kind::Warning, .text = lerid(Msg::NoFilesInSource)});
        } else {
            janela.showSummary(report);
        }
    });

    onUiThread([&] { tray.applyStayOnTop(); });
}

} // namespace concordix
