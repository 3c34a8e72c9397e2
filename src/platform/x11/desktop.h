// What kind of desktop the X server serves: XWayland's, and whether a
// compositing manager paints the screen.
#pragma once

#include <X11/Xlib.h>

namespace tarvick::platform::x11 {

// Under XWayland the root window is never shown and reads of it give nothing
// of what the user sees.
bool IsXWayland(Display* display, Window root, bool withRandr);

// The owner of the screen's _NET_WM_CM_S<n> selection, which a compositing
// manager holds while it runs, watched through XFixes.
class CompositorWatch {
public:
    CompositorWatch(Display* display, Window root, int screen);

    bool Present() const { return present_; }
    // True when `event` says the compositor came or went.
    bool Handle(const XEvent& event);

private:
    Atom selection_ = None;
    int eventBase_ = -1;
    bool present_ = false;
};

} // namespace tarvick::platform::x11
