/*
 * Runs libpulse's events on a poll() made by the caller. Prepare turns the event lists into
 * descriptors and a deadline, and Dispatch then calls deferred work, due timers and ready
 * descriptors, in that order. The two work as a pair through prepared_, which holds the event
 * behind each descriptor handed out. Freed events are only marked dead, and FreeDead erases them
 * outside Dispatch. enabledDeferred_ and earliest_ let Dispatch skip lists with nothing due.
 */
#include "platform/pulse/poll_loop.h"

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <algorithm>

using tarvick::platform::pulse::Clock;
using tarvick::platform::pulse::PollLoop;

struct pa_io_event {
    PollLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_time_event {
    PollLoop* loop;
    // Empty while the timer is not armed: libpulse gave no time, or it has fired and was not
    // restarted.
    std::optional<Clock::time_point> due;
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

struct pa_defer_event {
    PollLoop* loop;
    // Changes to this on a live event must go with enabledDeferred_, which counts the live events
    // that have it set.
    bool enabled = true;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool dead = false;
};

namespace tarvick::platform::pulse {

namespace {

// libpulse marks a time on its own (monotonic) clock with this bit in
// tv_usec; other times are on the wall clock.
constexpr suseconds_t RtClockBit = suseconds_t(1) << 30;

std::optional<Clock::time_point> ToClock(const timeval* tv)
{
    if (!tv)
        return std::nullopt;
    timeval t = *tv;
    int64_t usec = 0;
    // A normal tv_usec is below 1,000,000, so bit 30 (1,073,741,824) cannot be part of one. It is
    // cleared before the load, or it would add some 1,074 seconds.
    if (t.tv_usec & RtClockBit) {
        t.tv_usec &= ~RtClockBit;
        usec = int64_t(pa_timeval_load(&t)) - int64_t(pa_rtclock_now());
    } else {
        timeval now {};
        gettimeofday(&now, nullptr);
        usec = int64_t(pa_timeval_load(&t)) - int64_t(pa_timeval_load(&now));
    }
    return Clock::now() + std::chrono::microseconds(usec);
}

short ToPoll(pa_io_event_flags_t events)
{
    // Hang-up and error need no asking: poll() reports them whatever is requested.
    return short((events & PA_IO_EVENT_INPUT ? POLLIN : 0) | (events & PA_IO_EVENT_OUTPUT ? POLLOUT : 0));
}

pa_io_event_flags_t FromPoll(short revents)
{
    return pa_io_event_flags_t((revents & POLLIN ? PA_IO_EVENT_INPUT : 0) | (revents & POLLOUT ? PA_IO_EVENT_OUTPUT : 0)
        | (revents & POLLHUP ? PA_IO_EVENT_HANGUP : 0) | (revents & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

} // namespace

PollLoop::PollLoop()
{
    api_.userdata = this;
    api_.io_new = [](pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void* userdata) {
        PollLoop& loop = *static_cast<PollLoop*>(a->userdata);
        ++loop.descriptorChanges_;
        return &loop.ios_.emplace_back(pa_io_event { &loop, fd, events, cb, userdata });
    };
    // Read by the next Prepare, which leaves out an event set to PA_IO_EVENT_NULL. The descriptor
    // is the same, so descriptorChanges_ stays.
    api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) { e->events = events; };
    api_.io_free = [](pa_io_event* e) {
        ++e->loop->descriptorChanges_;
        // Not erased here, even outside callbacks: prepared_ may still point at the node.
        e->dead = true;
        e->loop->anyDead_ = true;
        if (e->destroy)
            e->destroy(&e->loop->api_, e, e->userdata);
    };
    api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; };

    api_.time_new = [](pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* userdata) {
        PollLoop& loop = *static_cast<PollLoop*>(a->userdata);
        pa_time_event& e = loop.timers_.emplace_back(pa_time_event { &loop, ToClock(tv), cb, userdata });
        loop.NoteDue(e.due);
        return &e;
    };
    api_.time_restart = [](pa_time_event* e, const timeval* tv) {
        e->due = ToClock(tv);
        // A restart to a later time leaves earliest_ too soon, which costs just one idle walk:
        // moved from 100 ms to 500 ms, RunTimers finds nothing due at 100 and notes 500.
        e->loop->NoteDue(e->due);
    };
    api_.time_free = [](pa_time_event* e) {
        e->dead = true;
        e->loop->anyDead_ = true;
        if (e->destroy)
            e->destroy(&e->loop->api_, e, e->userdata);
    };
    api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; };

    api_.defer_new = [](pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
        PollLoop& loop = *static_cast<PollLoop*>(a->userdata);
        ++loop.enabledDeferred_;
        return &loop.deferred_.emplace_back(pa_defer_event { &loop, true, cb, userdata });
    };
    api_.defer_enable = [](pa_defer_event* e, int enable) {
        // Counted on a real change alone, so enabling twice adds one. A dead event already gave up
        // its share in defer_free.
        if (!e->dead && e->enabled != (enable != 0))
            e->loop->enabledDeferred_ += enable ? 1 : -1;
        e->enabled = enable != 0;
    };
    api_.defer_free = [](pa_defer_event* e) {
        if (!e->dead && e->enabled)
            --e->loop->enabledDeferred_;
        e->dead = true;
        e->loop->anyDead_ = true;
        if (e->destroy)
            e->destroy(&e->loop->api_, e, e->userdata);
    };
    api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; };
    // Nothing here runs a loop of its own to quit.
    api_.quit = [](pa_mainloop_api*, int) { };
}

// Whatever libpulse still holds is gone with it by now; what is left here
// is only memory.
PollLoop::~PollLoop() = default;

std::optional<Clock::time_point> PollLoop::Prepare(std::vector<pollfd>& fds)
{
    FreeDead();
    prepared_.clear();
    for (pa_io_event& io : ios_) {
        if (io.dead || io.events == PA_IO_EVENT_NULL)
            continue;
        fds.push_back({ io.fd, ToPoll(io.events), 0 });
        prepared_.push_back(&io);
    }
    // Worked out afresh, since NoteDue can only bring it forward.
    earliest_.reset();
    for (const pa_time_event& t : timers_)
        if (!t.dead)
            NoteDue(t.due);
    // Deferred work is waiting, so the caller's poll must not block.
    if (enabledDeferred_ > 0)
        return Clock::now();
    return earliest_;
}

void PollLoop::Dispatch(std::span<const pollfd> fds)
{
    ++depth_;
    RunDeferred();
    RunTimers();
    // The descriptors Prepare appended are the last ones of `fds`.
    size_t first = fds.size() >= prepared_.size() ? fds.size() - prepared_.size() : 0;
    // With five entries in `fds` and two from Prepare, first is 3, and prepared_[0] goes with
    // fds[3].
    for (size_t i = 0; i < prepared_.size() && first + i < fds.size(); ++i) {
        pa_io_event* io = prepared_[i];
        short revents = fds[first + i].revents;
        // A callback earlier in this turn may have freed the event.
        if (io->dead || revents == 0)
            continue;
        io->callback(&api_, io, io->fd, FromPoll(revents), io->userdata);
    }
    // The pointers go before FreeDead erases their nodes, and depth_ must drop first or it would
    // return at once.
    prepared_.clear();
    --depth_;
    FreeDead();
}

void PollLoop::RunPending()
{
    // Not from inside a callback: the outer turn goes on anyway.
    if (depth_ > 0)
        return;
    std::vector<pollfd> fds;
    // Replaces what an earlier Prepare left in prepared_. If the owner was between its own Prepare
    // and Dispatch, that Dispatch finds no descriptors to serve, and those still ready show up at
    // the next poll.
    Prepare(fds);
    if (!fds.empty())
        ::poll(fds.data(), fds.size(), 0);
    Dispatch(fds);
}

void PollLoop::NoteDue(std::optional<Clock::time_point> due)
{
    if (due && (!earliest_ || *due < *earliest_))
        earliest_ = due;
}

// The loop runs at every turn of the program's, resting or not: nothing is
// walked that has nothing to do.
void PollLoop::RunDeferred()
{
    if (enabledDeferred_ == 0)
        return;
    // enabled is read just before each call, so one callback can still switch off a later event.
    for (pa_defer_event& d : deferred_)
        if (!d.dead && d.enabled)
            d.callback(&api_, &d, d.userdata);
}

void PollLoop::RunTimers()
{
    Clock::time_point now = Clock::now();
    if (!earliest_ || *earliest_ > now)
        return;
    earliest_.reset();
    for (pa_time_event& t : timers_) {
        if (t.dead || !t.due || *t.due > now)
            continue;
        // One shot, unless the callback restarts it.
        t.due.reset();
        timeval tv {};
        pa_timeval_store(&tv, pa_rtclock_now());
        // Marked as libpulse's own clock, the form ToClock recognises if the time comes back.
        tv.tv_usec |= RtClockBit;
        // due is already empty here, so a time_restart made by the callback stands.
        t.callback(&api_, &t, &tv, t.userdata);
    }
    // Finds the next deadline among timers not yet due and those just restarted.
    for (const pa_time_event& t : timers_)
        if (!t.dead)
            NoteDue(t.due);
}

void PollLoop::FreeDead()
{
    if (depth_ > 0 || !anyDead_)
        return;
    anyDead_ = false;
    ios_.remove_if([](const pa_io_event& e) { return e.dead; });
    timers_.remove_if([](const pa_time_event& e) { return e.dead; });
    deferred_.remove_if([](const pa_defer_event& e) { return e.dead; });
}

} // namespace tarvick::platform::pulse
