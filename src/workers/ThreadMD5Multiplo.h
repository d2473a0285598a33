#pragma once
// The worker of a folder verification. Its run is the fixed sequence of the folder tab: the exit
// entry disabled, the progress dialog, the listing, the rows, the stop question, and then the
// warning of a stopped or empty run or the result summary, with the window style restored. The
// comparison itself is the core's FolderVerifier; this class adds only the hand-overs to the
// user-interface thread.
//
// Two modes: normal (every file under the source folder) and re-check (only the files of the
// rejected rows whose digests differed), chosen by whoever starts the run.

#include "core/FolderVerifier.h"
#include "core/VerifyRun.h"

#include <QString>
#include <QThread>

#include <memory>

namespace concordix {

class RunPresenter;
class WindowTray;

enum class FolderRunMode { Full, Recheck };

// How a folder verification runs: its mode and the pauses it keeps on screen.
struct FolderRun
{
    FolderRunMode mode = FolderRunMode::Full;
    RunPauses pauses;
};

class ThreadMD5Multiplo : public QThread
{
    Q_OBJECT
public:
    ThreadMD5Multiplo(RunPresenter& janela, WindowTray& tray, FolderRun how);
    ~ThreadMD5Multiplo() override;

    // iniciar_verificacao_multipla: starts a worker, unless a run is already under way, in which
    // case it does nothing and returns false. Callable from any thread.
    static bool iniciar(RunPresenter& janela, WindowTray& tray, FolderRun how);
    // True from iniciar() until the run's last step has been handed over.
    static bool runUnderWay();

    // Sets the digest hooks of every later run (empty ones restore the default). For
    // measurements and tests that need to pace a run.
    static void setDigestHooks(DigestHooks hooks);

protected:
    void run() override;

private:
    class Observer;
    struct Feed;

    void verify();

    RunPresenter& janela;
    WindowTray& tray;
    const FolderRun m_how;
    qint64 a = 0;     // index of the file in hand
    qint64 total = 0; // files to compare, fixed once listed
};

} // namespace concordix
