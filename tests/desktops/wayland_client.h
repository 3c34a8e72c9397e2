// A Wayland client's waits on its compositor, each bounded: a compositor
// that hangs fails the test rather than holding it.
#pragma once

#include <chrono>
#include <string>

struct wl_display;

namespace tarvick::e2e {

// The compositor's socket `socket` under `runtimeDir`; throws
// std::runtime_error when it does not answer.
wl_display* ConnectWayland(const std::string& runtimeDir, const std::string& socket);

// Dispatches events until `done`, at most `timeout`; throws
// std::runtime_error naming `what` otherwise.
void DispatchUntil(wl_display* display, const bool& done, std::chrono::milliseconds timeout, const std::string& what);

// Until the compositor has handled every request sent before.
void Roundtrip(wl_display* display, const std::string& what,
    std::chrono::milliseconds timeout = std::chrono::milliseconds { 10000 });

} // namespace tarvick::e2e
