#pragma once
// The pictures are compiled into the GUI library, a static library: nothing references their
// registration, so it must be asked for before the first picture is loaded. Safe to call often.

namespace concordix {
void initResources();
}
