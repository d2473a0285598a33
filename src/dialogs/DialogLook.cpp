/*
 * Places dialogs over the main window and ties their native windows to it. centreOnMainWindow()
 * does this for one dialog before it is shown; the event filter catches other dialogs at their
 * show event and sets the transient parent without moving them.
 */
#include "dialogs/DialogLook.h"

#include <QGuiApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>

namespace concordix {

void centreOnMainWindow(QWidget* dialog, QWidget* owner)
{
    QWidget* main = owner;
    QRect area;
    if (main && main->isVisible() && !main->isMinimized()) {
        area = main->frameGeometry();
        // Asking for the id forces the native window into being; before that windowHandle() is
        // null and no transient parent could be set.
        dialog->winId();
        if (dialog->windowHandle() && main->windowHandle())
            dialog->windowHandle()->setTransientParent(main->windowHandle());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // A 440 x 372 dialog over a centre of (500, 400) goes to (280, 214).
    if (area.isValid())
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

DialogsOverMainWindow::DialogsOverMainWindow(QWidget* mainWindow)
    : QObject(mainWindow)
    , m_main(mainWindow)
{
}

bool DialogsOverMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A window's show event comes before the window system is asked to map it, which is when the
    // transient parent is handed over.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || w == m_main || w->windowType() != Qt::Dialog
        || !m_main->isVisible() || m_main->isMinimized())
        return false;
    QWindow* handle = w->windowHandle();
    QWindow* main = m_main->windowHandle();
    if (handle && main && !handle->transientParent())
        handle->setTransientParent(main);
    return false;
}

} // namespace concordix
