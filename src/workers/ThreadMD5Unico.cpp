#include "workers/ThreadMD5Unico.h"

#include "core/Digest.h"
#include "core/FileIdentity.h"
#include "core/Funcoes.h"
#include "core/MessageTable.h"
#include "core/PathCodec.h"
#include "workers/OnUiThread.h"
#include "workers/WindowRoles.h"

#include <cstdio>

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
    return lerid(37) + QLatin1Char(' ') + texto_reticencias(displayPath(name), 18);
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

void ThreadMD5Unico::digestAll()
{
    if (m_jobs.isEmpty())
        return;

    onUiThread([&] {
        janela.tray.leaveStayOnTop();
        janela.wait.openWait(waitTitle(m_jobs.first().path));
        janela.tray.setTrayBusy();
    });

    bool allDigested = true;
    for (int i = 0; i < m_jobs.size(); ++i) {
        const Job& job = m_jobs.at(i);
        if (i > 0)
            onUiThread([&] { janela.wait.setWaitTitle(waitTitle(job.path)); });
        if (!m_verdict)
            onUiThread([&] { janela.page.putPathInEdit(job.side, job.path); });

        // Looked at before the read: a change during or after it makes the digest stale.
        const std::optional<FileIdentity> identity = fileIdentity(job.path);
        const Expected<QString> digest = job.side == 2 ? md5_arquivo(job.path, ReadMode::FromDevice)
                                                       : md5_arquivo(job.path);

        if (digest) {
            onUiThread([&] { janela.page.showDigest(job.side, job.path, *digest, identity); });
        } else {
            // The wait dialog stays open behind the box; the worker goes on once it is closed.
            onUiThread([&] { janela.page.reportDigestFailure(job.side); });
            allDigested = false;
            break;
        }
    }

    onUiThread([&] {
        janela.wait.closeWait();
        janela.tray.setTrayAtRest();
    });
    onUiThread([&] { janela.tray.applyStayOnTop(); });

    if (m_verdict && allDigested)
        onUiThread([&] { janela.page.giveVerdict(); });
}

} // namespace concordix
