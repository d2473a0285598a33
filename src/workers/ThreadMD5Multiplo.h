#pragma once
// The worker of a folder verification. Its run is the fixed sequence of the folder tab: the exit
// entry disabled, the progress dialog, the listing, the rows, the stop question, and then the
// warning of a stopped or empty run or the result summary, with the window style restored. The
// run itself is the core's VerifyRun; this class adds only the hand-overs to the
// user-interface thread.
//
// Two modes: normal (a new VerifyRun of the folder tab's request, which the window keeps) and
// re-check (the window's last run reads its differing rows again and keeps the others), chosen
// by whoever starts the run.

#include "core/FolderVerifier.h"
#include "core/VerifyRun.h"

#include <QString>
#include <QThread>

#include <functional>

#include <memory>

namespace concordix {

class ProgressSink;
class RunPresenter;
class VerifyControl;
class WaitPresenter;
class WindowTray;

// The stop question of a paused folder run or digest (Msg::StopQuestion, over the progress dialog):
// OK stops `control`; Cancel resumes it and gives `dialog()` (when open) its buttons back. A
// program that is leaving stops it unasked. True when stopped. From a worker thread.
bool askToStop(WaitPresenter& boxes, VerifyControl& control, const std::function<ProgressSink*()>& dialog);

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
    // The run of the folder tab's request, kept by the window; null when it was refused (the
    // user has been told why).
    std::shared_ptr<VerifyRun> prepareRun();

    RunPresenter& janela;
    WindowTray& tray;
    const FolderRun m_how;
    qint64 a = 0;     // index of the file in hand
    qint64 total = 0; // files to compare, fixed once listed
};

} // namespace concordix
