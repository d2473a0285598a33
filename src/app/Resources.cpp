#include "app/Resources.h"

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

} // namespace concordix
