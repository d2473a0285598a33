#pragma once
// What the workers and the dialogs of a run need of the main window, split by role: presenting a
// run (wait dialog, message boxes, progress, summary, tray menu), the tray and window style, the
// single-file page, and the language. The window implements all of them; each worker and dialog
// is handed only the roles it uses. Nobody here sees a control or a widget, so renaming a control
// fails to build in the window instead of silently skipping a step of a run.
//
// Everything here is called on the user-interface thread; workers hand their calls over.

#include "core/FileIdentity.h"
#include "core/FolderVerifier.h"
#include "core/MessageTable.h"
#include "core/VerifyRun.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace concordix {

class IniBatch;
class ListaArquivos;

// The folders and options of the folder tab, as a run starts from them.
struct FolderRequest
{
    QString sourceFolder;
    QString destinationFolder;
    bool recursive = false;
    bool listExtra = false; // also list the files only at the destination
    bool readFromDevice = true; // the copy read from the device, not through the page cache
};

// The stages of a folder verification that change the tray menu. Started: the exit entry is
// disabled. StopAsked: the about and restore/minimise entries are disabled while the stop
// question waits. StopDeclined: those two come back. Ended: all three come back (about only
// while the about box is closed).
enum class RunMenus { Started, StopAsked, StopDeclined, Ended };

// How far a folder verification has got, as the progress dialog's refresh reads it (from the
// run's VerifyProgress). Work is in the units of VerifyProgress: bytes on both sides plus a little
// per file; `done` never exceeds `total`.
struct WorkFigures
{
    std::uint64_t done = 0;
    std::uint64_t total = 0;      // known so far: grows while the files are listed
    bool totalFinal = false;      // the listing has ended
    std::uint64_t bytesRead = 0;  // read by the digests, both sides (the throughput's measure)
    std::uint64_t bytesDone = 0;  // bytes of `done`: read, or settled without reading
    std::uint64_t bytesTotal = 0; // bytes of `total`: twice the sizes of the files listed
    qint64 filesDone = 0;         // files finished (judged, in list order)
    qint64 filesTotal = 0;        // files listed so far
};

// The progress dialog of a folder verification as the worker feeds it; FormMultiplos implements
// it.
class ProgressSink
{
public:
    // The counter "index + 1 / total" and the file line: the file in hand, which is the oldest
    // one still being compared.
    virtual void mostrar_progresso(qint64 index, qint64 total, const QString& path) = 0;
    // The bar, the bytes, the throughput and the time left. Called on every refresh; the bar
    // never goes back, whatever the figures do.
    virtual void showWork(const WorkFigures& figures) = 0;
    virtual void setPhase(const QString& text) = 0;
    virtual void setBarToEnd() = 0;
    // The user declined the stop: the buttons and the file line come back.
    virtual void stopDeclined() = 0;
    // Called about 30 times a second while the dialog is open (empty: no calls).
    virtual void setRefresh(std::function<void()> refresh) = 0;
protected:
    ~ProgressSink() = default;
};

// A message box a worker shows through the window's one box helper (dialogs/Ask.h).
struct BoxRequest
{
    enum class Kind { Question, Information, Warning, Critical };
    // MainWindow: placed over the main window. Progress: over the progress dialog (the main
    // window when none is open). AboveAll: no owner, above every window, also while the main
    // window is hidden or disabled.
    enum class Owner { MainWindow, Progress, AboveAll };
    // The values of the matching standard buttons of Qt (and of Ask::Button).
    enum Button : int { NoButton = 0x0, Ok = 0x400, Yes = 0x4000, No = 0x10000, Cancel = 0x400000 };

    Kind kind = Kind::Information;
    Owner owner = Owner::MainWindow;
    QString text;
    int buttons = Ok;       // Button values, or-ed
    QString objectName{};   // lets tests tell a box apart
    QString details{};      // behind the box's "Show Details..." button
};

// The wait dialog and the message boxes: what every worker shows.
class WaitPresenter
{
public:
    // One wait dialog at a time; it disables the other windows while open.
    virtual void openWait(const QString& title) = 0;
    virtual void setWaitTitle(const QString& title) = 0;
    virtual void closeWait() = 0;
    // Shows the box modally; the button pressed, or NoButton when it was closed some other way.
    virtual BoxRequest::Button showBox(const BoxRequest& box) = 0;
    // Our error report for an error a run could not get past.
    virtual void reportError(const QString& text) = 0;

protected:
    ~WaitPresenter() = default;
};

// Presenting a folder verification and the copy of its rejected rows.
class RunPresenter : public WaitPresenter
{
public:
    // Folder tab: what the user chose, the rejected-files list (null before the window has one)
    // and the tray menu's entries during a run. The window's stop state (`parar`) follows the
    // stages: set at StopAsked, cleared at Started and StopDeclined.
    virtual FolderRequest folderRequest() const = 0;
    virtual ListaArquivos* rejectedList() = 0;
    virtual void setRunMenus(RunMenus stage) = 0;

    // The progress dialog of a folder verification; `control` receives its stop button.
    // progress() is the open dialog, or null.
    virtual void openProgress(std::shared_ptr<VerifyControl> control) = 0;
    virtual ProgressSink* progress() = 0;
    virtual void closeProgress() = 0;
    // The result summary of a finished run (and its balloon when the window is hidden); green
    // only for Verdict::AllEqual. The rejected list keeps it, to be shown again.
    virtual void showSummary(const VerifyReport& report) = 0;

    // The window's last folder run: a copy writes beneath the folders it compared and a re-check
    // reads its rows again, whatever the edits say by then. Null before the first run.
    virtual std::shared_ptr<VerifyRun> lastRun() const = 0;
    virtual void keepRun(std::shared_ptr<VerifyRun> run) = 0;

    // The copy has written the differing rows again: a folder verification the window starts from
    // now on is a re-check of them (`teste_md5`), until the user starts a full one.
    virtual void rowsCopied() = 0;

protected:
    ~RunPresenter() = default;
};

// The tray icon and the window's style. setTrayBusy: the animation and Msg::VerifyingFiles as hint;
// setTrayAtRest: the resting picture with the application's title as hint.
class WindowTray
{
public:
    virtual void leaveStayOnTop() = 0;
    virtual void applyStayOnTop() = 0; // on top exactly when the option is checked
    virtual void minimizeApp() = 0;
    virtual void restoreApp() = 0;
    virtual void setTrayBusy() = 0;
    virtual void setTrayAtRest() = 0;

protected:
    ~WindowTray() = default;
};

// The single-file tab. `side` is 1 (source) or 2 (destination).
class SingleFilePage
{
public:
    virtual void putPathInEdit(int side, const QString& path) = 0;
    // `identity`: the file as it was looked at before it was read; the digest holds while the
    // file keeps it.
    virtual void showDigest(int side, const QString& path, const QString& digest,
                            const std::optional<FileIdentity>& identity) = 0;
    // The file that could not be digested and the system's reason.
    virtual void reportDigestFailure(int side, const QString& path, const QString& reason) = 0;
    virtual void giveVerdict() = 0;
    // The progress dialog of the digests: bytes, throughput and time left, and a stop button that
    // pauses `control` while the worker asks whether to stop. Unlike a folder run's, closing the
    // window does not wait for it. Null when it could not be shown.
    virtual ProgressSink* openDigestProgress(std::shared_ptr<VerifyControl> control) = 0;
    virtual void closeDigestProgress() = 0;

protected:
    ~SingleFilePage() = default;
};

// The language switch: applies a table built off the user-interface thread to the window's
// captions; the name of the language chosen in the language box; the settings of this run.
class LanguageHost
{
public:
    // `locale`: the language's own, for the numbers and sizes the dialogs show.
    virtual void applyLanguage(MessageList table, const QLocale& locale) = 0;
    virtual QString chosenLanguageName() const = 0;
    virtual IniBatch& settings() = 0;
    virtual void saveSettings() = 0;

protected:
    ~LanguageHost() = default;
};

} // namespace concordix
