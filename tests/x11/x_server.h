// Private X servers for the X11 platform's tests, from the end-to-end
// harness, and the test's own connection to look at them.
#pragma once

// GoogleTest before Xlib, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>

#include "harness/temp_dir.h"
#include "harness/xvfb.h"
#include "platform/platform.h"
#include "platform/x11/x11_internal.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvick::platform::x11::test {

using std::chrono::milliseconds;

using e2e::OnPath;

// The screen read as `shown` is `expected`, pixel for pixel; else the
// failure says how many differ where, and keeps both pictures among the
// test's artifacts.
testing::AssertionResult SameScreen(const std::vector<Rgb>& shown, const std::vector<Rgb>& expected, int width,
    int height);

// DISPLAY for what the test builds next, and no session manager.
struct DisplayEnvironment {
    explicit DisplayEnvironment(const std::string& display);
};

// The close signals stay blocked in the test process; one a test leaves
// pending must not reach the next test's loop.
void DropPendingCloseSignals();

// An Xvfb with a white root that keeps its pixels when clients leave: the
// harness's, in its process group, gone with the test even if it is killed.
class XServer {
public:
    explicit XServer(const std::vector<std::string>& screens = { "320x240x24" });
    // An Xephyr nested in a host Xvfb, for RandR resizing, which this Xvfb
    // cannot do.
    struct Nested { };
    XServer(Nested, const std::string& screen);

    const std::string& Name() const { return server_->DisplayName(); }
    pid_t Pid() const { return server_->ServerPid(); }
    // The harness's look at it: windows, text, the pointer.
    e2e::Xvfb& X() const { return *server_; }

private:
    e2e::TempDir logs_ { "tarvick-x11" };
    std::unique_ptr<e2e::Xvfb> server_;
};

// What the program builds of the X11 platform, on one display.
struct X11Platform {
    explicit X11Platform(const std::string& display, DrawingMode mode = DrawingMode::Detect)
        : environment(display)
        , screen(connection, mode)
    {
    }
    // Sends what Xlib holds and lets the server's errors come back.
    void Sync() { XSync(connection.Get().display, False); }

    DisplayEnvironment environment;
    CloseSignals signals;
    EventLoop loop;
    Connection connection;
    X11Screen screen;
    X11Pointer pointer { connection, screen };
    X11Shell shell { connection, signals, loop };
};

// The test's own connection, to look at and paint the screen.
class Reader {
public:
    explicit Reader(const std::string& display);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Display* Get() const { return display_; }
    void Fill(Rgb colour, int x, int y, int width, int height);
    Rgb Pixel(int x, int y);
    // Number of pixels of this colour on the whole screen.
    int Count(Rgb colour);
    // A mapped window of one colour over the root.
    Window MapWindow(Rgb colour, int x, int y, int width, int height);
    void WarpPointer(int x, int y);

    // The root's background, screen-sized, top row first: what exposures
    // paint back when a window over it moves away.
    void SetRootBackground(const std::vector<Rgb>& pixels);
    // A block of the screen as it is shown, or of any drawable.
    std::vector<Rgb> Block(int x, int y, int width, int height);
    std::vector<Rgb> Pixels(Drawable drawable, int width, int height);
    // The top-level windows now mapped, bottom first.
    std::vector<Window> MappedWindows();

private:
    std::vector<Rgb> Pixels(Drawable drawable, int x, int y, int width, int height);

    Display* display_;
};

} // namespace tarvick::platform::x11::test
