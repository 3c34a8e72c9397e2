// libpulse's main loop interface on the program's own loop, one call for one:
// an io event is a watched descriptor (io_new, io_enable, io_free), a time
// event a timer (time_new, time_restart, time_free), a defer event deferred
// work (defer_new, defer_enable, defer_free). No loop or thread of its own.
#pragma once

// Defined here, opaque to libpulse.
struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;

#include "platform/linux/event_loop.h"

#include <pulse/mainloop-api.h>

#include <list>

namespace tarvick::platform::pulse {

class LoopApi {
public:
    // `loop` must outlive it.
    explicit LoopApi(EventLoop& loop);
    // Takes off the loop whatever libpulse has not freed.
    ~LoopApi();
    LoopApi(const LoopApi&) = delete;
    LoopApi& operator=(const LoopApi&) = delete;

    pa_mainloop_api* Api() { return &api_; }
    EventLoop& Loop() { return loop_; }

    // libpulse's deferred work (what it has to send) done now, not at the
    // loop's next turn: a sound played just before a wait of the program's
    // own (the squash's) is sent before it. Nothing from inside libpulse's
    // callbacks, which do not expect to be entered again.
    void RunDeferredNow();

private:
    friend struct Calling;
    void FreeDead();

    EventLoop& loop_;
    pa_mainloop_api api_ {};
    // Freed by libpulse at any time, from their own callbacks too: marked
    // dead, and erased once no callback of libpulse's runs.
    std::list<pa_io_event> ios_;
    std::list<pa_time_event> timers_;
    std::list<pa_defer_event> deferred_;
    int calling_ = 0;
    bool anyDead_ = false;
};

} // namespace tarvick::platform::pulse
