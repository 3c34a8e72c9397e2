/*
 * Waits on a Wayland connection with libwayland's prepare, read and dispatch steps taken one by
 * one, so that poll can bound the wait. DispatchUntil runs listeners until one sets the caller's
 * flag, and Roundtrip has a sync callback set it. A broken connection or a passed deadline throws.
 */
#include "wayland_client.h"

#include <poll.h>
#include <wayland-client.h>

#include <stdexcept>

namespace tarvick::e2e {

namespace {

using Clock = std::chrono::steady_clock;

void Done(void* data, wl_callback* callback, uint32_t)
{
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener SyncListener { Done };

} // namespace

wl_display* ConnectWayland(const std::string& runtimeDir, const std::string& socket)
{
    wl_display* display = wl_display_connect((runtimeDir + "/" + socket).c_str());
    if (!display)
        throw std::runtime_error("cannot reach the compositor's socket " + socket);
    return display;
}

void DispatchUntil(wl_display* display, const bool& done, std::chrono::milliseconds timeout, const std::string& what)
{
    Clock::time_point end = Clock::now() + timeout;
    while (!done) {
        // A read can be prepared only on an empty queue, so queued events are dispatched first;
        // their listeners may set `done`, hence the second check.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                throw std::runtime_error(what + ": the compositor's connection broke");
        if (done) {
            // A prepared read must be finished or cancelled, or other readers would block.
            wl_display_cancel_read(display);
            break;
        }
        // Buffered requests must leave before the wait, or no answer to them can come.
        wl_display_flush(display);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fd { wl_display_get_fd(display), POLLIN, 0 };
        if (left <= 0 || poll(&fd, 1, int(left)) <= 0) {
            wl_display_cancel_read(display);
            throw std::runtime_error(what + ": the compositor did not answer in time");
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            throw std::runtime_error(what + ": the compositor's connection broke");
    }
}

void Roundtrip(wl_display* display, const std::string& what, std::chrono::milliseconds timeout)
{
    bool done = false;
    wl_callback_add_listener(wl_display_sync(display), &SyncListener, &done);
    DispatchUntil(display, done, timeout, what);
}

} // namespace tarvick::e2e
