// SdlErrorBox on real SDL: without any display, and on a private Xvfb where
// the test closes the box the way a window manager would.
#include "platform/sdl/sdl.h"
#include "test_support.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <stdexcept>

extern char** environ;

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

// An X server of the test's own, on a free display; stopped at the end.
class Xvfb {
public:
    Xvfb()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        std::string fd = std::to_string(pipeFds[1]);
        const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        display_ = ReadDisplay(pipeFds[0]);
        ::close(pipeFds[0]);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { Stop(); }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // ":N", or empty if the server did not come up.
    const std::string& Display() const { return display_; }

private:
    static std::string ReadDisplay(int fd)
    {
        std::string number;
        pollfd ready { fd, POLLIN, 0 };
        char c = 0;
        while (::poll(&ready, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        return number.empty() || c != '\n' ? "" : ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
};

struct CloseDisplay {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};

// A top-level window with this title, or None.
Window FindWindow(::Display* display, const std::string& title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        // Raw bytes: SDL stores the title as UTF-8, which XFetchName refuses.
        XTextProperty name {};
        if (XGetWMName(display, children[i], &name) && name.value) {
            if (std::string(reinterpret_cast<char*>(name.value), name.nitems) == title)
                found = children[i];
            XFree(name.value);
        }
    }
    if (children)
        XFree(children);
    return found;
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
    Xvfb server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb to show a box on";
    ScopedEnv x11 { "DISPLAY", server.Display() };
    ScopedEnv wayland { "WAYLAND_DISPLAY", std::nullopt };
    std::unique_ptr<::Display, CloseDisplay> display(XOpenDisplay(server.Display().c_str()));
    ASSERT_NE(display, nullptr);

    SdlErrorBox box;
    auto shown = std::async(std::launch::async, [&] { box.Show("Tarvick", "cannot open mous.wav: No such file or directory."); });
    Window window = None;
    bool appeared = WaitUntil([&] {
        window = FindWindow(display.get(), "Tarvick");
        return window != None || shown.wait_for(0s) == std::future_status::ready;
    });
    if (window == None) {
        server.Stop(); // a box that neither shows nor returns gives up with its server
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
        server.Stop();
        ADD_FAILURE() << "Show did not return when the box was closed";
    }
    EXPECT_NO_THROW(shown.get());
}

} // namespace
} // namespace tarvick::platform::sdl
