#pragma once
// The result summary of a folder verification: the five counts, the status in its colour, and
// the OK button; below the counts the files only at the destination and the sub-folders left
// out when there are such lines, and below the status how the copy was read. Shown modally by
// mostrar_resultado; it exists only while that runs.

#include "core/FolderVerifier.h"
#include "core/VerifyRun.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ui { class FormFinal; }

namespace concordix {

struct OutcomeStatus;

class FormFinal : public QDialog
{
    Q_OBJECT
public:
    explicit FormFinal(QWidget* parent = nullptr);
    ~FormFinal() override;

    // Steps 2 to 4 of the summary: counts as plain decimal numbers, the status text in its
    // colour (outcomeStatus), how the copy was read, and the captions of the current language.
    void showResult(const VerifyReport& report);
    // The same with a status of the caller's (a digest run judges by its own words).
    void showResult(const VerifyReport& report, const OutcomeStatus& status);
    // One more line of counts under the last one (a digest run's own figures): "m" + `name` and
    // "r" + `name` are its labels' object names.
    void addCount(const QString& name, const QString& caption, qint64 count)
    {
        addCountLine(QLatin1Char('m') + name, QLatin1Char('r') + name, caption, count);
    }

private:
    // A line under the counts above the total ("m07"/"r07": files only at the destination, shown
    // only for a run that listed them; "m08"/"r08": sub-folders left out, only when some were).
    // The total, the status, the reading line and the button move down by one line, and the
    // dialog grows by as much.
    void addCountLine(const QString& labelName, const QString& valueName, const QString& caption,
                      qint64 count);
    // How the copy was read ("m09"/"r09"), under the status, wrapped over as many lines as it
    // needs; the button moves down by as much.
    void addReadLine(const QString& caption, const QString& text);

    std::unique_ptr<Ui::FormFinal> ui;
    QWidget* m_lastCount = nullptr; // the count line added last (its label)
    QWidget* m_readLine[2] = {nullptr, nullptr};
    int m_height = 0;
};

// Status of a finished run by its verdict: Msg::AllApproved in green only when every file was
// approved and no row remains (a re-check keeps the rows it did not read again);
// Msg::ApprovedSubfoldersLeftOut in amber when so for the files looked at but sub-folders were
// left out; else Msg::SomeRejected in red.
struct OutcomeStatus
{
    QString text;
    QColor colour;
};
OutcomeStatus outcomeStatus(Verdict verdict);

// How the copy was read, in the language in force: Msg::AllReadFromDevice alone when every file
// of the copy came from the device; else Msg::SomeNotReadFromDevice (how many were not, of how
// many) and a line per way of reading and file system (Msg::ReadFromMemory, Msg::ReadCached...).
// Empty when no file of the copy was read.
QString copyReadText(const ReadSummary& summary);

// Shows the summary of `report` modally, centred on `owner` (the main window), after asking
// `balloon` for the tray balloon (title Msg::SummaryTitle, the status as its text; none when
// empty).
// Returns when the user has closed it.
using BalloonFn = std::function<void(const QString& title, const QString& text)>;
void mostrar_resultado(QWidget* owner, const VerifyReport& report, const BalloonFn& balloon);
// The summary of a digest run: its counts, its status, and lines of its own under the counts
// (caption without its colon, count).
void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon, const std::vector<std::pair<QString, qint64>>& more);

} // namespace concordix
