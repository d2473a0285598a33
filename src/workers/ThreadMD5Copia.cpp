#include "workers/ThreadMD5Copia.h"

#include "core/FileCopy.h"
#include "core/FolderVerifier.h"
#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/ListaArquivos.h"
#include "workers/OnUiThread.h"
#include "workers/WindowRoles.h"
#include "workers/ThreadMD5Multiplo.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

namespace concordix {

namespace {

std::atomic<bool> g_copyUnderWay{false};

std::mutex g_copierMutex;
FileCopier g_copier; // empty: copyBeneath

FileCopier currentCopier()
{
    std::lock_guard lock(g_copierMutex);
    return g_copier;
}

} // namespace

struct ThreadMD5Copia::Job
{
    QString source;
    QString destination;
    // The destination folder and the path beneath it, which the copy resolves without following
    // links: the destination folder of the run that found the row. A row without its relative
    // path is guarded from its own folder on.
    QString root;
    QString relative;
};


ThreadMD5Copia::ThreadMD5Copia(RunPresenter& w, WindowTray& t, WindowPauses pauses)
    : janela(w)
    , tray(t)
    , m_pauses(pauses)
{
    setObjectName(QStringLiteral("ThreadMD5Copia"));
}

ThreadMD5Copia::~ThreadMD5Copia() = default;

void ThreadMD5Copia::bt_copiarClick(RunPresenter& janela, WindowTray& tray, WindowPauses pauses)
{
    // One copy at a time, and never beside a verification that rewrites the list.
    if (g_copyUnderWay.load() || ThreadMD5Multiplo::runUnderWay())
        return;

    const auto warn = [&](int message) {
        janela.showBox({.kind = BoxRequest::Kind::Warning,
                        .owner = BoxRequest::Owner::AboveAll,
                        .text = lerid(message)});
    };
    ListaArquivos* lista = janela.rejectedList();
    if (!lista || lista->rowCount() == 0) {
        warn(19);
        return;
    }
    if (!lista->existe_md5_diferente()) {
        warn(18);
        return;
    }

    // Claimed before the question, whose event loop could deliver another press.
    bool idle = false;
    if (!g_copyUnderWay.compare_exchange_strong(idle, true))
        return;
    janela.showBox({.kind = BoxRequest::Kind::Question, .text = lerid(17)});
    startWorker(new ThreadMD5Copia(janela, tray, pauses));
}

bool ThreadMD5Copia::copyUnderWay()
{
    return g_copyUnderWay.load();
}

QString ThreadMD5Copia::waitTitle(const QString& sourcePath)
{
    const QString name = sourcePath.mid(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    return lerid(35) + texto_reticencias(displayPath(name), 15);
}

void ThreadMD5Copia::setCopier(FileCopier copier)
{
    std::lock_guard lock(g_copierMutex);
    g_copier = std::move(copier);
}

void ThreadMD5Copia::run()
{
    try {
        copyRows();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Concordix: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Concordix: unexpected error in ThreadMD5Copia\n");
    }
    // Whatever went wrong, the window is not left disabled behind a wait dialog.
    if (m_waitOpen) {
        onUiThread([&] {
            janela.closeWait();
            tray.applyStayOnTop();
        });
    }
    g_copyUnderWay.store(false);
}

void ThreadMD5Copia::copyRows()
{
    if (!onUiThread([&] {
            tray.leaveStayOnTop();
            janela.openWait(lerid(34));
            m_waitOpen = true;
        }))
        return;

    if (!pauseOnScreen(m_pauses.beforeCopy, [] { return uiHandOverClosed(); }))
        return;

    // The wait dialog keeps the main window disabled, so the rows cannot change from here on.
    std::vector<Job> jobs;
    if (!onUiThread([&] {
            const ListaArquivos* lista = janela.rejectedList();
            for (int i = 0, n = lista ? lista->rowCount() : 0; i < n; ++i) {
                const ListaRow& row = lista->row(i);
                if (row.kind != RejectKind::Differs)
                    continue;
                Job job{row.sourcePath, row.destinationPath, {}, {}};
                // The destination folder of the run that found the row, whatever the edit says
                // now: the row's path beneath it is guarded folder by folder.
                const qsizetype slash = job.destination.lastIndexOf(QLatin1Char('/'));
                const qsizetype rootSize = job.destination.size() - row.relativePath.size();
                if (!row.relativePath.isEmpty() && job.destination.endsWith(row.relativePath)
                    && rootSize > 0 && job.destination.at(rootSize - 1) == QLatin1Char('/')) {
                    job.root = job.destination.left(rootSize);
                    job.relative = row.relativePath;
                } else if (slash >= 0) {
                    job.root = slash == 0 ? QStringLiteral("/") : job.destination.left(slash);
                    job.relative = job.destination.mid(slash + 1);
                } else {
                    job.root = QStringLiteral(".");
                    job.relative = job.destination;
                }
                jobs.push_back(std::move(job));
            }
        }))
        return;

    // Once the application is leaving, the file in hand is abandoned: the fail-safe copy then
    // drops its temporary file and the old destination stays whole.
    const Interrupt leaving = [] { return uiHandOverClosed(); };
    const FileCopier copier = currentCopier();
    QStringList failed; // per file: the path that failed and the system's reason
    for (const Job& job : jobs) {
        arq1 = job.source;
        if (!onUiThread([&] { janela.setWaitTitle(waitTitle(arq1)); }))
            return;
        try {
            const Expected<void> copied = copier ? copier(arq1, job.destination, leaving)
                                                 : copyBeneath(arq1, job.root, job.relative, leaving);
            if (!copied) {
                if (uiHandOverClosed())
                    return;
                const Failure& f = copied.failure();
                failed.append(f.path.isEmpty() ? displayPath(arq1) + QStringLiteral(": ") + f.reason
                                               : f.message());
            }
        } catch (const std::exception& e) {
            failed.append(displayPath(arq1) + QStringLiteral(": ")
                          + QString::fromLocal8Bit(e.what()));
        }
    }

    if (!onUiThread([&] {
            janela.closeWait();
            m_waitOpen = false;
            janela.rowsCopied();
        }))
        return;

    if (!failed.isEmpty())
        reportFailures(failed);

    bool recheck = false;
    if (!onUiThread([&] {
            recheck = janela.showBox({.kind = BoxRequest::Kind::Question,
                                      .owner = BoxRequest::Owner::AboveAll,
                                      .text = lerid(36),
                                      .buttons = BoxRequest::Yes | BoxRequest::No})
                == BoxRequest::Yes;
        }))
        return;
    // A re-check restores the window style when it ends; without one it is restored here.
    if (!recheck
        || !ThreadMD5Multiplo::iniciar(janela, tray, {FolderRunMode::Recheck, m_pauses.run}))
        onUiThread([&] { tray.applyStayOnTop(); });
}

void ThreadMD5Copia::reportFailures(const QStringList& failed)
{
    // A language file may lack the entry, or carry it without the count's place.
    QString text = lerid(76);
    if (!text.contains(QLatin1String("%1")))
        text = MessageTable::fallback(76);
    text = text.arg(failed.size());

    onUiThread([&] {
        janela.showBox({.kind = BoxRequest::Kind::Warning,
                        .owner = BoxRequest::Owner::AboveAll,
                        .text = text,
                        .details = failed.join(QLatin1Char('\n'))});
    });
}

} // namespace concordix
