#include "dialogs/Resources.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QtGlobal>

// Q_INIT_RESOURCE names a function of the global namespace, so it cannot be used inside ours.
static void registerPictures()
{
    Q_INIT_RESOURCE(concordix);
}

namespace concordix {

void initResources()
{
    static const bool done = (registerPictures(), true);
    Q_UNUSED(done);
}

void useProgramFont()
{
    QFont f = QApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        f.setFamily(QStringLiteral("Liberation Sans"));
    f.setPixelSize(11);
    QApplication::setFont(f);
}

} // namespace concordix
