// The program's loop: descriptors registered once, changed and removed, from
// their own callbacks too; timers on the steady clock; deferred work and the
// hooks before the wait; a descriptor the kernel will not take told at once.
#include <gtest/gtest.h>

#include "harness/pipe.h"

#include "platform/linux/event_loop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvick::platform {
namespace {

using namespace std::chrono_literals;
using Clock = EventLoop::Clock;

// Far beyond anything the loop should take: a turn that ends by it did not
// end for what the test made ready.
constexpr auto Bound = 5s;

using e2e::Pipe;

struct SocketPair {
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    int fds[2] { -1, -1 };
};

// What each watched descriptor was told, turn by turn.
struct Told {
    std::vector<uint32_t> events;
    std::function<void(uint32_t)> Record()
    {
        return [this](uint32_t happened) { events.push_back(happened); };
    }
};

// One turn that must end before the bound, for what is ready.
Clock::duration TurnOnce(EventLoop& loop)
{
    auto start = Clock::now();
    loop.Turn(start + Bound);
    Clock::duration took = Clock::now() - start;
    EXPECT_LT(took, Bound) << "the turn waited for nothing that came";
    return took;
}

TEST(EventLoop, TellsEachDescriptorWhatIsReady)
{
    EventLoop loop;
    Pipe quiet, busy;
    SocketPair pair;
    Told toldQuiet, toldBusy, toldSocket;
    EventLoop::Owned<EventLoop::Io> a { loop, loop.Add(quiet.in(), EventLoop::Readable, toldQuiet.Record()) };
    EventLoop::Owned<EventLoop::Io> b { loop, loop.Add(busy.in(), EventLoop::Readable, toldBusy.Record()) };
    EventLoop::Owned<EventLoop::Io> c { loop,
        loop.Add(pair.fds[0], EventLoop::Readable | EventLoop::Writable, toldSocket.Record()) };
    ASSERT_TRUE(busy.Put());
    TurnOnce(loop);
    EXPECT_EQ(toldQuiet.events, std::vector<uint32_t> {});
    EXPECT_EQ(toldBusy.events, std::vector<uint32_t> { EventLoop::Readable });
    EXPECT_EQ(toldSocket.events, std::vector<uint32_t> { EventLoop::Writable });

    // Read, it waits again; what came since is told at the next turn.
    ASSERT_TRUE(busy.Take());
    ASSERT_EQ(write(pair.fds[1], "y", 1), 1);
    TurnOnce(loop);
    EXPECT_EQ(toldBusy.events.size(), 1u);
    EXPECT_EQ(toldSocket.events.back(), EventLoop::Readable | EventLoop::Writable);

    // Asked only to read, and the far end gone: a hang-up, unasked.
    loop.Modify(c.Get(), EventLoop::Readable);
    close(std::exchange(pair.fds[1], -1));
    TurnOnce(loop);
    EXPECT_TRUE(toldSocket.events.back() & EventLoop::HangUp);
    EXPECT_FALSE(toldSocket.events.back() & EventLoop::Writable);
}

TEST(EventLoop, ADescriptorAskingNothingIsToldNothingUntilItAsksAgain)
{
    EventLoop loop;
    Pipe pipe;
    Told told;
    EventLoop::Owned<EventLoop::Io> io { loop, loop.Add(pipe.in(), EventLoop::Readable, told.Record()) };
    loop.Modify(io.Get(), 0);
    ASSERT_TRUE(pipe.Put());
    // Its far end closed too: not even the hang-up wakes the loop for it.
    close(std::exchange(pipe.fds[1], -1));
    loop.Turn(Clock::now() + 20ms);
    EXPECT_EQ(told.events, std::vector<uint32_t> {});
    loop.Modify(io.Get(), EventLoop::Readable);
    TurnOnce(loop);
    ASSERT_EQ(told.events.size(), 1u);
    EXPECT_TRUE(told.events[0] & EventLoop::Readable);
}

TEST(EventLoop, WhatIsRemovedWhileDispatchingIsNotCalledAgain)
{
    EventLoop loop;
    Pipe first, second;
    ASSERT_TRUE(first.Put());
    ASSERT_TRUE(second.Put());
    int calls = 0;
    EventLoop::Io* ios[2] {};
    // Whichever is told first removes both, itself too.
    auto removeBoth = [&](uint32_t) {
        ++calls;
        loop.Remove(ios[0]);
        loop.Remove(ios[1]);
    };
    ios[0] = loop.Add(first.in(), EventLoop::Readable, removeBoth);
    ios[1] = loop.Add(second.in(), EventLoop::Readable, removeBoth);
    // And a timer that removes the other, due as well.
    int timerCalls = 0;
    EventLoop::Timer* timers[2] {};
    auto removeOther = [&] {
        ++timerCalls;
        loop.Remove(timers[0]);
        loop.Remove(timers[1]);
    };
    timers[0] = loop.AddTimer(Clock::now(), removeOther);
    timers[1] = loop.AddTimer(Clock::now(), removeOther);
    TurnOnce(loop);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timerCalls, 1);
    loop.Turn(Clock::now() + 20ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timerCalls, 1);
}

// Out of the kernel's set at once: its file, still open elsewhere, wakes
// nothing, and a new file under the old number is watched afresh.
TEST(EventLoop, ARemovedDescriptorIsForgottenAtOnce)
{
    EventLoop loop;
    Pipe old;
    int elsewhere = dup(old.in());
    ASSERT_GE(elsewhere, 0);
    int number = old.in();
    Told toldOld, toldNew;
    loop.Remove(loop.Add(number, EventLoop::Readable, toldOld.Record()));
    ASSERT_TRUE(old.Put());
    auto start = Clock::now();
    loop.Turn(start + 20ms);
    EXPECT_GE(Clock::now() - start, 20ms) << "woken for a descriptor removed";

    close(std::exchange(old.fds[0], -1));
    // The lowest free number: the old one.
    Pipe fresh;
    ASSERT_EQ(fresh.in(), number);
    EventLoop::Owned<EventLoop::Io> watch { loop, loop.Add(number, EventLoop::Readable, toldNew.Record()) };
    ASSERT_TRUE(fresh.Put());
    TurnOnce(loop);
    EXPECT_EQ(toldOld.events, std::vector<uint32_t> {});
    EXPECT_EQ(toldNew.events, std::vector<uint32_t> { EventLoop::Readable });
    close(elsewhere);
}

TEST(EventLoop, TimersRunOnceAtTheirTimeOnTheSteadyClock)
{
    EventLoop loop;
    std::vector<std::string> ran;
    Clock::time_point start = Clock::now();
    std::vector<Clock::duration> at;
    auto record = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            at.push_back(Clock::now() - start);
        };
    };
    EventLoop::Owned<EventLoop::Timer> late { loop, loop.AddTimer(start + 60ms, record("late")) };
    EventLoop::Owned<EventLoop::Timer> early { loop, loop.AddTimer(start + 20ms, record("early")) };
    EventLoop::Owned<EventLoop::Timer> never { loop, loop.AddTimer(start + 40ms, record("never")) };
    EventLoop::Owned<EventLoop::Timer> unarmed { loop, loop.AddTimer(std::nullopt, record("unarmed")) };
    loop.SetTimer(never.Get(), std::nullopt);
    while (ran.size() < 2 && Clock::now() - start < Bound)
        loop.Turn(start + Bound);
    ASSERT_EQ(ran, (std::vector<std::string> { "early", "late" }));
    EXPECT_GE(at[0], 20ms);
    EXPECT_GE(at[1], 60ms);

    // Once only, unless set again.
    loop.Turn(Clock::now() + 20ms);
    EXPECT_EQ(ran.size(), 2u);
    loop.SetTimer(early.Get(), Clock::now() + 10ms);
    TurnOnce(loop);
    EXPECT_EQ(ran.back(), "early");
}

TEST(EventLoop, WaitsUntilItsLimitWhenNothingComes)
{
    EventLoop loop;
    Pipe quiet;
    Told told;
    EventLoop::Owned<EventLoop::Io> io { loop, loop.Add(quiet.in(), EventLoop::Readable, told.Record()) };
    auto start = Clock::now();
    loop.Turn(start + 20ms);
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_EQ(told.events, std::vector<uint32_t> {});
}

TEST(EventLoop, DeferredWorkRunsEveryTurnWhileEnabledAndKeepsTheLoopAwake)
{
    EventLoop loop;
    int runs = 0;
    EventLoop::Owned<EventLoop::Deferred> work { loop, loop.AddDeferred([&] { ++runs; }) };
    TurnOnce(loop);
    TurnOnce(loop);
    EXPECT_EQ(runs, 2);
    loop.EnableDeferred(work.Get(), false);
    auto start = Clock::now();
    loop.Turn(start + 20ms);
    EXPECT_GE(Clock::now() - start, 20ms) << "nothing to do, it sleeps";
    EXPECT_EQ(runs, 2);
}

TEST(EventLoop, HooksRunBeforeEveryWaitAndOneThatDidSomethingKeepsItAwake)
{
    EventLoop loop;
    int runs = 0;
    bool busy = true;
    EventLoop::Owned<EventLoop::Hook> hook { loop, loop.AddHook([&] {
        ++runs;
        return std::exchange(busy, false);
    }) };
    TurnOnce(loop);
    EXPECT_EQ(runs, 1);
    auto start = Clock::now();
    loop.Turn(start + 20ms);
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_EQ(runs, 2);
}

// A callback that turns the loop itself, as the error box does from a tick.
TEST(EventLoop, ATurnInsideACallbackServesWhatWasReadyOnce)
{
    EventLoop loop;
    Pipe first, second;
    ASSERT_TRUE(first.Put());
    ASSERT_TRUE(second.Put());
    int toldFirst = 0, toldSecond = 0;
    bool nested = false;
    auto serve = [&](Pipe& pipe, int& told) {
        return [&](uint32_t) {
            ++told;
            EXPECT_TRUE(pipe.Take());
            if (!std::exchange(nested, true))
                loop.Turn(Clock::now() + 20ms);
        };
    };
    EventLoop::Owned<EventLoop::Io> a { loop, loop.Add(first.in(), EventLoop::Readable, serve(first, toldFirst)) };
    EventLoop::Owned<EventLoop::Io> b { loop, loop.Add(second.in(), EventLoop::Readable, serve(second, toldSecond)) };
    TurnOnce(loop);
    // Each was read once: the outer turn did not tell the other again
    // after the inner one had served it.
    EXPECT_EQ(toldFirst + toldSecond, 2);
    EXPECT_EQ(toldFirst, 1);
    EXPECT_EQ(toldSecond, 1);
}

struct InvalidCase {
    std::string name;
    // A descriptor the kernel will not watch, and what keeps it so.
    std::function<int(EventLoop& loop, std::vector<int>& keep)> make;
};

void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }

class InvalidDescriptorTest : public testing::TestWithParam<InvalidCase> { };

TEST_P(InvalidDescriptorTest, IsToldAtOnceWithWhateverElseIsReady)
{
    EventLoop loop;
    std::vector<int> keep;
    Pipe busy;
    ASSERT_TRUE(busy.Put());
    Told toldBad, toldBusy;
    int bad = GetParam().make(loop, keep);
    EventLoop::Owned<EventLoop::Io> io { loop, loop.Add(bad, EventLoop::Readable, toldBad.Record()) };
    EventLoop::Owned<EventLoop::Io> other { loop, loop.Add(busy.in(), EventLoop::Readable, toldBusy.Record()) };
    TurnOnce(loop);
    EXPECT_EQ(toldBad.events, std::vector<uint32_t> { EventLoop::Error });
    EXPECT_EQ(toldBusy.events, std::vector<uint32_t> { EventLoop::Readable });
    // Told again at every turn until it is removed; then the loop sleeps.
    ASSERT_TRUE(busy.Take());
    TurnOnce(loop);
    EXPECT_EQ(toldBad.events.size(), 2u);
    io.Reset();
    auto start = Clock::now();
    loop.Turn(start + 20ms);
    EXPECT_GE(Clock::now() - start, 20ms);
    for (int fd : keep)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InvalidDescriptorTest,
    testing::Values(
        InvalidCase { "Closed",
            [](EventLoop&, std::vector<int>&) {
                Pipe gone;
                return gone.in(); // closed as it goes
            } },
        InvalidCase { "PlainFile",
            [](EventLoop&, std::vector<int>& keep) {
                int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
                keep.push_back(fd);
                return fd;
            } },
        InvalidCase { "WatchedAlready",
            [](EventLoop& loop, std::vector<int>& keep) {
                int fds[2];
                EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
                keep.insert(keep.end(), { fds[0], fds[1] });
                loop.Add(fds[0], EventLoop::Readable, [](uint32_t) { });
                return fds[0];
            } }),
    [](const testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

} // namespace
} // namespace tarvick::platform
