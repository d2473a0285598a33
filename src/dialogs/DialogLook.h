#pragma once
// The look the program's fixed-size dialogs share: a title bar with a close box and nothing to
// resize, a client area of the designed size, and a white ground.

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

} // namespace concordix
