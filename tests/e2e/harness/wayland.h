// A private headless Wayland compositor with its Xwayland, for one test: its
// own XDG_RUNTIME_DIR and socket in the test's folder, started and stopped by
// the test. The test reaches the Xwayland display with a connection of its
// own (which also keeps an Xwayland that ends with its last client alive),
// moves the pointer there with XTest, and reads the screen through the
// compositor's own screenshots.
#pragma once

#include "harness/child_process.h"
#include "harness/screen_analysis.h"
#include "harness/x_connection.h"
#include "harness/xvfb.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

enum class WaylandKind { Weston, Mutter, Sway, KWin };
const char* Name(WaylandKind kind);

// The compositor's program and the screenshot tool it needs, if any is
// missing here.
std::optional<std::string> MissingFor(WaylandKind kind);

class WaylandDesktop {
public:
    WaylandDesktop(WaylandKind kind, const std::filesystem::path& dir, int width, int height,
        milliseconds startTimeout = milliseconds { 30000 });
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    WaylandKind Kind() const { return kind_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::string& XDisplayName() const { return xDisplay_; }
    // DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR of this desktop alone.
    EnvChanges ClientEnv() const;

    // The whole output, as the compositor shows it.
    bool CanTakeScreenshots() const;
    RgbImage Screenshot();

    // On the Xwayland display.
    std::vector<MappedWindow> MappedChildren();
    int Depth(unsigned long window);
    void MovePointer(int x, int y);
    std::optional<std::pair<int, int>> PointerPosition();
    void Click(int button = 1);
    // An override-redirect window of depth 32 showing `image` over the whole
    // output, below whatever maps later: a backdrop the test knows.
    void ShowBackdrop(const RgbImage& image);

    // Xwayland goes away as a crashed one does.
    void KillXwayland();
    std::string Log() const;

private:
    void* X() const { return x_.get(); }
    std::string AwaitXDisplay(milliseconds timeout);

    WaylandKind kind_;
    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    std::string socket_;
    int width_;
    int height_;
    std::string xDisplay_;
    std::string xauthority_;
    std::optional<ChildProcess> compositor_;
    XConnection x_;
    unsigned long backdrop_ = 0;
    int shots_ = 0;
};

} // namespace tarvick::e2e
