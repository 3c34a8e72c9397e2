// A compositing desktop on a test's X server: a compositing manager, and a
// full-screen window beneath everything that repaints its pattern every few
// milliseconds, as a busy desktop does (a compositor repaints only what was
// damaged, so on a still screen even a drawing on the root would stay).
#pragma once

#include "harness/child_process.h"
#include "harness/screen_analysis.h"
#include "harness/x_connection.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvick::e2e {

class Desktop;

// A full-screen window showing `pattern`, and, while busy, painting it again
// every few milliseconds on a connection and a thread of its own.
class BusyWindow {
public:
    BusyWindow(const std::string& display, const RgbImage& pattern);
    ~BusyWindow();
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

    void Start();
    void Pause();
    // Its X window.
    unsigned long Id() const { return window_; }

private:
    XConnection display_;
    unsigned long window_ = 0;
    std::jthread painter_; // last: stopped and joined first
};

// How a compositing manager is started on a test's display.
std::vector<std::string> CompositorCommand(const std::string& name);

// A compositing manager on the desktop's display, until stopped; it owns the
// screen's _NET_WM_CM_S0 selection once the constructor returns.
class CompositingManager {
public:
    CompositingManager(const std::string& name, Desktop& desktop, milliseconds timeout = milliseconds { 10000 });
    ~CompositingManager();
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    void Stop();
    // When it was seen to own the selection.
    Clock::time_point TookTheScreenAt() const { return tookTheScreen_; }

private:
    bool Owned();
    XConnection watch_;
    unsigned long selection_ = 0;
    std::optional<ChildProcess> process_;
    Clock::time_point tookTheScreen_ {};
};

} // namespace tarvick::e2e
