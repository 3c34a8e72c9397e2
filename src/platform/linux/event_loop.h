// The program's one loop on Linux, in the shape of the small loops that
// register: a source adds its descriptor once, with what it waits for and a
// callback, changes what it waits for, and removes it. Nothing is rebuilt
// from one wait to the next: the kernel's epoll set holds the descriptors.
// Timers stand on the steady clock (CLOCK_MONOTONIC), deferred work runs at
// the next turn, and hooks run before every wait. One thread only.
//
// Whatever is removed while the loop dispatches is not called again, and
// its record lives on until the dispatch is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>

struct epoll_event;

namespace tarvick::platform {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;

    // What a descriptor waits for (Readable, Writable) and what its callback
    // is told: those, and HangUp and Error, which come unasked. A descriptor
    // the kernel will not watch (closed, a plain file, one watched already)
    // is told Error at the next turn, at once, until it is removed.
    enum : uint32_t { Readable = 1, Writable = 2, HangUp = 4, Error = 8 };

    struct Io;
    struct Timer;
    struct Deferred;
    struct Hook;

    EventLoop();
    // What is still added goes with it; every Owned handle must go first.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Events 0: nothing is told of it until it asks again.
    Io* Add(int fd, uint32_t events, std::function<void(uint32_t happened)> callback);
    void Modify(Io* io, uint32_t events);
    void Remove(Io* io);

    // Runs once, at `due` or as soon after as the loop turns (none: not
    // armed), unless set again.
    Timer* AddTimer(std::optional<Clock::time_point> due, std::function<void()> callback);
    void SetTimer(Timer* timer, std::optional<Clock::time_point> due);
    void Remove(Timer* timer);

    // Runs at every turn while enabled (as it starts); while one is, the
    // loop does not sleep.
    Deferred* AddDeferred(std::function<void()> callback);
    void EnableDeferred(Deferred* deferred, bool enabled);
    void Remove(Deferred* deferred);

    // Runs before every wait. True: it did something its owner's caller
    // must see first, so the wait only looks.
    Hook* AddHook(std::function<bool()> callback);
    void Remove(Hook* hook);

    // One turn: the hooks, a wait until a descriptor is ready, a timer is
    // due or `until` comes, and then the deferred work, the ready
    // descriptors and the due timers, in that order. A callback may turn the loop
    // itself (a box's own loop): the outer turn then ends, as what it had
    // found ready has been served.
    void Turn(std::optional<Clock::time_point> until = std::nullopt);

    // Removes what it holds as it goes.
    template <class T>
    class Owned {
    public:
        Owned() = default;
        Owned(EventLoop& loop, T* item)
            : loop_(&loop)
            , item_(item)
        {
        }
        Owned(Owned&& other) noexcept
            : loop_(other.loop_)
            , item_(std::exchange(other.item_, nullptr))
        {
        }
        Owned& operator=(Owned&& other) noexcept
        {
            if (this != &other) {
                Reset();
                loop_ = other.loop_;
                item_ = std::exchange(other.item_, nullptr);
            }
            return *this;
        }
        ~Owned() { Reset(); }

        T* Get() const { return item_; }
        explicit operator bool() const { return item_ != nullptr; }
        void Reset()
        {
            if (item_)
                loop_->Remove(std::exchange(item_, nullptr));
        }

    private:
        EventLoop* loop_ = nullptr;
        T* item_ = nullptr;
    };

private:
    void Register(Io& io);
    int Wait(::epoll_event* events, int count, std::optional<Clock::time_point> wake);
    void Dispatch(const ::epoll_event* events, int count, unsigned long turn);
    void NoteDead();
    void FreeDead();

    int epoll_ = -1;
    std::list<Io> ios_;
    std::list<Timer> timers_;
    std::list<Deferred> deferred_;
    std::list<Hook> hooks_;
    int invalid_ = 0;
    int enabledDeferred_ = 0;
    // Turns under way: more than one while a callback turns the loop.
    int depth_ = 0;
    unsigned long turns_ = 0;
    bool anyDead_ = false;
};

} // namespace tarvick::platform
