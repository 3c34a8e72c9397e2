#include "platform/x11/session.h"
#include "platform/x11/x11_internal.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <thread>

namespace tarvick::platform::x11 {

using Clock = EventLoop::Clock;

// Every handler may post the quit, and then nothing more is handled.
struct X11Shell::Impl {
    Impl(Connection::State& x_, CloseSignals& signals_, EventLoop& loop_)
        : x(x_)
        , signals(signals_)
        , loop(loop_)
    {
    }

    void HandleSignals();
    void HandleSession();
    void Tick();
    void ArmTick();
    void SessionEnds();

    Connection::State& x;
    CloseSignals& signals;
    EventLoop& loop;
    ConnectionSource connection { x, loop };
    EventLoop::Owned<EventLoop::Io> closeSignals {
        loop, loop.Add(signals.Fd(), EventLoop::Readable, [this](uint32_t) { HandleSignals(); })
    };
    std::unique_ptr<SessionClient> session;
    EventLoop::Owned<EventLoop::Io> sessionMessages;
    EventLoop::Owned<EventLoop::Timer> tick { loop, loop.AddTimer(std::nullopt, [this] { Tick(); }) };
    std::optional<Clock::duration> interval;
    Clock::time_point deadline {};
    std::optional<int> quitCode;
    bool closeRequested = false;
    ShellEvents* events = nullptr; // while Run() runs
};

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
    if (quitCode || session->Process())
        return;
    std::cerr << "tarvick: lost the connection to the session manager" << std::endl;
    sessionMessages.Reset();
    session.reset();
}

// Deadlines are absolute, so ticks do not drift.
void X11Shell::Impl::Tick()
{
    if (!interval || !events || quitCode)
        return;
    Clock::time_point now = Clock::now();
    deadline += *interval;
    // Behind by a whole interval or more (the process was stopped, say):
    // one tick now, never a burst of the missed ones.
    if (deadline <= now)
        deadline = now + *interval;
    ArmTick();
    events->OnTimer();
}

// No tick before the loop proper: a box of the start-up delivers none.
void X11Shell::Impl::ArmTick()
{
    loop.SetTimer(tick.Get(), interval && events ? std::optional(deadline) : std::nullopt);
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

X11Shell::X11Shell(Connection& connection, CloseSignals& signals, EventLoop& loop)
    : impl_(std::make_unique<Impl>(connection.Get(), signals, loop))
{
    Impl& s = *impl_;
    s.session = SessionClient::Join([&s] { s.SessionEnds(); });
    if (s.session)
        s.sessionMessages = { loop, loop.Add(s.session->Fd(), EventLoop::Readable, [&s](uint32_t) { s.HandleSession(); }) };
}

X11Shell::~X11Shell() = default;

// There is no window at all on X11, so the title names nothing.
void X11Shell::SetTitle(std::string_view) { }

// Nor is there anything to hide.
void X11Shell::HideApplicationWindow() { }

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
    impl_->deadline = Clock::now() + interval;
    impl_->ArmTick();
}

void X11Shell::StopTimer()
{
    impl_->interval.reset();
    impl_->ArmTick();
}

int X11Shell::Run(ShellEvents& events)
{
    Impl& s = *impl_;
    struct Handling {
        Impl& s;
        ~Handling()
        {
            s.events = nullptr;
            s.ArmTick();
        }
    } handling { s };
    s.events = &events;
    s.ArmTick();
    while (!s.quitCode)
        s.loop.Turn();
    return *s.quitCode;
}

void X11Shell::RunUntil(const std::function<bool()>& done)
{
    while (!impl_->quitCode && !done())
        impl_->loop.Turn();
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
    std::this_thread::sleep_until(Clock::now() + duration);
}

} // namespace tarvick::platform::x11
