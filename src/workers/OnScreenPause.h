#pragma once
// The window's on-screen pauses: a moment in which the user sees a step (the files listed, the
// full bar at the end of a run, the copy's wait dialog) before the next one replaces it. The
// window hands them to its workers; the program keeps a second each, tests set them to zero.

#include "core/VerifyRun.h"

#include <chrono>
#include <functional>

namespace concordix {

struct WindowPauses
{
    // After the listing and at the end of a folder verification.
    RunPauses run{std::chrono::seconds(1), std::chrono::seconds(1)};
    // The copy's wait dialog, before the first file is copied.
    std::chrono::milliseconds beforeCopy{std::chrono::seconds(1)};

    static WindowPauses none() { return {RunPauses{}, std::chrono::milliseconds(0)}; }
};

// Waits `length`, in short slices so that `cutShort` (asked between them; may be empty) ends
// the wait early. False when it was cut short.
bool pauseOnScreen(std::chrono::milliseconds length, const std::function<bool()>& cutShort);

} // namespace concordix
