#pragma once
// The worker that digests the file chosen for one side of the single-file tab, behind a progress
// dialog with its bytes, throughput, time left and a stop button, and writes the digest into that
// side's label. It also serves the verdict when a side has no digest for the file its edit names:
// it digests the missing sides first and then gives the verdict, unless a digest failed or the
// user stopped. Once the application is leaving, the file in hand is abandoned at its next block.

#include "workers/WindowRoles.h"

#include <QList>
#include <QString>
#include <QThread>

namespace concordix {

// What a single-file digest shows on: the message boxes, the tray and style, the single-file tab
// (with its progress dialog).
struct SingleFileRoles
{
    WaitPresenter& wait;
    WindowTray& tray;
    SingleFilePage& page;
};

class ThreadMD5Unico : public QThread
{
    Q_OBJECT
public:
    struct Job
    {
        int side = 1; // 1 source, 2 destination
        QString path;
    };

    // One digest: the file and side are fixed here on the user-interface thread (from the
    // window's `arquivo` and `md5tipo`), so a later choice cannot change them under the worker.
    ThreadMD5Unico(SingleFileRoles janela, Job job);
    // The missing digests of a verdict, in order; the verdict follows when every one succeeded.
    ThreadMD5Unico(SingleFileRoles janela, QList<Job> missingSides);

    // "<Msg::DigestingFile> <file name cut to 18 characters>", the progress dialog's phase for
    // `path`.
    static QString waitTitle(const QString& path);

    // The progress dialog's figures when `done` of `total` bytes have been digested, and
    // `filesDone` of `files` files.
    static WorkFigures figures(std::uint64_t done, std::uint64_t total, qint64 filesDone, qint64 files);

protected:
    void run() override;

private:
    void digestAll();
    // Called between blocks: false to go on. A stop press pauses `control`; the user is then asked.
    bool interrupted(VerifyControl& control);

    SingleFileRoles janela;
    QList<Job> m_jobs;
    bool m_verdict;
    ProgressSink* m_form = nullptr; // the open progress dialog (user-interface thread only)
};

} // namespace concordix
