// The flight area on a screen of several monitors: the primary monitor's (the
// first where none is primary), its top-left corner the program's (0, 0),
// wherever it stands in the root, and the error box centred on it. RandR 1.5
// monitors on Xvfb, set on the test's own connection (the server drops a
// client's monitors when it goes).
#include <gtest/gtest.h>

#include "platform/x11/x11_internal.h"
#include "x_server.h"

#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace tarvick::platform::x11 {
namespace {

using namespace std::chrono_literals;
using test::DisplayEnvironment;
using test::DropPendingCloseSignals;
using test::Reader;
using test::XServer;

constexpr int Width = 640;
constexpr int Height = 480;
constexpr Rgb Red = 0xFF0000;

struct MonitorPlace {
    const char* name;
    bool primary;
    int x;
    int y;
    int width;
    int height;
};

// One arrangement of monitors and what the program should make of it. `origin` and `size` are
// written out by hand, not worked out from `monitors`, so a change to one needs the other changed
// too.
struct Layout {
    const char* name;
    std::vector<MonitorPlace> monitors;
    // Set once the program runs, not before.
    bool changedWhileRunning;
    Point origin;
    Size size;
};

// GoogleTest finds this by argument lookup and names the layout in a failure instead of dumping
// its bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// With an empty list nothing is set and the server's own monitor stays. The closing XSync returns
// once the server has handled the requests, so another connection that asks afterwards sees the
// new monitors.
void SetMonitors(Display* display, const std::vector<MonitorPlace>& monitors)
{
    for (const MonitorPlace& place : monitors) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
        monitor->name = XInternAtom(display, place.name, False);
        monitor->primary = place.primary;
        monitor->x = place.x;
        monitor->y = place.y;
        monitor->width = place.width;
        monitor->height = place.height;
        // Millimetres, at four pixels each: 360 px gives 90 mm, about 100 dpi.
        monitor->mwidth = place.width / 4;
        monitor->mheight = place.height / 4;
        XRRSetMonitor(display, DefaultRootWindow(display), monitor);
        XRRFreeMonitors(monitor);
    }
    XSync(display, False);
}

// The order within a layout matters. RIGHT is primary but second, so taking the first monitor
// fails. LOWER is first but away from the corner, so taking the one at (0, 0) fails.
const Layout Layouts[] = {
    { "TheWholeRootWithTheServersOwnMonitor", {}, false, { 0, 0 }, { Width, Height } },
    { "APrimaryMonitorAwayFromTheCorner",
        { { "LEFT", false, 0, 0, 280, 240 }, { "RIGHT", true, 280, 180, 360, 300 } }, false, { 280, 180 },
        { 360, 300 } },
    { "TheFirstMonitorWhereNoneIsPrimary",
        { { "LOWER", false, 200, 250, 400, 220 }, { "UPPER", false, 0, 0, 320, 200 } }, false, { 200, 250 },
        { 400, 220 } },
    { "APrimaryMonitorThatComesWhileItRuns", { { "LATE", true, 280, 120, 320, 240 } }, true, { 280, 120 },
        { 320, 240 } },
};

class MonitorsTest : public testing::TestWithParam<Layout> {
protected:
    ~MonitorsTest() override { DropPendingCloseSignals(); }

    // Declared first, so it is up before the reader connects to it and is destroyed after it.
    XServer server { { std::to_string(Width) + "x" + std::to_string(Height) + "x24" } };
    Reader reader { server.Name() };
    DisplayEnvironment environment { server.Name() };
};

// The start is 100 px inside the monitor's corner, the size is the monitor's,
// and the pointer is read from the same corner.
TEST_P(MonitorsTest, TheProgramFliesOnThePrimaryMonitor)
{
    const Layout& layout = GetParam();
    // Set before the connection is made, so the program finds these monitors at its start; the
    // late one must reach it as an event.
    if (!layout.changedWhileRunning)
        SetMonitors(reader.Get(), layout.monitors);
    Connection connection;
    X11Screen screen(connection, DrawingMode::Root);
    X11Pointer pointer(connection, screen);
    if (layout.changedWhileRunning) {
        EXPECT_EQ(screen.ScreenSize(), (Size { Width, Height })) << "before the monitor came";
        SetMonitors(reader.Get(), layout.monitors);
        // What the loop does between ticks.
        XSync(connection.Get().display, False);
        // The monitors were already in place on the server when the XSync above was answered, so
        // the events they caused are queued here by now.
        connection.Get().DrainEvents();
    }
    EXPECT_EQ(screen.ScreenSize(), layout.size);
    EXPECT_EQ(screen.Origin(), layout.origin);

    std::unique_ptr<Bitmap> red = screen.CreateBitmap(20, std::vector<Rgb>(400, Red));
    screen.CopyToScreen(*red, 100, 100);
    XSync(connection.Get().display, False);
    EXPECT_EQ(reader.Pixel(layout.origin.x + 100, layout.origin.y + 100), Red);
    // The last pixel of the 20 px block, 100 + 19. On RIGHT the two corners lie at (380, 280) and
    // (399, 299) in the root.
    EXPECT_EQ(reader.Pixel(layout.origin.x + 119, layout.origin.y + 119), Red);
    // With the origin at (0, 0) this pixel is the block's own corner and is rightly red.
    if (layout.origin != Point {}) {
        EXPECT_NE(reader.Pixel(100, 100), Red) << "drawn at the root's corner";
    }

    reader.WarpPointer(layout.origin.x + 150, layout.origin.y + 120);
    EXPECT_EQ(pointer.CursorPos(), (Point { 150, 120 }));
}

// The box, raised in flight, shows centred on the primary monitor.
TEST_P(MonitorsTest, TheErrorBoxIsCentredOnThePrimaryMonitor)
{
    const Layout& layout = GetParam();
    SetMonitors(reader.Get(), layout.monitors);
    CloseSignals signals;
    EventLoop loop;
    Connection connection;
    X11Shell shell(connection, signals, loop);
    X11ErrorBox box(connection, shell);
    std::optional<XWindowAttributes> seen;
    // Show returns only once the box is dismissed, so the user needs a thread. `seen` has no lock:
    // the test reads it only after the join.
    std::thread user([&] {
        Display* display = XOpenDisplay(server.Name().c_str());
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             !seen && std::chrono::steady_clock::now() < deadline;) {
            for (Window window : reader.MappedWindows()) {
                char* name = nullptr;
                if (XFetchName(display, window, &name) && name) {
                    XWindowAttributes attributes {};
                    if (std::string(name) == "Tarvick" && XGetWindowAttributes(display, window, &attributes))
                        seen = attributes;
                    XFree(name);
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        if (seen) {
            // Where the focus is left to the pointer, X gives a key to the window beneath it, so
            // the pointer enters the box before Return is pressed.
            XTestFakeMotionEvent(display, DefaultScreen(display), seen->x + 5, seen->y + 5, CurrentTime);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), True, CurrentTime);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), False, CurrentTime);
        }
        XSync(display, False);
        XCloseDisplay(display);
    });
    box.Show("Tarvick", "cannot play mous.wav: the sound device is gone.");
    user.join();
    ASSERT_TRUE(seen) << "no box";
    // The border, one pixel, lies around the window's size.
    int left = seen->x;
    int top = seen->y;
    // X counts x from the border's outer edge but leaves the border out of width, hence the 2 for
    // both sides. A box 200 px wide centred on RIGHT has x = 359, and both margins are 79.
    int right = layout.origin.x + layout.size.width - (seen->x + seen->width + 2);
    int bottom = layout.origin.y + layout.size.height - (seen->y + seen->height + 2);
    // The margins may differ a little, since an odd remainder cannot be halved evenly.
    EXPECT_LE(std::abs((left - layout.origin.x) - right), 2) << "left " << left << ", right margin " << right;
    EXPECT_LE(std::abs((top - layout.origin.y) - bottom), 2) << "top " << top << ", bottom margin " << bottom;
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitorsTest, testing::ValuesIn(Layouts),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::platform::x11
