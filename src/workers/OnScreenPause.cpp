/*
 * Sleeps the calling thread in slices, asking the callback before each one and once more after the
 * last.
 */
#include "workers/OnScreenPause.h"

#include <QThread>

#include <algorithm>

namespace concordix {

bool pauseOnScreen(std::chrono::milliseconds length, const std::function<bool()>& cutShort)
{
    constexpr std::chrono::milliseconds kSlice{50};
    for (std::chrono::milliseconds waited{0}; waited < length; waited += kSlice) {
        if (cutShort && cutShort())
            return false;
        // A wait of 120 ms sleeps 50, 50 and then 20.
        QThread::msleep(static_cast<unsigned long>(std::min(kSlice, length - waited).count()));
    }
    return !(cutShort && cutShort());
}

} // namespace concordix
