#pragma once
// The wait dialog shown while a single file is digested, rejected files are copied or a language
// is applied, and the routines that open, retitle and close it. All of them run on the
// user-interface thread; workers hand their calls over.

#include "dialogs/UnclosableDialog.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QTimer;

namespace Ui { class FormEspera; }

namespace concordix {

// A 160 x 24 busy strip on a white ground: a short train of blocks that sweeps from left to right.
// Its frames advance on the user-interface thread.
class BusyStrip : public QWidget
{
    Q_OBJECT
public:
    explicit BusyStrip(QWidget* parent = nullptr);
    void start();
    void stop();
    bool isRunning() const;
    int frame() const { return m_frame; }
    QSize sizeHint() const override { return {160, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_frame = 0;
};

// Only espera_fechar removes it (dismiss); the user cannot close it.
class FormEspera : public UnclosableDialog
{
    Q_OBJECT
public:
    explicit FormEspera(QWidget* parent = nullptr);
    ~FormEspera() override;

    void setTitle(const QString& title);
    QString title() const;
    BusyStrip* animation() const;

protected:
    void aboutToDismiss() override;

private:
    std::unique_ptr<Ui::FormEspera> ui;
};

// Disables every visible, enabled top-level window other than `except` (tray and pop-up windows
// left alone) and returns them, so that enableWindows() can undo exactly that.
QList<QPointer<QWidget>> disableOtherWindows(const QWidget* except);
void enableWindows(const QList<QPointer<QWidget>>& windows);

// Opens the wait dialog with `title`, centred on `owner` (the main window, or null), after
// disabling the other windows. Not to be called while one is open.
void espera_abrir(QWidget* owner, const QString& title);
// Sets the title of the open wait dialog.
void espera_titulo(const QString& title);
// Enables again the windows espera_abrir disabled (those that still exist) and destroys the dialog.
void espera_fechar();
// The open wait dialog, or null.
FormEspera* form_espera();

} // namespace concordix
