// SdlErrorBox on real SDL: without any display, and on a private Xvfb where
// the test closes the box the way a window manager would.
#include "platform/sdl/sdl.h"
#include "harness/temp_dir.h"
#include "harness/xvfb.h"
#include "test_support.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <future>
#include <optional>
#include <stdexcept>

namespace tarvick::platform::sdl {
namespace {

using namespace std::chrono_literals;
using sdltest::ScopedEnv;
using sdltest::WaitUntil;

TEST(SdlErrorBox, WithoutADisplayThrowsSdlsText)
{
    ScopedEnv x11 { "DISPLAY", std::nullopt };
    ScopedEnv wayland { "WAYLAND_DISPLAY", std::nullopt };
    SdlErrorBox box;
    try {
        box.Show("Tarvick", "cannot open mous.wav: No such file or directory.");
        FAIL() << "a box was shown without a display";
    } catch (const std::runtime_error& error) {
        EXPECT_STRNE(error.what(), "");
    }
}

struct CloseDisplay {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

// A top-level window with this title (as its bytes: SDL writes UTF-8), or None.
Window FindWindow(e2e::Xvfb& server, const std::string& title)
{
    for (const e2e::MappedWindow& window : server.MappedChildren())
        if (window.name == title)
            return Window(window.id);
    return None;
}

// What a window manager sends when the user closes a window.
void SendDeleteWindow(::Display* display, Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(SdlErrorBox, StaysOpenUntilDismissedAndCarriesTheCaption)
{
    e2e::TempDir temp("tarvick-sdl-box");
    e2e::Xvfb server(640, 480, temp.Path() / "xvfb.log");
    ScopedEnv x11 { "DISPLAY", server.DisplayName() };
    ScopedEnv wayland { "WAYLAND_DISPLAY", std::nullopt };
    std::unique_ptr<::Display, CloseDisplay> display(XOpenDisplay(server.DisplayName().c_str()));
    ASSERT_NE(display, nullptr);

    SdlErrorBox box;
    auto shown = std::async(std::launch::async, [&] { box.Show("Tarvick", "cannot open mous.wav: No such file or directory."); });
    Window window = None;
    bool appeared = WaitUntil([&] {
        window = FindWindow(server, "Tarvick");
        return window != None || shown.wait_for(0s) == std::future_status::ready;
    });
    if (window == None) {
        server.Kill(); // a box that neither shows nor returns gives up with its server
        std::string why = appeared ? "Show returned at once" : "no window after 10 s";
        try {
            shown.get();
        } catch (const std::exception& error) {
            why += std::string(": ") + error.what() + " (core X fonts, xfonts-base, missing?)";
        }
        FAIL() << why;
    }

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shown.wait_for(0s), std::future_status::timeout) << "Show returned while the box was up";
    SendDeleteWindow(display.get(), window);
    if (shown.wait_for(10s) != std::future_status::ready) {
        server.Kill();
        ADD_FAILURE() << "Show did not return when the box was closed";
    }
    EXPECT_NO_THROW(shown.get());
}

} // namespace
} // namespace tarvick::platform::sdl
