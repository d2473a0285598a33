#include "workers/ThreadMD5Unico.h"

#include "core/Digest.h"
#include "core/FileIdentity.h"
#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/OnUiThread.h"
#include "workers/ThreadMD5Multiplo.h"
#include "workers/WindowRoles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace concordix {

ThreadMD5Unico::ThreadMD5Unico(SingleFileRoles w, Job job)
    : janela(w)
    , m_jobs{std::move(job)}
    , m_verdict(false)
{
    setObjectName(QStringLiteral("ThreadMD5Unico"));
}

ThreadMD5Unico::ThreadMD5Unico(SingleFileRoles w, QList<Job> missingSides)
    : janela(w)
    , m_jobs(std::move(missingSides))
    , m_verdict(true)
{
    setObjectName(QStringLiteral("ThreadMD5Unico"));
}

QString ThreadMD5Unico::waitTitle(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return lerid(Msg::DigestingFile) + QLatin1Char(' ') + texto_reticencias(displayPath(name), 18);
}

void ThreadMD5Unico::run()
{
    try {
        digestAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Concordix: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Concordix: unexpected error in ThreadMD5Unico\n");
    }
}

WorkFigures ThreadMD5Unico::figures(std::uint64_t done, std::uint64_t total, qint64 filesDone,
                                    qint64 files)
{
    WorkFigures f;
    f.filesDone = filesDone;
    f.filesTotal = files;
    f.total = std::max<std::uint64_t>(total, 1);
    f.done = std::min(done, f.total);
    f.totalFinal = true;
    f.bytesRead = done;
    f.bytesDone = std::min(done, total);
    f.bytesTotal = total;
    return f;
}

bool ThreadMD5Unico::interrupted(VerifyControl& control)
{
    if (uiHandOverClosed() || control.isStopRequested())
        return true;
    if (!control.isPaused())
        return false;
    return askToStop(janela.wait, control, [this] { return m_form; });
}

void ThreadMD5Unico::digestAll()
{
    if (m_jobs.isEmpty())
        return;

    // The sizes as they are now: the bar and the time left span every file of this worker.
    std::vector<std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (const Job& job : m_jobs) {
        const std::optional<FileIdentity> id = fileIdentity(job.path);
        sizes.push_back(id && id->size > 0 ? std::uint64_t(id->size) : 0);
        total += sizes.back();
    }
    // Bytes of the files finished, and blocks begun in the file in hand: the interrupt runs once
    // before each block is read, so the blocks before the last call are digested.
    auto finished = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto blocks = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto inHand = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto filesDone = std::make_shared<std::atomic<qint64>>(0);
    const auto control = std::make_shared<VerifyControl>();

    if (!onUiThread([&] {
            janela.tray.leaveStayOnTop();
            m_form = janela.page.openDigestProgress(control);
            if (ProgressSink* form = m_form) {
                // Only the dialog's own timer calls this, so `form` is alive whenever it runs.
                const qint64 files = m_jobs.size();
                form->setRefresh([form, finished, filesDone, blocks, inHand, total, files] {
                    const std::uint64_t read = blocks->load() > 0 ? (blocks->load() - 1) * kBlockBytes : 0;
                    form->showWork(figures(finished->load() + std::min(read, inHand->load()), total,
                                           filesDone->load(), files));
                });
            }
        }))
        return;

    bool allDigested = true;
    for (int i = 0; i < m_jobs.size(); ++i) {
        const Job& job = m_jobs.at(i);
        blocks->store(0);
        inHand->store(sizes[std::size_t(i)]);
        if (!onUiThread([&] {
                if (!m_verdict)
                    janela.page.putPathInEdit(job.side, job.path);
                if (ProgressSink* form = m_form) {
                    form->setPhase(waitTitle(job.path));
                    form->mostrar_progresso(i, m_jobs.size(), job.path);
                }
            }))
            return;

        // Looked at before the read: a change during or after it makes the digest stale.
        const std::optional<FileIdentity> identity = fileIdentity(job.path);
        const Interrupt interrupt = [&] {
            blocks->fetch_add(1);
            return interrupted(*control);
        };
        const Expected<QString> digest = job.side == 2
            ? md5_arquivo(job.path, ReadMode::FromDevice, interrupt)
            : md5_arquivo(job.path, interrupt);
        if (uiHandOverClosed())
            return; // leaving: nothing more is shown
        finished->fetch_add(sizes[std::size_t(i)]);
        blocks->store(0);
        if (digest)
            filesDone->fetch_add(1);

        if (digest) {
            onUiThread([&] { janela.page.showDigest(job.side, job.path, *digest, identity); });
        } else if (control->isStopRequested()) {
            allDigested = false; // the user's stop: no box
            break;
        } else {
            // The progress dialog stays open behind the box; the worker goes on once it is closed.
            const Failure failure = digest.failure();
            onUiThread([&] { janela.page.reportDigestFailure(job.side, job.path, failure.reason); });
            allDigested = false;
            break;
        }
    }

    onUiThread([&] {
        if (ProgressSink* form = m_form) {
            form->setRefresh({});
            m_form = nullptr;
        }
        janela.page.closeDigestProgress();
    });
    onUiThread([&] { janela.tray.applyStayOnTop(); });

    if (m_verdict && allDigested)
        onUiThread([&] { janela.page.giveVerdict(); });
}

} // namespace concordix
