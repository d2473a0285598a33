#pragma once
// The worker of the folder tab's digest files: saving the source folder's digests to a file, or
// checking the destination folder against a digest file. Its run follows a folder
// verification's: the exit entry disabled, the progress dialog, the stop question, then the
// rows, and the warning of a stopped or failed run or the summary. The run itself is the core's
// (DigestRun.h); this class adds only the hand-overs to the user-interface thread.

#include "core/DigestRun.h"
#include "workers/OnScreenPause.h"

#include <QString>
#include <QThread>

#include <memory>

namespace concordix {

class DigestPresenter;
class RunPresenter;
class WindowTray;

struct DigestJob
{
    enum class Kind { Save, Check };
    Kind kind = Kind::Save;
    QString folder;     // Save: the folder digested; Check: the folder checked
    QString digestFile; // Save: the file written; Check: the file read
    bool recursive = true;  // Save
    bool extras = false;    // Check: the files no line names as well
    ReadMode read = ReadMode::FromDevice; // Check
};

class ThreadMD5Digests : public QThread
{
    Q_OBJECT
public:
    ThreadMD5Digests(RunPresenter& janela, DigestPresenter& digests, WindowTray& tray, DigestJob job);
    ~ThreadMD5Digests() override;

    // Starts a worker unless a verification, a copy or another digest run is under way (then it
    // does nothing and returns false). User-interface thread.
    static bool iniciar(RunPresenter& janela, DigestPresenter& digests, WindowTray& tray, DigestJob job);
    static bool runUnderWay();

protected:
    void run() override;

private:
    class Observer;
    void work();
    void save(Observer& observer, const std::shared_ptr<VerifyControl>& control,
              const std::shared_ptr<DigestProgress>& progress);
    void check(Observer& observer, const std::shared_ptr<VerifyControl>& control,
               const std::shared_ptr<DigestProgress>& progress);
    void closeProgress();

    RunPresenter& janela;
    DigestPresenter& digests;
    WindowTray& tray;
    const DigestJob m_job;
};

} // namespace concordix
