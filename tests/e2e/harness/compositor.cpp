/*
 * Puts a compositing manager and a repainting backdrop window on a test's X display. The backdrop
 * leaves its drawing to the server, which paints the window's background pixmap, so its thread
 * merely sends clears. The manager runs as a child process, and its state is read from the X
 * selection rather than from the process alone: starting ends when the selection has an owner,
 * stopping when it has none.
 */
#include "harness/compositor.h"

#include "harness/desktop.h"
#include "harness/x_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;

} // namespace

BusyWindow::BusyWindow(const std::string& name, const RgbImage& pattern)
    : display_(OpenXConnection(name))
{
    Display* d = AsDisplay(display_.get());
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    Pixmap pixmap = PixmapOfPixels(d, root, DefaultVisual(d, screen), 24, pattern.pixels, pattern.width, pattern.height);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap; // exposures paint it back by themselves
    window_ = XCreateWindow(d, root, 0, 0, unsigned(pattern.width), unsigned(pattern.height), 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    // The server holds on to the contents for the window's background, so giving up the id here is
    // fine.
    XFreePixmap(d, pixmap);
    XStoreName(d, window_, "busy desktop");
    // Beneath every window the program maps.
    XMapWindow(d, window_);
    XLowerWindow(d, window_);
    // Waits until the server has handled the requests, so a capture over another connection finds
    // the window mapped.
    XSync(d, False);
}

BusyWindow::~BusyWindow() { Pause(); }

void BusyWindow::Start()
{
    painter_ = std::jthread([this](std::stop_token stop) {
        Display* d = AsDisplay(display_.get());
        while (!stop.stop_requested()) {
            XClearWindow(d, window_);
            // A round trip for each clear, so that requests do not pile up when the server is
            // slower than the loop.
            XSync(d, False);
            std::this_thread::sleep_for(5ms);
        }
    });
}

// Assigning an empty jthread asks the old one to stop and joins it, so no clear is sent after this
// returns. Without a running painter it does nothing, and Start may follow again.
void BusyWindow::Pause() { painter_ = {}; }

std::vector<std::string> CompositorCommand(const std::string& name)
{
    if (name == "picom")
        return { "picom", "--backend", "xrender", "--config", "/dev/null" };
    return { name };
}

CompositingManager::CompositingManager(const std::string& name, Desktop& desktop, milliseconds timeout)
    : watch_(OpenXConnection(desktop.X().DisplayName()))
    , selection_(XInternAtom(AsDisplay(watch_.get()), "_NET_WM_CM_S0", False))
{
    Command command;
    command.argv = CompositorCommand(name);
    command.env = desktop.X().ClientEnv();
    command.stdoutFile = desktop.Temp().Path() / (name + ".out");
    command.stderrFile = desktop.Temp().Path() / (name + ".err");
    process_.emplace(command);
    for (Clock::time_point end = Clock::now() + timeout; !Owned();) {
        // A manager that exits early ends the wait at once, with its own error output in the
        // message, not after the whole timeout.
        if (Clock::now() >= end || !process_->Running())
            throw std::runtime_error(name + " did not take the screen: " + process_->Stderr());
        std::this_thread::sleep_for(2ms);
    }
    tookTheScreen_ = Clock::now();
}

CompositingManager::~CompositingManager() = default;

bool CompositingManager::Owned()
{
    return XGetSelectionOwner(AsDisplay(watch_.get()), selection_) != 0;
}

void CompositingManager::Stop()
{
    process_->Stop();
    // The server drops the selection when the owner's connection closes, which it may notice a
    // little after the process is gone.
    for (Clock::time_point end = Clock::now() + 10s; Owned();) {
        if (Clock::now() >= end)
            throw std::runtime_error("the compositor's selection outlived it");
        std::this_thread::sleep_for(2ms);
    }
}

} // namespace tarvick::e2e
