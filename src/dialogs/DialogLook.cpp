#include "dialogs/DialogLook.h"

#include <QApplication>
#include <QScreen>
#include <QWindow>

namespace concordix {

QWidget* findMainWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->objectName() == QLatin1String("janela_concordix"))
            return w;
    }
    return nullptr;
}

void centreOnMainWindow(QWidget* dialog)
{
    QWidget* main = findMainWindow();
    QRect area;
    if (main && main->isVisible() && !main->isMinimized()) {
        area = main->frameGeometry();
        dialog->winId();
        if (dialog->windowHandle() && main->windowHandle())
            dialog->windowHandle()->setTransientParent(main->windowHandle());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid())
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace concordix
