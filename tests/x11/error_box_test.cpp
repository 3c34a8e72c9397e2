// The error box on a private Xvfb: it stays up until dismissed in any of the
// ways a user has, and the loop runs on under it.
#include <gtest/gtest.h>

#include "platform/x11/x11_internal.h"
#include "x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>

namespace tarvick::platform::x11::test {
namespace {

using namespace std::chrono_literals;

// The box's window and what the user does to it, from a connection of the
// test's own.
using Dismissal = std::function<void(Display*, Window)>;

void Key(Display* display, KeySym key)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
}

struct Case {
    const char* name;
    Dismissal dismiss;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

const Case Cases[] = {
    { "Return", [](Display* d, Window) { Key(d, XK_Return); } },
    { "Escape", [](Display* d, Window) { Key(d, XK_Escape); } },
    { "Space", [](Display* d, Window) { Key(d, XK_space); } },
    { "ClickOnOk",
        [](Display* d, Window w) {
            XWindowAttributes a {};
            XGetWindowAttributes(d, w, &a);
            // The button: centred, 16 px above the bottom, 24 px high.
            XTestFakeMotionEvent(d, DefaultScreen(d), a.x + a.width / 2, a.y + a.height - 16 - 12, CurrentTime);
            XTestFakeButtonEvent(d, 1, True, CurrentTime);
            XTestFakeButtonEvent(d, 1, False, CurrentTime);
        } },
    { "WindowManagersClose",
        [](Display* d, Window w) {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = w;
            event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
            XSendEvent(d, w, False, NoEventMask, &event);
        } },
};

class ErrorBoxTest : public testing::TestWithParam<Case> {
protected:
    ~ErrorBoxTest() override { DropPendingCloseSignals(); }
};

// The box is shown from a tick, as a fault in flight would show it.
TEST_P(ErrorBoxTest, StaysUpWithTheLoopRunningUntilDismissed)
{
    XServer server({ "640x480x24" });
    X11Platform on(server.Name());
    X11ErrorBox box(on.connection, on.shell);
    std::atomic<int> ticks = 0;
    int ticksUnderTheBox = -1;
    // A close (the test's bound, below) ends the loop with status 1.
    struct Events final : ShellEvents {
        std::function<void()> onTimer;
        std::function<void()> onClose;
        void OnTimer() override { onTimer(); }
        void OnCloseRequest() override { onClose(); }
        bool OnQueryEndSession() override { return true; }
    } events;
    events.onClose = [&] { on.shell.PostQuit(1); };
    events.onTimer = [&] {
        if (ticks++ > 0)
            return;
        box.Show("Tarvick", "cannot play mous.wav: the sound device is gone.");
        ticksUnderTheBox = ticks - 1;
        on.shell.PostQuit(0);
    };

    // The user, on a thread of the test's own with a connection of its own.
    std::atomic<bool> sawTheBox = false;
    std::thread user([&] {
        Display* display = XOpenDisplay(server.Name().c_str());
        Window found = None;
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             found == None && std::chrono::steady_clock::now() < deadline;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
            for (unsigned i = 0; i < count; ++i) {
                char* name = nullptr;
                XWindowAttributes a {};
                if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable
                    && XFetchName(display, children[i], &name) && name) {
                    if (std::string(name) == "Tarvick")
                        found = children[i];
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
            std::this_thread::sleep_for(10ms);
        }
        if (found != None) {
            sawTheBox = true;
            // Ticks go on meanwhile: a few are waited for, bounded.
            for (auto deadline = std::chrono::steady_clock::now() + 5s;
                 ticks < 4 && std::chrono::steady_clock::now() < deadline;)
                std::this_thread::sleep_for(10ms);
            XWindowAttributes a {};
            XGetWindowAttributes(display, found, &a);
            XTestFakeMotionEvent(display, DefaultScreen(display), a.x + 5, a.y + 5, CurrentTime);
            GetParam().dismiss(display, found);
            XSync(display, False);
        }
        // Bounded: a box still up 5 s on is closed with a signal.
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            XWindowAttributes a {};
            if (found == None || !XGetWindowAttributes(display, found, &a))
                break;
            std::this_thread::sleep_for(10ms);
        }
        XWindowAttributes a {};
        if (found == None || XGetWindowAttributes(display, found, &a))
            kill(getpid(), SIGTERM);
        XCloseDisplay(display);
    });
    on.shell.StartTimer(50ms);
    int status = on.shell.Run(events);
    user.join();
    EXPECT_EQ(status, 0) << "the box was not dismissed";
    ASSERT_TRUE(sawTheBox) << "no box";
    EXPECT_GE(ticksUnderTheBox, 3) << "the loop stood still under the box";
    Display* display = on.connection.Get().display;
    XSync(display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, on.connection.Get().root, &root, &parent, &children, &count);
    EXPECT_EQ(count, 0u) << "the box's window is left";
    if (children)
        XFree(children);
}

INSTANTIATE_TEST_SUITE_P(Dismissals, ErrorBoxTest, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::platform::x11::test
