#include "platform/linux/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace tarvick::platform {

struct EventLoop::Io {
    int fd;
    uint32_t events;
    std::function<void(uint32_t)> callback;
    bool registered = false; // in the kernel's set
    bool invalid = false;    // refused by it
    bool dead = false;
};

struct EventLoop::Timer {
    std::optional<Clock::time_point> due;
    std::function<void()> callback;
    bool dead = false;
};

struct EventLoop::Deferred {
    std::function<void()> callback;
    bool enabled = true;
    bool dead = false;
};

struct EventLoop::Hook {
    std::function<bool()> callback;
    bool dead = false;
};

namespace {

uint32_t ToEpoll(uint32_t events)
{
    return (events & EventLoop::Readable ? uint32_t(EPOLLIN) : 0u)
        | (events & EventLoop::Writable ? uint32_t(EPOLLOUT) : 0u);
}

uint32_t FromEpoll(uint32_t events)
{
    return (events & (EPOLLIN | EPOLLPRI) ? EventLoop::Readable : 0u) | (events & EPOLLOUT ? EventLoop::Writable : 0u)
        | (events & EPOLLHUP ? EventLoop::HangUp : 0u) | (events & EPOLLERR ? EventLoop::Error : 0u);
}

// epoll_pwait2 came with Linux 5.11; before it, whole milliseconds,
// rounded up so that a deadline is never woken for early.
int WaitOn(int epoll, epoll_event* events, int count, const timespec* timeout)
{
    static bool nanoseconds = true;
    if (nanoseconds) {
        int ready = epoll_pwait2(epoll, events, count, timeout, nullptr);
        if (ready >= 0 || errno != ENOSYS)
            return ready;
        nanoseconds = false;
    }
    int ms = -1;
    if (timeout) {
        long long total = timeout->tv_sec * 1000LL + (timeout->tv_nsec + 999'999) / 1'000'000;
        ms = int(std::min<long long>(total, INT_MAX));
    }
    return epoll_wait(epoll, events, count, ms);
}

} // namespace

EventLoop::EventLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC))
{
    if (epoll_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot wait for events");
}

EventLoop::~EventLoop()
{
    close(epoll_);
}

EventLoop::Io* EventLoop::Add(int fd, uint32_t events, std::function<void(uint32_t)> callback)
{
    Io& io = ios_.emplace_back(Io { fd, events, std::move(callback) });
    Register(io);
    return &io;
}

void EventLoop::Modify(Io* io, uint32_t events)
{
    if (io->events == events)
        return;
    io->events = events;
    Register(*io);
}

// The kernel's set, brought in line with what `io` asks. A descriptor that
// asks nothing is out of it: no hang-up keeps the loop awake for it.
void EventLoop::Register(Io& io)
{
    if (io.invalid)
        return;
    if (ToEpoll(io.events) == 0) {
        if (io.registered)
            epoll_ctl(epoll_, EPOLL_CTL_DEL, io.fd, nullptr);
        io.registered = false;
        return;
    }
    epoll_event event {};
    event.events = ToEpoll(io.events);
    event.data.ptr = &io;
    int done = epoll_ctl(epoll_, io.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, io.fd, &event);
    // Closed and opened again under the same number, unannounced: the old
    // file left the set with its close.
    if (done < 0 && io.registered && errno == ENOENT)
        done = epoll_ctl(epoll_, EPOLL_CTL_ADD, io.fd, &event);
    io.registered = done == 0;
    if (!io.registered) {
        io.invalid = true;
        ++invalid_;
    }
}

// Out of the kernel's set at once, while the descriptor is still open: its
// number may be taken again by the next file the program opens.
void EventLoop::Remove(Io* io)
{
    if (io->registered)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, io->fd, nullptr);
    io->registered = false;
    if (io->invalid)
        --invalid_;
    io->invalid = false;
    io->dead = true;
    NoteDead();
}

EventLoop::Timer* EventLoop::AddTimer(std::optional<Clock::time_point> due, std::function<void()> callback)
{
    return &timers_.emplace_back(Timer { due, std::move(callback) });
}

void EventLoop::SetTimer(Timer* timer, std::optional<Clock::time_point> due)
{
    timer->due = due;
}

void EventLoop::Remove(Timer* timer)
{
    timer->due.reset();
    timer->dead = true;
    NoteDead();
}

EventLoop::Deferred* EventLoop::AddDeferred(std::function<void()> callback)
{
    ++enabledDeferred_;
    return &deferred_.emplace_back(Deferred { std::move(callback) });
}

void EventLoop::EnableDeferred(Deferred* deferred, bool enabled)
{
    if (deferred->dead || deferred->enabled == enabled)
        return;
    deferred->enabled = enabled;
    enabledDeferred_ += enabled ? 1 : -1;
}

void EventLoop::Remove(Deferred* deferred)
{
    EnableDeferred(deferred, false);
    deferred->dead = true;
    NoteDead();
}

EventLoop::Hook* EventLoop::AddHook(std::function<bool()> callback)
{
    return &hooks_.emplace_back(Hook { std::move(callback) });
}

void EventLoop::Remove(Hook* hook)
{
    hook->dead = true;
    NoteDead();
}

void EventLoop::NoteDead()
{
    anyDead_ = true;
    if (depth_ == 0)
        FreeDead();
}

void EventLoop::FreeDead()
{
    if (!anyDead_)
        return;
    anyDead_ = false;
    ios_.remove_if([](const Io& io) { return io.dead; });
    timers_.remove_if([](const Timer& timer) { return timer.dead; });
    deferred_.remove_if([](const Deferred& deferred) { return deferred.dead; });
    hooks_.remove_if([](const Hook& hook) { return hook.dead; });
}

void EventLoop::Turn(std::optional<Clock::time_point> until)
{
    struct Depth {
        EventLoop& loop;
        explicit Depth(EventLoop& l)
            : loop(l)
        {
            ++loop.depth_;
        }
        ~Depth()
        {
            if (--loop.depth_ == 0)
                loop.FreeDead();
        }
    } depth { *this };
    unsigned long turn = ++turns_;

    bool busy = false;
    for (Hook& hook : hooks_)
        if (!hook.dead)
            busy |= hook.callback();
    std::optional<Clock::time_point> wake = until;
    if (busy || enabledDeferred_ > 0 || invalid_ > 0)
        wake = Clock::now();
    else
        for (const Timer& timer : timers_)
            if (timer.due && (!wake || *timer.due < *wake))
                wake = timer.due;
    // More ready than this: the rest at the next turn, as they stay ready.
    epoll_event events[8];
    int count = Wait(events, int(std::size(events)), wake);
    if (count < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot wait for events");
    Dispatch(events, std::max(count, 0), turn);
}

int EventLoop::Wait(epoll_event* events, int count, std::optional<Clock::time_point> wake)
{
    if (!wake)
        return WaitOn(epoll_, events, count, nullptr);
    auto left = std::max(*wake - Clock::now(), Clock::duration::zero());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout { time_t(seconds.count()), long(std::chrono::nanoseconds(left - seconds).count()) };
    return WaitOn(epoll_, events, count, &timeout);
}

// Ends once a callback has turned the loop itself: what this turn found is
// stale, and what is still to do, the next turn finds again.
void EventLoop::Dispatch(const epoll_event* events, int count, unsigned long turn)
{
    if (enabledDeferred_ > 0)
        for (Deferred& deferred : deferred_)
            if (!deferred.dead && deferred.enabled) {
                deferred.callback();
                if (turns_ != turn)
                    return;
            }
    if (invalid_ > 0)
        for (Io& io : ios_)
            if (!io.dead && io.invalid) {
                io.callback(Error);
                if (turns_ != turn)
                    return;
            }
    for (int i = 0; i < count; ++i) {
        Io& io = *static_cast<Io*>(events[i].data.ptr);
        uint32_t happened = FromEpoll(events[i].events) & (io.events | HangUp | Error);
        if (io.dead || !io.registered || happened == 0)
            continue;
        io.callback(happened);
        if (turns_ != turn)
            return;
    }
    // Last, as a timer's message comes only when no other is waiting: a
    // close that came with a tick due is handled first.
    Clock::time_point now = Clock::now();
    for (Timer& timer : timers_)
        if (!timer.dead && timer.due && *timer.due <= now) {
            timer.due.reset();
            timer.callback();
            if (turns_ != turn)
                return;
        }
}

} // namespace tarvick::platform
