#pragma once
// The pictures are compiled into the GUI library, a static library: nothing references their
// registration, so it must be asked for before the first picture is loaded. Safe to call often.

namespace concordix {
void initResources();

// The windows are laid out in pixels for an 11-pixel font of Tahoma's widths (8 points at 96 dpi):
// Liberation Sans when installed, else the system's sans-serif. Set for the whole application, so
// every window and dialog shares it.
void useProgramFont();
}
