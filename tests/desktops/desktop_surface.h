// A desktop window as plasmashell gives one under kwin_wayland: a native
// Wayland surface of the desktop's role, beneath every window and filling
// the screen. Being no X window, the pointer over it is unknown to Xwayland.
#pragma once

#include "harness/screen_analysis.h"

#include <memory>
#include <string>

namespace tarvick::e2e {

class DesktopSurface {
public:
    // Shows `picture` on the compositor's socket `socket` under
    // `runtimeDir`; returns once it has drawn it. Throws std::runtime_error.
    DesktopSurface(const std::string& runtimeDir, const std::string& socket, const RgbImage& picture);
    ~DesktopSurface();
    DesktopSurface(const DesktopSurface&) = delete;
    DesktopSurface& operator=(const DesktopSurface&) = delete;

    struct State; // the client's objects and the thread that answers the compositor

private:
    std::unique_ptr<State> state_;
};

} // namespace tarvick::e2e
