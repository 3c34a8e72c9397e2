// The primary monitor, where the program flies: its place in the root and
// its size, as RandR tells them (the first monitor where none is primary;
// the whole root where RandR names no monitor). Everything the program's
// own code sees is in its coordinates: (0, 0) is its top-left corner.
#pragma once

#include "platform/platform.h"

#include <X11/Xlib.h>

namespace tarvick::platform::x11 {

struct Monitor {
    Point origin; // in the root
    Size size;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Asks the server now (a round trip).
Monitor PrimaryMonitor(Display* display, Window root, int screen);

} // namespace tarvick::platform::x11
