#pragma once
// The progress dialog of a folder verification: phase, the file in hand, a counter such as
// 3 / 120, a bar of files finished, the elapsed time and an animation, with a button that hides
// the application in the notification area and one that asks the run to stop. It cannot be closed
// by the user; only fechar_progresso removes it.
//
// Everything here runs on the user-interface thread; the worker hands its calls over.

#include "core/FolderVerifier.h"
#include "dialogs/UnclosableDialog.h"
#include "workers/RunHost.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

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

// Only fechar_progresso removes it (dismiss); the user cannot close it.
class FormMultiplos : public UnclosableDialog, public ProgressSink
{
    Q_OBJECT
public:
    // `control` receives the stop button's request: a pause, so that digests halt while the
    // worker asks the user whether to stop.
    FormMultiplos(RunHost& janela, std::shared_ptr<VerifyControl> control,
                  QWidget* parent = nullptr);
    ~FormMultiplos() override;

    // The counter "index + 1 / total", the file line with the file-name part of `path`, and the
    // bar at `index` (files finished). While a stop request waits for its answer the file line
    // keeps message 64.
    void mostrar_progresso(qint64 index, qint64 total, const QString& path) override;
    // Listing has ended: the bar's maximum.
    void setTotal(qint64 total) override;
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
    QWidget* asWidget() override { return this; }

    void conta_tempoTimer();
    void bt_pararClick();
    void bt_minimizeClick();

    ProgressAnimation* animation() const;
    QTimer* conta_tempo() const { return m_contaTempo; }

protected:
    void aboutToDismiss() override;

private:
    friend void abrir_progresso(RunHost&, std::shared_ptr<VerifyControl>);
    friend void fechar_progresso();
    void showFileLine();

    std::unique_ptr<Ui::FormMultiplos> ui;
    RunHost& janela;
    std::shared_ptr<VerifyControl> m_control;
    QTimer* m_contaTempo;
    QTimer* m_refreshTimer;
    std::function<void()> m_refresh;
    QString m_fileName; // file-name part of the file in hand, as shown
    bool m_stopPending = false;
};

// Creates and shows the progress dialog (modeless) after disabling every other window of the
// application; starts the tray animation and the elapsed-time timer.
void abrir_progresso(RunHost& janela, std::shared_ptr<VerifyControl> control);
// Stops the animation, enables the windows abrir_progresso disabled (those that still exist),
// destroys the dialog and puts the tray icon back to rest.
void fechar_progresso();
// The open progress dialog, or null.
FormMultiplos* form_multiplos();

} // namespace concordix
