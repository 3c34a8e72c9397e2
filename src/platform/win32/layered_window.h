// The insect's own window, for desktops that Windows composes: there, pixels
// written on the screen's device context stay only until the compositor
// next paints what lies beneath. A small layered tool window, topmost, never
// activated, with no taskbar button, that clicks go through.
//
// Windows' compositor takes in a layered window's new position and picture
// together; an X compositor under Wine may paint a frame between the two. So
// the window is two panes: the empty one takes the new place and then the
// new picture, and only then does the other empty itself. A compositor's
// frame in between shows both, never a frame out of place.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_shell.h"

#include <array>
#include <memory>
#include <vector>

namespace tarvick::platform::win32 {

using Mask = std::vector<bool>;

class LayeredWindow {
public:
    explicit LayeredWindow(HINSTANCE instance);
    LayeredWindow(const LayeredWindow&) = delete;
    LayeredWindow& operator=(const LayeredWindow&) = delete;

    bool Shown() const { return shown_; }

    // Shows the `opaque` pixels of `block` (one a pixel of it) with the
    // corner at `at`, as large as the block, above every window; the others
    // let the desktop through. False if the system would not show it.
    bool Show(const Win32Bitmap& block, const Mask& opaque, Point at);
    void Hide();

    // After the program's end: what the window shows stays until it is
    // clicked, a close request or the session's end reaches the program, or
    // `limit` passes.
    void KeepShown(Milliseconds limit);

private:
    struct Pane {
        explicit Pane(HINSTANCE instance);
        Window window;
        int side = 0;
        std::unique_ptr<Win32Bitmap> picture; // premultiplied 0xAARRGGBB, side × side
    };
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The pane's picture (`colours`, or nothing where null), `side` a side,
    // and its place.
    bool Picture(Pane& pane, const Rgb* colours, const Mask& opaque, int side, Point at);

    WindowClass class_;
    std::array<Pane, 2> panes_;
    size_t front_ = 0;
    bool shown_ = false;
    Point at_;
};

} // namespace tarvick::platform::win32
