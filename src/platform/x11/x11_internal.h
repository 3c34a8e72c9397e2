// The X side of the X11 platform, shared by its .cpp files (and its tests).
#pragma once

#include "platform/x11/x11.h"

#include <X11/Xlib.h>

namespace tarvick::platform::x11 {

struct Connection::State {
    Display* display = nullptr;
    int screen = 0;
    Window root = None;
    // First RandR event code, or -1 without RandR.
    int randrEventBase = -1;

    // Handles every event queued or readable now, without blocking: keeps
    // the screen size current.
    void DrainEvents();
};

// A square Pixmap of the root's depth.
class X11Bitmap final : public Bitmap {
public:
    X11Bitmap(Display* display, Window root, int depth, int side);
    ~X11Bitmap() override;
    X11Bitmap(const X11Bitmap&) = delete;
    X11Bitmap& operator=(const X11Bitmap&) = delete;

    int Side() const override { return side_; }
    Pixmap Handle() const { return pixmap_; }

private:
    Display* display_;
    int side_;
    Pixmap pixmap_;
};

} // namespace tarvick::platform::x11
