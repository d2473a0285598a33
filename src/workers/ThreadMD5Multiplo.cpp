#include "workers/ThreadMD5Multiplo.h"

#include "core/DestinationOnly.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/ErrorReportTexts.h"
#include "workers/ListaArquivos.h"
#include "workers/OnScreenPause.h"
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
    const std::shared_ptr<VerifyProgress> progress = std::make_shared<VerifyProgress>();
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
        return f;
    }
};

// Receives the engine's events on the worker thread.
class ThreadMD5Multiplo::Observer : public VerifyObserver
{
public:
    Observer(ThreadMD5Multiplo& worker, std::shared_ptr<Feed> feed,
             std::shared_ptr<VerifyControl> control)
        : m_worker(worker), m_feed(std::move(feed)), m_control(std::move(control))
    {
    }

    void listed(qint64 total) override
    {
        m_worker.total = total;
        RunPresenter& janela = m_worker.janela;
        onUiThread([&] {
            if (ListaArquivos* lista = janela.rejectedList())
                lista->clear();
        });
        // The listing stays on screen for a moment; a stop pressed meanwhile cuts it short.
        pauseOnScreen(m_worker.m_how.pauses.afterListing,
                      [this] { return m_control->isPaused() || m_control->isStopRequested(); });
        onUiThread([&] {
            if (ProgressSink* form = janela.progress())
                form->setPhase(lerid(38));
        });
    }

    void fileStarted(qint64 index, qint64 total, const QString& sourcePath) override
    {
        m_worker.a = index;
        std::lock_guard lock(m_feed->mutex);
        m_feed->index = index;
        m_feed->total = total;
        m_feed->path = sourcePath;
        m_feed->fresh = true;
    }

    void rowFound(const RejectedRow& row) override
    {
        if (row.folder && row.failedSide == FileSide::Source)
            m_sourceUnlisted.push_back(pathToNative(row.relativePath));
        std::lock_guard lock(m_feed->mutex);
        m_feed->rows.push_back(row);
    }

    // The stop button paused the digests; the user now confirms (OK) or declines (Cancel).
    void pauseRequested() override
    {
        RunPresenter& janela = m_worker.janela;
        const std::shared_ptr<VerifyControl> control = m_control;
        bool stop = true;
        const bool asked = onUiThread([&] {
            stop = janela.showBox({.kind = BoxRequest::Kind::Question,
                                   .owner = BoxRequest::Owner::Progress,
                                   .text = lerid(45),
                                   .buttons = BoxRequest::Ok | BoxRequest::Cancel,
                                   .objectName = QStringLiteral("pergunta_parar")})
                == BoxRequest::Ok;
            if (!stop) {
                // Resumed before the button comes back, so a second press is a new pause.
                control->resume();
                if (ProgressSink* f = janela.progress())
                    f->stopDeclined();
            }
        });
        if (!asked || stop)
            control->requestStop();
    }

    void finished(const VerifyCounts& counts, bool stopped) override
    {
        m_counts = counts;
        m_stopped = stopped;
    }

    VerifyCounts counts() const { return m_counts; }

    // After the comparison: the files only at the destination become rows of their own kind, and
    // destination folders that could not be listed for them rows of the unreadable kind. Files
    // beneath a source folder that could not be listed are left out: the source may hold them.
    // The stop button works as during the comparison. False when the user stopped the run.
    bool listExtra(const FolderVerifier& verifier, const FolderRequest& request)
    {
        const DestinationOnly found = destinationOnlyFiles(
            verifier, request.sourceFolder, request.destinationFolder, request.recursive,
            m_sourceUnlisted, [this] {
                if (m_control->isPaused())
                    pauseRequested();
                return m_control->isStopRequested();
            });
        if (found.stopped || m_control->isStopRequested())
            return false;
        const QString source = FolderVerifier::folderPrefix(request.sourceFolder);
        const QString destination = FolderVerifier::folderPrefix(request.destinationFolder);
        std::vector<RejectedRow> rows;
        rows.reserve(found.unlisted.size() + found.files.size());
        for (const auto& [folder, why] : found.unlisted) {
            RejectedRow row;
            row.relativePath = pathFromNative(folder);
            row.name = row.relativePath;
            row.kind = RejectKind::Unreadable;
            row.folder = true;
            row.failedSide = FileSide::Destination;
            row.failure = why;
            row.sourcePath = source + row.relativePath;
            row.destinationPath = destination + row.relativePath;
            rows.push_back(std::move(row));
        }
        for (const QByteArray& file : found.files) {
            RejectedRow row;
            row.relativePath = pathFromNative(file);
            row.name = pathFromNative(file.mid(file.lastIndexOf('/') + 1));
            row.kind = RejectKind::Extra;
            row.destinationPath = destination + row.relativePath;
            rows.push_back(std::move(row));
        }
        m_counts.extra = qint64(found.files.size());
        m_counts.extraListed = true;
        m_counts.unreadable += qint64(found.unlisted.size());
        m_counts.unreadableFolders += qint64(found.unlisted.size());
        std::lock_guard lock(m_feed->mutex);
        for (RejectedRow& row : rows)
            m_feed->rows.push_back(std::move(row));
        return true;
    }

private:
    std::vector<QByteArray> m_sourceUnlisted; // relative, ending in "/"
    ThreadMD5Multiplo& m_worker;
    std::shared_ptr<Feed> m_feed;
    std::shared_ptr<VerifyControl> m_control;
    VerifyCounts m_counts;
    bool m_stopped = false;
};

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

void ThreadMD5Multiplo::verify()
{
    const bool recheck = m_how.mode == FolderRunMode::Recheck;
    auto control = std::make_shared<VerifyControl>();
    auto feed = std::make_shared<Feed>();

    VerifyOptions options;
    options.control = control;
    options.hooks = currentHooks();
    options.progress = feed->progress;
    QStringList recheckList;
    QPointer<ListaArquivos> lista; // read on the user-interface thread only
    FolderRequest request;

    onUiThread([&] {
        janela.setRunMenus(RunMenus::Started);
        tray.leaveStayOnTop();
        janela.openProgress(control);
        lista = janela.rejectedList();
        if (ProgressSink* form = janela.progress()) {
            // Only the dialog's own timer calls this, so `form` is alive whenever it runs.
            form->setRefresh([feed, lista, form] { feed->drain(lista, form); });
        }
        request = janela.folderRequest();
        options.sourceFolder = request.sourceFolder;
        options.destinationFolder = request.destinationFolder;
        options.recursive = request.recursive;
        if (recheck && lista)
            lista->listar_md5_diferente(recheckList);
    });
    if (recheck)
        options.recheck = recheckList;

    Observer observer(*this, feed, control);
    VerifyResult result = VerifyResult::Completed;
    QString failure; // why the engine could not carry the run out; it then gives no verdict
    try {
        FolderVerifier verifier(std::move(options));
        result = verifier.run(observer);
        if (result == VerifyResult::Failed)
            failure = verifier.failureReason();
        else if (result == VerifyResult::Completed && request.listExtra && !recheck
                 && !control->isStopRequested() && !observer.listExtra(verifier, request))
            result = VerifyResult::Stopped;
    } catch (...) {
        // Whatever went wrong, the run still reaches its ending steps below.
        failure = describeCurrentException();
        result = VerifyResult::Failed;
    }

    onUiThread([&] {
        ProgressSink* form = janela.progress();
        feed->drain(lista, form);
        if (form) {
            form->setRefresh({});
            form->setBarToEnd();
        }
    });
    // The full bar stays on screen for a moment; leaving the application cuts it short.
    pauseOnScreen(m_how.pauses.atEnd, [] { return uiHandOverClosed(); });

    onUiThread([&] {
        janela.closeProgress();
        tray.restoreApp();
        janela.setRunMenus(RunMenus::Ended);
    });

    onUiThread([&] {
        auto warn = [&](int message) {
            janela.showBox({.kind = BoxRequest::Kind::Warning, .text = lerid(message)});
        };
        const bool rows = lista && lista->rowCount() > 0;
        if (result == VerifyResult::Failed) {
            janela.reportError(failure);
        } else if (result == VerifyResult::Stopped || control->isStopRequested()) {
            // Only a run that stopped says so: a stop pressed as the last digest ended was never
            // asked about, and the run it meant to stop is whole.
            warn(48);
        } else if (result == VerifyResult::EmptyFolder) {
            warn(23);
        } else if (result == VerifyResult::SameFolder) {
            warn(24);
        } else if (total < 1 && !rows) {
            warn(71); // a folder that could not be listed is a row: it gets the summary
        } else {
            janela.showSummary(observer.counts(), rows);
        }
    });

    onUiThread([&] { tray.applyStayOnTop(); });
}

} // namespace concordix
