#include "platform/x11/descriptor_watch.h"
#include "platform/x11/session.h"
#include "platform/x11/x11_internal.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvick::platform::x11 {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// The timer and the waits run on the monotonic clock: a change of the wall
// clock changes nothing.
Nanoseconds MonotonicNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + Nanoseconds(now.tv_nsec);
}

timespec ToTimespec(Nanoseconds time)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    return { seconds.count(), (time - seconds).count() };
}

struct Ready {
    bool signals = false;
    bool session = false;
};

} // namespace

struct X11Shell::Impl {
    Impl(Connection::State& x_, CloseSignals& signals_)
        : x(x_)
        , signals(signals_)
    {
    }

    // With `done`, returns as soon as the events read say so.
    void Turn(const std::function<bool()>& done = {});
    Ready Wait();
    void HandleSignals();
    void HandleSession();
    void Tick();
    void SessionEnds();

    Connection::State& x;
    CloseSignals& signals;
    std::vector<LoopSource*> sources;
    // Kept from turn to turn: a turn allocates nothing.
    std::vector<pollfd> fds;
    std::vector<size_t> firsts;
    DescriptorWatch watch;
    // The sources' DescriptorChanges() summed, at the last wait.
    uint64_t descriptorChanges = 0;
    bool xReadable = false;
    std::unique_ptr<SessionClient> session;
    std::optional<Nanoseconds> interval;
    Nanoseconds deadline {};
    std::optional<int> quitCode;
    bool closeRequested = false;
    ShellEvents* events = nullptr; // while Run() runs
};

// One wakeup of the loop. Every handler may post the quit, and then nothing
// more is handled.
void X11Shell::Impl::Turn(const std::function<bool()>& done)
{
    // The connection is read only when the last wait found it readable:
    // the tick's pointer reply brings whatever came before it anyway.
    if (std::exchange(xReadable, false))
        x.ReadEvents();
    else
        x.HandleQueued();
    if (done && done())
        return;
    x.Flush();
    Ready ready = Wait();
    if (ready.signals)
        HandleSignals();
    if (ready.session && !quitCode)
        HandleSession();
    if (!quitCode)
        Tick();
}

// Until the X connection, a signal or the session manager has something, or
// the tick is due.
Ready X11Shell::Impl::Wait()
{
    fds.clear();
    fds.push_back({ ConnectionNumber(x.display), POLLIN, 0 });
    fds.push_back({ signals.Fd(), POLLIN, 0 });
    fds.push_back({ session ? session->Fd() : -1, POLLIN, 0 });
    std::optional<Nanoseconds> until;
    if (interval)
        until = deadline;
    // Events the flush read are handled at once, not after the tick's wait.
    if (x.Queued())
        until = MonotonicNow();
    // Each source's descriptors follow the ones before it.
    firsts.clear();
    for (LoopSource* source : sources) {
        firsts.push_back(fds.size());
        if (auto due = source->Prepare(fds)) {
            Nanoseconds at = MonotonicNow() + (*due - std::chrono::steady_clock::now());
            until = until ? std::min(*until, at) : at;
        }
    }
    timespec timeout {};
    timespec* limit = nullptr;
    if (until) {
        timeout = ToTimespec(std::max(*until - MonotonicNow(), Nanoseconds::zero()));
        limit = &timeout;
    }
    uint64_t changes = 0;
    for (const LoopSource* source : sources)
        changes += source->DescriptorChanges();
    bool renewed = changes != descriptorChanges;
    descriptorChanges = changes;
    int polled = watch.Wait(fds, limit, renewed);
    if (polled < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "cannot wait for events");
    if (polled < 0)
        for (pollfd& fd : fds)
            fd.revents = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        size_t end = i + 1 < sources.size() ? firsts[i + 1] : fds.size();
        sources[i]->Dispatch(std::span<const pollfd>(fds).first(end));
    }
    if (polled < 0)
        return {};
    xReadable = fds[0].revents != 0;
    return { (fds[1].revents & POLLIN) != 0, fds[2].revents != 0 };
}

void X11Shell::Impl::HandleSignals()
{
    signalfd_siginfo info;
    while (!quitCode && read(signals.Fd(), &info, sizeof info) == ssize_t(sizeof info)) {
        closeRequested = true;
        signals.Heard();
        if (events)
            events->OnCloseRequest();
        else
            quitCode = 0; // a box of the start-up: nothing to shut down yet
    }
}

void X11Shell::Impl::HandleSession()
{
    if (session->Process())
        return;
    std::cerr << "tarvick: lost the connection to the session manager" << std::endl;
    session.reset();
}

// Deadlines are absolute, so ticks do not drift.
void X11Shell::Impl::Tick()
{
    // No tick before the loop proper: a box of the start-up delivers none.
    if (!interval || !events)
        return;
    Nanoseconds now = MonotonicNow();
    if (now < deadline)
        return;
    deadline += *interval;
    // Behind by a whole interval or more (the process was stopped, say):
    // one tick now, never a burst of the missed ones.
    if (deadline <= now)
        deadline = now + *interval;
    events->OnTimer();
}

// The manager's Die: the session ends, which the program hears as the close
// query that ends it.
void X11Shell::Impl::SessionEnds()
{
    closeRequested = true;
    signals.Heard();
    if (events)
        events->OnQueryEndSession();
    else
        quitCode = 0;
}

X11Shell::X11Shell(Connection& connection, CloseSignals& signals)
    : impl_(std::make_unique<Impl>(connection.Get(), signals))
{
    Impl* impl = impl_.get();
    impl_->session = SessionClient::Join([impl] { impl->SessionEnds(); });
}

X11Shell::~X11Shell() = default;

void X11Shell::SetTitle(std::string_view title)
{
    title_ = title;
}

// There is no window at all on X11, so nothing to hide.
void X11Shell::HideApplicationWindow() { }

void X11Shell::AddSource(LoopSource& source)
{
    impl_->sources.push_back(&source);
}

bool X11Shell::InSession() const
{
    return impl_->session != nullptr;
}

bool X11Shell::CloseRequested() const
{
    return impl_->closeRequested;
}

void X11Shell::StartTimer(Milliseconds interval)
{
    impl_->interval = interval;
    impl_->deadline = MonotonicNow() + interval;
}

void X11Shell::StopTimer()
{
    impl_->interval.reset();
}

int X11Shell::Run(ShellEvents& events)
{
    Impl& s = *impl_;
    struct Handling {
        Impl& s;
        ~Handling() { s.events = nullptr; }
    } handling { s };
    s.events = &events;
    while (!s.quitCode)
        s.Turn();
    return *s.quitCode;
}

void X11Shell::RunUntil(const std::function<bool()>& done)
{
    while (!impl_->quitCode && !done())
        impl_->Turn(done);
}

void X11Shell::PostQuit(int code)
{
    if (!impl_->quitCode)
        impl_->quitCode = code;
}

void X11Shell::Sleep(Milliseconds duration)
{
    // What was drawn before the wait must be seen during it.
    impl_->x.Flush();
    CloseSignals::OwnWait own(impl_->signals);
    timespec until = ToTimespec(MonotonicNow() + duration);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void WaitAfterTheEnd(Connection::State& x, const CloseSignals& signals, std::chrono::steady_clock::time_point until,
    const std::function<bool()>& done)
{
    for (;;) {
        x.DrainEvents();
        if (done())
            return;
        x.Flush();
        auto left = std::chrono::ceil<Milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= Milliseconds::zero())
            return;
        pollfd fds[] = {
            { ConnectionNumber(x.display), POLLIN, 0 },
            { signals.Fd(), POLLIN, 0 },
        };
        if (poll(fds, 2, int(left.count())) > 0 && (fds[1].revents & POLLIN))
            return;
    }
}

} // namespace tarvick::platform::x11
