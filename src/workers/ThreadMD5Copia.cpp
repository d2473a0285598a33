/*
 * Copies the differing files of the rejected list again on a worker thread and then offers a
 * re-check. bt_copiarClick checks the list, claims g_copyUnderWay, asks the user and starts the
 * worker; run() releases the claim at its end. In between, copyRows opens the wait dialog, copies
 * through the window's last run or a copier given to setCopier, and reports what failed. The
 * worker reaches the window through onUiThread, and copyRows gives up when a hand-over it checks
 * returns false, since the application is then leaving.
 */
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

// Atomic because the worker clears it while the window's thread may be testing it for another
// press.
std::atomic<bool> g_copyUnderWay{false};

std::mutex g_copierMutex;
FileCopier g_copier; // empty: copyBeneath

// Hands out a copy, so the lock is not held while files are written and a later setCopier leaves a
// copy under way alone.
FileCopier currentCopier()
{
    std::lock_guard lock(g_copierMutex);
    return g_copier;
}

} // namespace

// Titles the wait dialog with the file in hand.
class ThreadMD5Copia::Observer : public RunObserver
{
public:
    explicit Observer(ThreadMD5Copia& worker) : m_worker(worker) {}

    // Called on the copying thread. The hand-over returns once the title is set or can no longer
    // be, so capturing `row` by reference is sound.
    void copyStarted(qint64, qint64, const RejectedRow& row) override
    {
        m_worker.arq1 = row.sourcePath;
        onUiThread([&] { m_worker.janela.setWaitTitle(waitTitle(row.sourcePath)); });
    }

private:
    ThreadMD5Copia& m_worker;
};

// The window and the tray are held by reference and used until run() ends, so both must outlive
// the worker.
ThreadMD5Copia::ThreadMD5Copia(RunPresenter& w, WindowTray& t, WindowPauses pauses)
    : janela(w)
    , tray(t)
    , m_pauses(pauses)
{
    setObjectName(QStringLiteral("ThreadMD5Copia"));
}

ThreadMD5Copia::~ThreadMD5Copia() = default;

// Shows its boxes directly, without a hand-over, so it belongs on the user-interface thread.
void ThreadMD5Copia::bt_copiarClick(RunPresenter& janela, WindowTray& tray, WindowPauses pauses)
{
    // One copy at a time, and never beside a verification that rewrites the list.
    if (g_copyUnderWay.load() || ThreadMD5Multiplo::runUnderWay())
        return;

    const auto warn = [&](Msg message) {
        janela.showBox({.kind = BoxRequest::Kind::Warning,
                        .owner = BoxRequest::Owner::AboveAll,
                        .text = lerid(message)});
    };
    ListaArquivos* lista = janela.rejectedList();
    if (!lista || lista->rowCount() == 0) {
        warn(Msg::RejectedListEmpty);
        return;
    }
    // A list holding only missing or extra files has rows, yet none that a copy would write.
    if (!lista->existe_md5_diferente()) {
        warn(Msg::NothingToCopy);
        return;
    }

    // Claimed before the question, whose event loop could deliver another press.
    bool idle = false;
    if (!g_copyUnderWay.compare_exchange_strong(idle, true))
        return;
    // Nothing is written unless the user says OK: Cancel, Escape and the close box decline.
    if (janela.showBox({.kind = BoxRequest::Kind::Question,
                        .text = lerid(Msg::CopyAgainQuestion),
                        .buttons = BoxRequest::Ok | BoxRequest::Cancel,
                        .objectName = QStringLiteral("pergunta_copiar")})
        != BoxRequest::Ok) {
        // No worker starts to release the claim, so it is released here; otherwise every later
        // press would be ignored.
        g_copyUnderWay.store(false);
        return;
    }
    startWorker(new ThreadMD5Copia(janela, tray, pauses));
}

bool ThreadMD5Copia::copyUnderWay()
{
    return g_copyUnderWay.load();
}

QString ThreadMD5Copia::waitTitle(const QString& sourcePath)
{
    // For "/a/b.txt" the last slash is at 2, so the name starts at 3. Without a slash lastIndexOf
    // gives -1 and the whole text is kept.
    const QString name = sourcePath.mid(sourcePath.lastIndexOf(QLatin1Char('/')) + 1);
    return lerid(Msg::CopyingFile) + texto_reticencias(displayPath(name), 15);
}

// An empty copier brings back the run's own copying.
void ThreadMD5Copia::setCopier(FileCopier copier)
{
    std::lock_guard lock(g_copierMutex);
    g_copier = std::move(copier);
}

// Exceptions stop here, because one leaving a thread's run() would end the program; the clean-up
// after the handlers is thus reached after a failure too.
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
        // Needed when copyRows left between opening and closing the dialog. While the application
        // is leaving, the call simply does not run.
        onUiThread([&] {
            janela.closeWait();
            tray.applyStayOnTop();
        });
    }
    // Released last, so a new copy cannot open its wait dialog while this one is still closing its
    // own.
    g_copyUnderWay.store(false);
}

void ThreadMD5Copia::copyRows()
{
    if (!onUiThread([&] {
            tray.leaveStayOnTop();
            janela.openWait(lerid(Msg::PreparingCopy));
            m_waitOpen = true;
        }))
        return;

    // The shared pointer keeps the run alive during the copy even if the window lets go of it.
    // With a null run nothing is copied, but the dialog is still closed and the re-check still
    // offered.
    std::shared_ptr<VerifyRun> run;
    if (!onUiThread([&] { run = janela.lastRun(); }))
        return;
    // Once the application is leaving, the file in hand is abandoned: the fail-safe copy then
    // drops its temporary file and the old destination stays whole.
    const Interrupt leaving = [] { return uiHandOverClosed(); };
    QStringList failed; // per file: the path that failed and the system's reason
    if (run) {
        run->control()->reset(); // a stopped run's rows may still be copied
        Observer observer(*this);
        const FileCopier copier = currentCopier();
        std::vector<std::pair<qint64, Failure>> failures;
        // Both branches yield pairs of a row's position in the report and its failure.
        if (copier) {
            failures = copyThrough(*run, copier, observer, leaving);
        } else {
            CopyReport copied = run->copyDiffering(observer, leaving);
            failures = std::move(copied.failed);
        }
        if (uiHandOverClosed())
            return;
        for (const auto& [index, f] : failures) {
            const QString source = run->report().rows[std::size_t(index)].sourcePath;
            // A failure that names no path is listed under the row's source path.
            failed.append(displayPath(f.path.isEmpty() ? source : f.path) + QStringLiteral(": ")
                          + failureReasonText(f));
        }
    }

    // The dialog is closed before any box appears, and clearing m_waitOpen keeps run() from
    // closing it a second time.
    if (!onUiThread([&] {
            janela.closeWait();
            m_waitOpen = false;
            janela.rowsCopied();
        }))
        return;

    if (!failed.isEmpty())
        reportFailures(failed);

    // Written on the user-interface thread but read only after the hand-over has returned, so it
    // needs no lock.
    bool recheck = false;
    if (!onUiThread([&] {
            recheck = janela.showBox({.kind = BoxRequest::Kind::Question,
                                      .owner = BoxRequest::Owner::AboveAll,
                                      .text = lerid(Msg::RecheckQuestion),
                                      .buttons = BoxRequest::Yes | BoxRequest::No})
                == BoxRequest::Yes;
        }))
        return;
    // A re-check restores the window style when it ends; without one it is restored here.
    if (!recheck
        || !ThreadMD5Multiplo::iniciar(janela, tray, {FolderRunMode::Recheck, m_pauses.run}))
        onUiThread([&] { tray.applyStayOnTop(); });
}

// Kinds with a message of their own are told in the current language; the others keep the reason
// text the failure carries.
QString ThreadMD5Copia::failureReasonText(const Failure& failure)
{
    switch (copyFailureKind(failure)) {
    case CopyFailureKind::NoWritePermission: return lerid(Msg::CopyNoWritePermission);
    case CopyFailureKind::LinkAtDestination: return lerid(Msg::CopyLinkAtDestination);
    case CopyFailureKind::LinkOnTheWay: return lerid(Msg::CopyLinkOnTheWay);
    case CopyFailureKind::SameFile: return lerid(Msg::CopySameFile);
    case CopyFailureKind::NotAFile: return lerid(Msg::CopyNotAFile);
    case CopyFailureKind::NoSpace: return lerid(Msg::CopyNoSpace);
    case CopyFailureKind::Locked: return lerid(Msg::CopyLocked);
    case CopyFailureKind::Other: break;
    }
    return failure.reason;
}

std::vector<std::pair<qint64, Failure>> ThreadMD5Copia::copyThrough(const VerifyRun& run,
                                                                     const FileCopier& copier,
                                                                     Observer& observer,
                                                                     const Interrupt& leaving)
{
    std::vector<std::pair<qint64, Failure>> failures;
    const std::vector<RejectedRow>& rows = run.report().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RejectedRow& row = rows[i];
        // `leaving` is asked last, for rows that would be copied. Once it is true the remaining
        // rows are passed over without counting as failures.
        if (row.kind != RejectKind::Differs || row.failure || leaving())
            continue;
        // Position and total count all rows, not just the differing ones: if only the fourth of
        // ten differs, the observer gets 3 and 10.
        observer.copyStarted(qint64(i), qint64(rows.size()), row);
        const Expected<void> copied = copier(row.sourcePath, row.destinationPath, leaving);
        // A failed file does not end the loop; the rows after it are still tried.
        if (!copied)
            failures.emplace_back(qint64(i), copied.failure());
    }
    return failures;
}

void ThreadMD5Copia::reportFailures(const QStringList& failed)
{
    // A language file may lack the entry, or carry it without the count's place.
    QString text = lerid(Msg::CopyFailedCount);
    if (!text.contains(QLatin1String("%1")))
        text = MessageTable::fallback(Msg::CopyFailedCount);
    // Three failed files put 3 in place of %1; without that marker arg would leave the count out.
    text = text.arg(failed.size());

    // The worker waits here until showBox returns, so the captured texts stay valid and the
    // re-check question comes afterwards.
    onUiThread([&] {
        janela.showBox({.kind = BoxRequest::Kind::Warning,
                        .owner = BoxRequest::Owner::AboveAll,
                        .text = text,
                        .details = failed.join(QLatin1Char('\n'))});
    });
}

} // namespace concordix
