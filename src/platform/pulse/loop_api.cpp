/*
 * Puts libpulse's io, time and defer events on the program's EventLoop by filling in a
 * pa_mainloop_api. An event is a list node whose address is both libpulse's handle and what the
 * loop's callback captures. When the loop fires, a Calling raises calling_ around libpulse's
 * callback, and the outermost one erases what was freed meanwhile. A free takes the part off the
 * loop, marks the node dead, then tries FreeDead.
 */
#include "platform/pulse/loop_api.h"

#include <pulse/timeval.h>

#include <sys/time.h>

#include <chrono>
#include <optional>

using tarvick::platform::EventLoop;
using tarvick::platform::pulse::LoopApi;

namespace tarvick::platform::pulse {

// What libpulse handed over with an event, and the loop's part of it.
template <class Callback, class Destroy, class Part>
struct Event {
    // The enable, restart and free calls pass the event alone, so this is their way back to the
    // loop.
    LoopApi* owner;
    Callback callback;
    void* userdata;
    Destroy destroy = nullptr;
    // Set after the node is made, as the loop's callback captures the node's address. Once dead is
    // set, the part is off the loop and must not be used.
    Part* part = nullptr;
    bool dead = false;
};

} // namespace tarvick::platform::pulse

struct pa_io_event : tarvick::platform::pulse::Event<pa_io_event_cb_t, pa_io_event_destroy_cb_t, EventLoop::Io> {
    int fd;
};

struct pa_time_event
    : tarvick::platform::pulse::Event<pa_time_event_cb_t, pa_time_event_destroy_cb_t, EventLoop::Timer> { };

struct pa_defer_event
    : tarvick::platform::pulse::Event<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t, EventLoop::Deferred> {
    // Kept here too because RunDeferredNow walks the list itself.
    bool enabled = true;
};

namespace tarvick::platform::pulse {

using Clock = EventLoop::Clock;

// While libpulse's callbacks run: what they free is only marked.
struct Calling {
    explicit Calling(LoopApi& api)
        : api(api)
    {
        // A count, not a flag: a callback that turns the loop again takes it from 1 to 2, and the
        // fall back to 1 erases nothing the outer callback still uses.
        ++api.calling_;
    }
    ~Calling()
    {
        if (--api.calling_ == 0)
            api.FreeDead();
    }
    LoopApi& api;
};

namespace {

// libpulse gives a loop that is not its own every time on the wall clock.
// Each is taken onto the steady clock once, as it is set: a change of the
// wall clock after that changes nothing.
std::optional<Clock::time_point> ToClock(const timeval* tv)
{
    if (!tv)
        return std::nullopt;
    timeval now {};
    gettimeofday(&now, nullptr);
    // Signed, as pa_usec_t is not: a time of 1,000,000 us met at 1,250,000 gives -250,000, a point
    // already past, not a huge wait.
    return Clock::now() + std::chrono::microseconds(int64_t(pa_timeval_load(tv)) - int64_t(pa_timeval_load(&now)));
}

uint32_t ToLoop(pa_io_event_flags_t events)
{
    return (events & PA_IO_EVENT_INPUT ? EventLoop::Readable : 0u) | (events & PA_IO_EVENT_OUTPUT ? EventLoop::Writable : 0u);
}

pa_io_event_flags_t FromLoop(uint32_t happened)
{
    return pa_io_event_flags_t((happened & EventLoop::Readable ? PA_IO_EVENT_INPUT : 0)
        | (happened & EventLoop::Writable ? PA_IO_EVENT_OUTPUT : 0) | (happened & EventLoop::HangUp ? PA_IO_EVENT_HANGUP : 0)
        | (happened & EventLoop::Error ? PA_IO_EVENT_ERROR : 0));
}

// Erases nothing itself: the caller removes the part before and runs FreeDead after.
template <class Event>
void Free(Event* e, bool& anyDead)
{
    e->dead = true;
    anyDead = true;
    if (e->destroy)
        e->destroy(e->owner->Api(), e, e->userdata);
}

} // namespace

LoopApi::LoopApi(EventLoop& loop)
    : loop_(loop)
{
    api_.userdata = this;
    api_.io_new = [](pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb, void* userdata) {
        LoopApi& self = *static_cast<LoopApi*>(a->userdata);
        // A std::list never moves its nodes, so e stays valid while others come and go.
        pa_io_event* e = &self.ios_.emplace_back(pa_io_event { { &self, cb, userdata }, fd });
        e->part = self.loop_.Add(fd, ToLoop(events), [&self, e](uint32_t happened) {
            // If the callback frees e, the node is still there until this goes out of scope.
            Calling calling(self);
            e->callback(&self.api_, e, e->fd, FromLoop(happened), e->userdata);
        });
        return e;
    };
    api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) { e->owner->loop_.Modify(e->part, ToLoop(events)); };
    api_.io_free = [](pa_io_event* e) {
        e->owner->loop_.Remove(e->part);
        Free(e, e->owner->anyDead_);
        // Must come last: outside callbacks it erases e at once, while inside one calling_ is
        // above zero and it returns.
        e->owner->FreeDead();
    };
    api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { e->destroy = cb; };

    api_.time_new = [](pa_mainloop_api* a, const timeval* tv, pa_time_event_cb_t cb, void* userdata) {
        LoopApi& self = *static_cast<LoopApi*>(a->userdata);
        pa_time_event* e = &self.timers_.emplace_back(pa_time_event { { &self, cb, userdata } });
        e->part = self.loop_.AddTimer(ToClock(tv), [&self, e] {
            Calling calling(self);
            timeval now {};
            gettimeofday(&now, nullptr);
            e->callback(&self.api_, e, &now, e->userdata);
        });
        return e;
    };
    api_.time_restart = [](pa_time_event* e, const timeval* tv) { e->owner->loop_.SetTimer(e->part, ToClock(tv)); };
    api_.time_free = [](pa_time_event* e) {
        e->owner->loop_.Remove(e->part);
        Free(e, e->owner->anyDead_);
        e->owner->FreeDead();
    };
    api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { e->destroy = cb; };

    api_.defer_new = [](pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
        LoopApi& self = *static_cast<LoopApi*>(a->userdata);
        pa_defer_event* e = &self.deferred_.emplace_back(pa_defer_event { { &self, cb, userdata } });
        e->part = self.loop_.AddDeferred([&self, e] {
            Calling calling(self);
            e->callback(&self.api_, e, e->userdata);
        });
        return e;
    };
    api_.defer_enable = [](pa_defer_event* e, int enable) {
        e->enabled = enable != 0;
        e->owner->loop_.EnableDeferred(e->part, e->enabled);
    };
    api_.defer_free = [](pa_defer_event* e) {
        e->owner->loop_.Remove(e->part);
        Free(e, e->owner->anyDead_);
        e->owner->FreeDead();
    };
    api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { e->destroy = cb; };
    // There is no loop of libpulse's own to quit.
    api_.quit = [](pa_mainloop_api*, int) { };
}

LoopApi::~LoopApi()
{
    // The loop's callbacks for live events capture this object and the node, so they must go
    // before the lists do. Dead events lost their part when freed.
    for (pa_io_event& e : ios_)
        if (!e.dead)
            loop_.Remove(e.part);
    for (pa_time_event& e : timers_)
        if (!e.dead)
            loop_.Remove(e.part);
    for (pa_defer_event& e : deferred_)
        if (!e.dead)
            loop_.Remove(e.part);
}

void LoopApi::RunDeferredNow()
{
    if (calling_ > 0)
        return;
    Calling calling(*this);
    // Callbacks may free events during the walk, as the raised calling_ keeps the nodes in place.
    // An event added meanwhile is at the end and is reached in this same pass.
    for (pa_defer_event& e : deferred_)
        if (!e.dead && e.enabled)
            e.callback(&api_, &e, e.userdata);
}

void LoopApi::FreeDead()
{
    if (calling_ > 0 || !anyDead_)
        return;
    anyDead_ = false;
    ios_.remove_if([](const pa_io_event& e) { return e.dead; });
    timers_.remove_if([](const pa_time_event& e) { return e.dead; });
    deferred_.remove_if([](const pa_defer_event& e) { return e.dead; });
}

} // namespace tarvick::platform::pulse
