#pragma once
// The window's on-screen pauses: a moment in which the user sees a step (the files listed, the
// full bar at the end of a run, the copy's wait dialog) before the next one replaces it. The
// window hands them to its runs (VerifyRun waits them out); the program keeps a second each,
// tests set them to zero.

#include "core/VerifyRun.h"

#include <chrono>

namespace concordix {

struct WindowPauses
{
    // After the listing and at the end of a folder verification, and the copy's wait dialog
    // before the first file is copied.
    RunPauses run{std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1)};

    static WindowPauses none() { return {RunPauses{}}; }
};

} // namespace concordix
