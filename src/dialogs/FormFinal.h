#pragma once
// The result summary of a folder verification: the five counts, the status in its colour, and
// the OK button. Shown modally by mostrar_resultado; it exists only while that runs.

#include "core/FolderVerifier.h"

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ui { class FormFinal; }

namespace concordix {

class FormFinal : public QDialog
{
    Q_OBJECT
public:
    explicit FormFinal(QWidget* parent = nullptr);
    ~FormFinal() override;

    // Steps 2 to 4 of the summary: counts as plain decimal numbers, the status text in its
    // colour, and the captions of the current language.
    void showResult(const VerifyCounts& md5, const QString& status, const QColor& colour);
    // One more line of counts under the last one (a digest run's own figures): "m" + `name` and
    // "r" + `name` are its labels' object names. The status and the button move down.
    void addCountLine(const QString& name, qint64 count, const QString& caption);

private:
    // The line of files only at the destination ("m07", "r07"), shown only for a run that
    // listed them.
    void addExtraLine(qint64 count, const QString& caption);

    std::unique_ptr<Ui::FormFinal> ui;
};

// Status of a finished run by its verdict: message 50 in green only when every file was approved
// and no row remains (a re-check keeps the rows it did not read again), else message 49 in red.
struct OutcomeStatus
{
    QString text;
    QColor colour;
};
OutcomeStatus outcomeStatus(bool allApproved);

// Shows the summary modally, centred on `owner` (the main window), after asking `balloon` for the tray
// balloon (title message 51, the status as its text). Returns when the user has closed it.
using BalloonFn = std::function<void(const QString& title, const QString& text)>;
void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon);
// The same with lines of its own under the counts (caption without its colon, count).
void mostrar_resultado(QWidget* owner, const VerifyCounts& md5, const OutcomeStatus& status,
                       const BalloonFn& balloon, const std::vector<std::pair<QString, qint64>>& more);

} // namespace concordix
