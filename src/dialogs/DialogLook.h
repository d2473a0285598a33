#pragma once
// The look and placement the program's dialogs share: a title bar with a close box and nothing to
// resize, a client area of the designed size, a white ground, and a place over the main window.

#include <QPalette>
#include <QWidget>

namespace concordix {

inline constexpr Qt::WindowFlags kFixedDialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint
    | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

inline void fixWhiteClientArea(QWidget* dialog, int width, int height)
{
    dialog->setFixedSize(width, height);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(pal);
    dialog->setAutoFillBackground(true);
}

// Moves a top-level dialog to the centre of its owner, the main window (of the screen when there
// is none, or it is hidden or minimised), and makes the owner its transient parent, so the window
// manager keeps it in front. Call it before showing the dialog, once its size is set.
void centreOnMainWindow(QWidget* dialog, QWidget* owner);

// Makes every dialog and message box of the application that comes up while the main window is
// shown transient for it, unless it already stands over another window of ours: the window
// manager then keeps it above the main window (also while that stays on top) and gives it no
// task-bar entry of its own. The main window installs one on the application; it acts while it
// lives.
class DialogsOverMainWindow : public QObject
{
public:
    explicit DialogsOverMainWindow(QWidget* mainWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_main;
};

} // namespace concordix
