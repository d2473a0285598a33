#pragma once
// What the workers and the dialogs of a run need of the main window, and nothing more. The
// window implements RunHost; workers and dialogs never see its controls, so renaming a control
// fails to build here instead of silently skipping a step of a run. The dialogs a worker opens
// are reached through the host as well, since workers sit below the dialogs.
//
// Everything here is called on the user-interface thread (workers hand their calls over), except
// the three run flags, which are atomic and may be read or written from any thread.

#include "core/FileIdentity.h"
#include "core/FolderVerifier.h"
#include "core/MessageTable.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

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
    // The dialog itself, parent of the stop question.
    virtual QWidget* asWidget() = 0;

protected:
    ~ProgressSink() = default;
};

class RunHost
{
public:
    // The main window: parent of the message boxes a run shows.
    virtual QWidget* hostWindow() = 0;

    // Run state. parar: the user asked a folder verification to stop. tempo: the seconds the
    // progress dialog shows. teste_md5: the next folder verification is a re-check.
    virtual std::atomic<bool>& stopFlag() = 0;
    virtual std::atomic<int>& elapsedSeconds() = 0;
    virtual std::atomic<bool>& recheckFlag() = 0;

    // Folder tab: what the user chose, the rejected-files list (null before the window has one)
    // and the tray menu's entries during a run.
    virtual FolderRequest folderRequest() const = 0;
    virtual ListaArquivos* rejectedList() = 0;
    virtual void setRunMenus(RunMenus stage) = 0;

    // Window style and tray icon. setTrayBusy: the animation and message 38 as hint;
    // setTrayAtRest: the resting picture with the application's title as hint.
    virtual void leaveStayOnTop() = 0;
    virtual void applyStayOnTop() = 0; // on top exactly when the option is checked
    virtual void minimizeApp() = 0;
    virtual void restoreApp() = 0;
    virtual void setTrayBusy() = 0;
    virtual void setTrayAtRest() = 0;

    // The wait dialog (one at a time; it disables the other windows while open).
    virtual void openWait(const QString& title) = 0;
    virtual void setWaitTitle(const QString& title) = 0;
    virtual void closeWait() = 0;

    // The progress dialog of a folder verification; `control` receives its stop button.
    // progress() is the open dialog, or null.
    virtual void openProgress(std::shared_ptr<VerifyControl> control) = 0;
    virtual ProgressSink* progress() = 0;
    virtual void closeProgress() = 0;
    // The result summary of a finished run (and its balloon when the window is hidden).
    virtual void showSummary(const VerifyCounts& counts, bool listHasRows) = 0;

    // Single-file tab. `side` is 1 (source) or 2 (destination).
    virtual void putPathInEdit(int side, const QString& path) = 0;
    // `identity`: the file as it was looked at before it was read; the digest holds while the
    // file keeps it.
    virtual void showDigest(int side, const QString& path, const QString& digest,
                            const std::optional<FileIdentity>& identity) = 0;
    virtual void reportDigestFailure(int side) = 0;
    virtual void giveVerdict() = 0;

    // Language switch: applies a table built off the user-interface thread to the window's
    // captions; the name of the language chosen in the language box; the settings of this run.
    virtual void applyLanguage(MessageList table) = 0;
    virtual QString chosenLanguageName() const = 0;
    virtual IniBatch& settings() = 0;
    virtual void saveSettings() = 0;

protected:
    ~RunHost() = default;
};

} // namespace concordix
