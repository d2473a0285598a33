#pragma once
// The worker that digests the file chosen for one side of the single-file tab, behind the wait
// dialog, and writes the digest into that side's label. It also serves the verdict when a side
// has no digest for the file its edit names: it digests the missing sides first and then gives
// the verdict, unless a digest failed.

#include <QList>
#include <QString>
#include <QThread>

namespace concordix {

class SingleFilePage;
class WaitPresenter;
class WindowTray;

// What a single-file digest shows on: the wait dialog, the tray and style, the single-file tab.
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

    // "<message 37> <file name cut to 18 characters>", the wait dialog's title for `path`.
    static QString waitTitle(const QString& path);

protected:
    void run() override;

private:
    void digestAll();

    SingleFileRoles janela;
    QList<Job> m_jobs;
    bool m_verdict;
};

} // namespace concordix
