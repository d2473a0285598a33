#pragma once
// The copy of rejected files: the copy button's handler and the worker it starts. The worker
// writes again, from source to destination, every rejected file whose digests differed, in list
// order, behind the wait dialog; it tells the user which copies failed and why, and then offers a
// re-check of those files (a folder verification in re-check mode).
//
// Each file goes through the fail-safe copy, so a destination is either replaced whole or left as
// it was, also when the application is left in the middle of a file: the copy in hand is then
// abandoned (the old destination stays) and no further file is started.

#include "core/Digest.h"
#include "core/Expected.h"
#include "core/VerifyRun.h"
#include "workers/OnScreenPause.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <utility>
#include <vector>

namespace concordix {

class RunPresenter;
class WindowTray;

using FileCopier = std::function<Expected<void>(const QString& source, const QString& destination,
                                                const Interrupt& interrupt)>;

class ThreadMD5Copia : public QThread
{
    Q_OBJECT
public:
    ThreadMD5Copia(RunPresenter& janela, WindowTray& tray, WindowPauses pauses);
    ~ThreadMD5Copia() override;

    // The copy button. Msg::RejectedListEmpty when the rejected list is empty, Msg::NothingToCopy
    // when none of its rows is of kind Msg::KindDiffers; otherwise Msg::CopyAgainQuestion with OK
    // and Cancel and, on OK only, a copy worker, which copies the window's last run's differing
    // rows beneath that run's folders.
    // Does nothing while a copy is starting or running, or a folder verification is under way.
    // `pauses`: the copy's own, and those of the re-check it offers. User-interface thread.
    static void bt_copiarClick(RunPresenter& janela, WindowTray& tray, WindowPauses pauses);
    // True from the press that starts a copy until its worker has taken its last step.
    static bool copyUnderWay();

    // "<Msg::CopyingFile><file name of `sourcePath` cut to 15 characters>", the wait dialog's title
    // while that file is copied.
    static QString waitTitle(const QString& sourcePath);

    // Replaces the file copier of every later run (an empty one restores the run's own copy,
    // VerifyRun::copyDiffering). For tests that need a file to stay in hand.
    static void setCopier(FileCopier copier);

    // The reason of a failed copy in the language in force (Msg::CopyNoWritePermission to
    // Msg::CopyLocked); the system's own text where no message says it.
    static QString failureReasonText(const Failure& failure);

protected:
    void run() override;

private:
    class Observer;

    void copyRows();
    // The rows of kind Differs through the test copier, as copyDiffering would take them.
    std::vector<std::pair<qint64, Failure>> copyThrough(const VerifyRun& run,
                                                        const FileCopier& copier,
                                                        Observer& observer,
                                                        const Interrupt& leaving);
    // Msg::CopyFailedCount with the count; the details name each file and the reason.
    void reportFailures(const QStringList& failed);

    RunPresenter& janela;
    WindowTray& tray;
    const WindowPauses m_pauses;
    QString arq1;             // source of the file in hand
    bool m_waitOpen = false;  // the wait dialog this run opened is still open
};

} // namespace concordix
