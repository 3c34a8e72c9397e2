// libpulse's event loop interface on plain poll(), run by whoever owns the
// program's loop: it hands out the descriptors to watch and a deadline, and
// is told what became ready. No thread of its own.
#pragma once

// Defined by the loop, opaque to libpulse.
struct pa_io_event;
struct pa_time_event;
struct pa_defer_event;

#include <pulse/mainloop-api.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <vector>

namespace tarvick::platform::pulse {

using Clock = std::chrono::steady_clock;

class PollLoop {
public:
    PollLoop();
    ~PollLoop();
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    pa_mainloop_api* Api() { return &api_; }

    // Appends what to watch; returns when Dispatch is due at the latest.
    std::optional<Clock::time_point> Prepare(std::vector<pollfd>& fds);
    // `fds` holds at least what Prepare appended, with their revents.
    void Dispatch(std::span<const pollfd> fds);
    // One turn without blocking: what is ready now, and the deferred work.
    void RunPending();
    // Counts the descriptors libpulse took up or let go.
    uint64_t DescriptorChanges() const { return descriptorChanges_; }

private:
    void RunDeferred();
    void RunTimers();
    void FreeDead();
    void NoteDue(std::optional<Clock::time_point> due);

    pa_mainloop_api api_ {};
    // Events are freed by libpulse at any time, from their own callbacks
    // too: marked dead, and erased between turns.
    std::list<pa_io_event> ios_;
    std::list<pa_time_event> timers_;
    std::list<pa_defer_event> deferred_;
    // The io event behind each descriptor the last Prepare appended.
    std::vector<pa_io_event*> prepared_;
    int depth_ = 0; // inside Dispatch
    bool anyDead_ = false;
    int enabledDeferred_ = 0;
    uint64_t descriptorChanges_ = 0;
    // The soonest a timer is due, as far as known.
    std::optional<Clock::time_point> earliest_;
};

} // namespace tarvick::platform::pulse
