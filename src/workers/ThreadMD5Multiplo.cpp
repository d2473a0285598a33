#include "workers/ThreadMD5Multiplo.h"

#include "app/JanelaConcordix.h"

#include "app/ErrorReport.h"
#include "app/ListaArquivos.h"
#include "core/MessageTable.h"
#include "dialogs/FormFinal.h"
#include "dialogs/FormMultiplos.h"
#include "dialogs/FormPasta.h"
#include "workers/Ask.h"
#include "workers/OnUiThread.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QTreeView>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace concordix {

namespace {

std::atomic<bool> g_runUnderWay{false};

std::mutex g_digesterMutex;
FileDigester g_digester; // empty: the engine's own

FileDigester currentDigester()
{
    std::lock_guard lock(g_digesterMutex);
    return g_digester;
}

constexpr unsigned long kPauseMs = 1000;
constexpr unsigned long kPauseSliceMs = 50;

template <class T>
T* controlOf(const JanelaConcordix& janela, const char* name)
{
    return janela.findChild<T*>(QLatin1String(name));
}

ListaArquivos* listaOf(const JanelaConcordix& janela)
{
    return ListaArquivos::of(controlOf<QTreeView>(janela, "lista_arquivos"));
}

} // namespace

// What the comparison has reached, written by the worker for every file and row and read by the
// progress dialog's refresh about 30 times a second. The worker never waits for the window to
// draw a file, so the cost of showing progress does not grow with the number of files.
struct ThreadMD5Multiplo::Feed
{
    std::mutex mutex;
    qint64 index = -1;
    qint64 total = 0;
    QString path;
    bool fresh = false;
    std::vector<RejectedRow> rows;

    // User-interface thread: moves what has come in since the last call to the dialog and the
    // list. Rows keep their order.
    void drain(ListaArquivos* lista)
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
        if (changed) {
            if (FormMultiplos* form = form_multiplos())
                form->mostrar_progresso(i, n, p);
        }
        if (!newRows.empty() && lista)
            lista->append(newRows);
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
        JanelaConcordix& janela = m_worker.janela;
        onUiThread([&] {
            if (ListaArquivos* lista = listaOf(janela))
                lista->clear();
            if (FormMultiplos* form = form_multiplos())
                form->setTotal(total);
        });
        // The listing stays on screen for a moment; a stop pressed meanwhile cuts it short.
        for (unsigned long waited = 0; waited < kPauseMs; waited += kPauseSliceMs) {
            if (m_control->isPaused() || m_control->isStopRequested())
                break;
            QThread::msleep(kPauseSliceMs);
        }
        onUiThread([&] {
            if (FormMultiplos* form = form_multiplos())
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
        std::lock_guard lock(m_feed->mutex);
        m_feed->rows.push_back(row);
    }

    // The stop button paused the digests; the user now confirms (OK) or declines (Cancel).
    void pauseRequested() override
    {
        JanelaConcordix& janela = m_worker.janela;
        const std::shared_ptr<VerifyControl> control = m_control;
        bool stop = true;
        const bool asked = onUiThread([&] {
            stop = Ask::question(form_multiplos(), lerid(45), Ask::Ok | Ask::Cancel,
                                 {.objectName = QStringLiteral("pergunta_parar")})
                == Ask::Ok;
            if (!stop) {
                janela.parar = false;
                // Resumed before the button comes back, so a second press is a new pause.
                control->resume();
                if (FormMultiplos* f = form_multiplos())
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

private:
    ThreadMD5Multiplo& m_worker;
    std::shared_ptr<Feed> m_feed;
    std::shared_ptr<VerifyControl> m_control;
    VerifyCounts m_counts;
    bool m_stopped = false;
};

ThreadMD5Multiplo::ThreadMD5Multiplo(JanelaConcordix& w)
    : janela(w)
{
    setObjectName(QStringLiteral("ThreadMD5Multiplo"));
}

ThreadMD5Multiplo::~ThreadMD5Multiplo() = default;

bool ThreadMD5Multiplo::iniciar(JanelaConcordix& janela)
{
    bool started = false;
    auto start = [&] {
        bool idle = false;
        if (!g_runUnderWay.compare_exchange_strong(idle, true))
            return;
        janela.parar = false;
        startWorker(new ThreadMD5Multiplo(janela));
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

void ThreadMD5Multiplo::setDigester(FileDigester digester)
{
    std::lock_guard lock(g_digesterMutex);
    g_digester = std::move(digester);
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
    const bool recheck = janela.teste_md5.load();
    auto control = std::make_shared<VerifyControl>();
    auto feed = std::make_shared<Feed>();

    VerifyOptions options;
    options.control = control;
    options.digester = currentDigester();
    QStringList recheckList;
    QPointer<ListaArquivos> lista; // read on the user-interface thread only

    onUiThread([&] {
        if (janela.Sair1)
            janela.Sair1->setEnabled(false);
        janela.tempo = 0;
        janela.leaveStayOnTop();
        abrir_progresso(janela, control);
        lista = listaOf(janela);
        if (FormMultiplos* form = form_multiplos())
            form->setRefresh([feed, lista] { feed->drain(lista); });
        options.sourceFolder = folderInEdit(controlOf<QLineEdit>(janela, "pasta_origem"));
        options.destinationFolder = folderInEdit(controlOf<QLineEdit>(janela, "pasta_destino"));
        options.recursive = controlOf<QCheckBox>(janela, "rz_subdiretorios")->isChecked();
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
    } catch (...) {
        // Whatever went wrong, the run still reaches its ending steps below.
        failure = describeCurrentException();
        result = VerifyResult::Failed;
    }

    onUiThread([&] {
        feed->drain(lista);
        if (FormMultiplos* form = form_multiplos()) {
            form->setRefresh({});
            form->setBarToEnd();
        }
    });
    QThread::msleep(kPauseMs);

    onUiThread([&] {
        fechar_progresso();
        janela.restoreApp();
        if (janela.Sair1)
            janela.Sair1->setEnabled(true);
        if (janela.Sobre1)
            janela.Sobre1->setEnabled(!janela.sobre_aberto);
        if (janela.RestaurarMinimizar1)
            janela.RestaurarMinimizar1->setEnabled(true);
    });

    onUiThread([&] {
        auto warn = [&](int message) { Ask::warning(&janela, lerid(message)); };
        const bool rows = lista && lista->rowCount() > 0;
        if (result == VerifyResult::Failed) {
            showErrorReport(failure);
        } else if (janela.parar) {
            warn(48);
        } else if (result == VerifyResult::EmptyFolder) {
            warn(23);
        } else if (result == VerifyResult::SameFolder) {
            warn(24);
        } else if (total < 1 && !rows) {
            warn(71); // a folder that could not be listed is a row: it gets the summary
        } else {
            JanelaConcordix* w = &janela;
            mostrar_resultado(observer.counts(), outcomeStatus(rows),
                              [w](const QString& title, const QString& text) {
                                  w->showBalloon(title, text);
                              });
        }
    });

    onUiThread([&] { janela.applyStayOnTop(); });
}

} // namespace concordix
