#pragma once
// The progress dialog of a folder verification: phase, the file in hand, a counter such as
// 3 / 120, a bar of the bytes read of those listed so far, the bytes, the throughput and the time
// left, the elapsed time and an animation, with a button that hides the application in the
// notification area and one that asks the run to stop (Escape too). It cannot be closed by the
// user; only fechar_progresso removes it. A single-file digest shows its bytes on it as well.
//
// Everything here runs on the user-interface thread; the worker hands its calls over.

#include "core/FolderVerifier.h"
#include "dialogs/UnclosableDialog.h"
#include "workers/WindowRoles.h"

#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace Ui { class FormMultiplos; }

namespace concordix {

// A 50 x 50 ring of spokes whose bright end turns while work runs.
class ProgressAnimation : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressAnimation(QWidget* parent = nullptr);
    void start();
    void stop();
    bool isRunning() const;
    QSize sizeHint() const override { return {50, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_frame = 0;
};

// Turns a run's work figures into what the progress dialog shows: the bar's position, which never
// goes back (the total grows while files are listed), and the throughput and time left, once they
// mean something: after kSettleMs of the run (or of a resume), averaged over the last kWindowMs,
// the time left only once the listing has ended, and each only once steady (its last
// kSteadySamples estimates agree within kSteadyShare). The time left is the larger of the
// estimate by work (bytes and a little per file) and, when the files are small, the one by files
// finished: many tiny files cost their opening more than their bytes. Plain arithmetic on the
// times it is given.
class ProgressMeter
{
public:
    static constexpr int kBarSteps = 10000; // QProgressBar counts in int; work is scaled to this
    static constexpr qint64 kSettleMs = 2000;
    static constexpr qint64 kWindowMs = 5000;
    static constexpr qint64 kSampleMs = 200;
    static constexpr int kSteadySamples = 4;
    static constexpr double kSteadyShare = 0.2;
    // Files whose mean size is below this are counted by files as well as by bytes.
    static constexpr std::uint64_t kSmallFileBytes = std::uint64_t(1) << 20;

    // Forgets the rates (not the bar): a run that starts, or resumes after a pause.
    void restart(qint64 nowMs);
    // Takes the figures at `nowMs`; returns the bar's position, 0 .. kBarSteps.
    int update(qint64 nowMs, const WorkFigures& figures);

    // Bytes read a second lately; negative while not known or not steady.
    double bytesPerSecond() const { return m_bytesRate; }
    // Files finished a second lately, when the files are small; else negative.
    double filesPerSecond() const { return m_filesRate; }
    // Whole seconds left, rounded up; negative while not known or not steady.
    qint64 secondsLeft() const { return m_secondsLeft; }
    int barPosition() const { return m_bar; }

private:
    struct Sample
    {
        qint64 ms;
        std::uint64_t bytesRead;
        std::uint64_t done;
        qint64 filesDone;
    };
    // True when the last kSteadySamples values agree within kSteadyShare of the newest.
    static bool steady(const std::deque<double>& values);

    std::deque<Sample> m_samples;
    std::deque<double> m_rates; // raw throughput, one per sample taken
    std::deque<double> m_ends;  // raw predicted end (ms), one per sample taken
    bool m_rateSteady = false;  // once steady, shown until the reading stalls
    bool m_leftSteady = false;
    qint64 m_startMs = 0;
    int m_bar = 0;
    double m_bytesRate = -1;
    double m_filesRate = -1;
    qint64 m_secondsLeft = -1;
};

// A byte count as the dialog shows it: Qt's data size in IEC units with one decimal, in the
// number format of `locale` ("512 bytes", "1.5 KiB", "8,0 GiB").
QString formatBytes(double bytes, const QLocale& locale);
// The locale of the language in force, which the dialog's sizes use; the C locale until a
// language names one. User-interface thread.
void setSizeLocale(const QLocale& locale);
QLocale sizeLocale();

// Only fechar_progresso removes it (dismiss); the user cannot close it.
class FormMultiplos : public UnclosableDialog, public ProgressSink
{
    Q_OBJECT
public:
    // `control` receives the stop button's request: a pause, so that digests halt while the
    // worker asks the user whether to stop.
    FormMultiplos(RunPresenter& janela, WindowTray& tray, std::shared_ptr<VerifyControl> control,
                  QWidget* parent = nullptr);
    ~FormMultiplos() override;

    // The file line with the file-name part of `path`, and the counter "index + 1 / total" until
    // the figures count files finished. While a stop request waits for its answer the file line
    // keeps Msg::Stopping.
    void mostrar_progresso(qint64 index, qint64 total, const QString& path) override;
    // The bar by work done of work listed so far; the counter of files finished out of those
    // listed (once the listing has ended); the bytes (Msg::BytesRead), the throughput (Msg::Rate,
    // or Msg::RateAndFiles when files are small) and the time left (Msg::TimeLeft), whose texts
    // change at most twice a second and stay empty while not known, not steady, or while a stop
    // request waits.
    void showWork(const WorkFigures& figures) override;
    // The phase label (title_processado).
    void setPhase(const QString& text) override;
    // Comparing has ended: the bar at its maximum.
    void setBarToEnd() override;

    // The user declined the stop: both buttons and the tray-menu items come back, and the file
    // line names the file in hand again.
    void stopDeclined() override;
    bool stopPending() const { return m_stopPending; }

    // Called about 30 times a second while the dialog is open; the worker's progress feed.
    void setRefresh(std::function<void()> refresh) override;

    void conta_tempoTimer();
    void bt_pararClick();
    void bt_minimizeClick();

    ProgressAnimation* animation() const;
    QTimer* conta_tempo() const { return m_contaTempo; }
    // The seconds shown as elapsed: one more at every tick of conta_tempo.
    int tempo() const { return m_tempo; }

protected:
    void aboutToDismiss() override;
    // Escape is the stop button, while that button can be pressed.
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend void abrir_progresso(RunPresenter&, WindowTray&, QWidget*,
                                std::shared_ptr<VerifyControl>);
    friend void fechar_progresso();
    void showFileLine();
    void showFigures(bool estimates);
    void showText(QLabel* label, const QString& text);

    std::unique_ptr<Ui::FormMultiplos> ui;
    RunPresenter& janela;
    WindowTray& m_tray;
    std::shared_ptr<VerifyControl> m_control;
    int m_tempo = 0;
    QTimer* m_contaTempo;
    QTimer* m_refreshTimer;
    std::function<void()> m_refresh;
    QString m_fileName; // file-name part of the file in hand, as shown
    QElapsedTimer m_clock;
    ProgressMeter m_meter;
    WorkFigures m_figures; // as last shown
    qint64 m_textsShownMs = -1; // when the texts of showWork last changed
    bool m_stopPending = false;
};

// Creates and shows the progress dialog (modeless), centred on `owner` (the main window), after
// disabling every other window of the application; starts the tray animation and the
// elapsed-time timer.
void abrir_progresso(RunPresenter& janela, WindowTray& tray, QWidget* owner,
                     std::shared_ptr<VerifyControl> control);
// Stops the animation, enables the windows abrir_progresso disabled (those that still exist),
// destroys the dialog and puts the tray icon back to rest.
void fechar_progresso();
// The open progress dialog, or null.
FormMultiplos* form_multiplos();

} // namespace concordix
