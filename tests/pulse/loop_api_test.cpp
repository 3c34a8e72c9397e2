// libpulse's main loop calls on the program's loop, as libpulse makes them:
// no server needed.
#include "harness/pipe.h"
#include "platform/pulse/loop_api.h"

#include <pulse/context.h>
#include <pulse/rtclock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tarvick::platform::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = EventLoop::Clock;

// The longest wait for something that should come, so a test whose event never fires fails instead
// of hanging.
constexpr auto Bound = 5s;

using e2e::Pipe;

// What libpulse is told, through callbacks of its own signature.
struct Heard {
    std::vector<pa_io_event_flags_t> io;
    int timers = 0;
    int defers = 0;
    int destroyed = 0;
    std::function<void()> onIo;
    std::function<void()> onTime;
    std::function<void()> onDefer;

    // userdata is the Heard passed when the event was made. The callbacks are static because
    // libpulse takes plain C function pointers.
    static Heard& Of(void* userdata) { return *static_cast<Heard*>(userdata); }
    static void Io(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t events, void* userdata)
    {
        // Recorded before the hook runs, as the hook may free the event or look at the counts.
        Of(userdata).io.push_back(events);
        if (Of(userdata).onIo)
            Of(userdata).onIo();
    }
    static void Time(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata)
    {
        ++Of(userdata).timers;
        if (Of(userdata).onTime)
            Of(userdata).onTime();
    }
    static void Defer(pa_mainloop_api*, pa_defer_event*, void* userdata)
    {
        ++Of(userdata).defers;
        if (Of(userdata).onDefer)
            Of(userdata).onDefer();
    }
    static void IoGone(pa_mainloop_api*, pa_io_event*, void* userdata) { ++Of(userdata).destroyed; }
    static void DeferGone(pa_mainloop_api*, pa_defer_event*, void* userdata) { ++Of(userdata).destroyed; }
};

// A moment on libpulse's own clock, in microseconds: 30ms adds 30000 to now.
pa_usec_t RtIn(Clock::duration after)
{
    return pa_rtclock_now() + pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(after).count());
}

class LoopApiTest : public testing::Test {
protected:
    // One Turn may come back before its time, so turns are repeated until the whole duration is
    // over.
    void TurnFor(Clock::duration duration)
    {
        Clock::time_point until = Clock::now() + duration;
        while (Clock::now() < until)
            loop.Turn(until);
    }

    ~LoopApiTest() override { pa_context_unref(context); }

    // The order matters: adapter is built on loop, api comes from adapter and context uses api.
    // The destructor's body releases context while the other three still exist.
    EventLoop loop;
    LoopApi adapter { loop };
    pa_mainloop_api* api = adapter.Api();
    // Never connected: only for the times it marks as libpulse does.
    pa_context* context = pa_context_new(api, "Tarvick test");
    Heard heard;
};

// Set by libpulse on its own clock, handed over on the wall clock, run on
// the loop's.
TEST_F(LoopApiTest, ATimeEventRunsOnceAtItsTimeAndAgainWhenRestarted)
{
    auto start = Clock::now();
    // Checks from inside the callback that it isn't early; the loop below bounds how late it may
    // be.
    heard.onTime = [&] { EXPECT_GE(Clock::now() - start, 30ms); };
    pa_time_event* timer = pa_context_rttime_new(context, RtIn(30ms), &Heard::Time, &heard);
    while (heard.timers == 0 && Clock::now() - start < Bound)
        loop.Turn(start + Bound);
    EXPECT_EQ(heard.timers, 1);
    TurnFor(40ms);
    EXPECT_EQ(heard.timers, 1) << "once only";

    start = Clock::now();
    heard.onTime = [&] { EXPECT_GE(Clock::now() - start, 10ms); };
    pa_context_rttime_restart(context, timer, RtIn(10ms));
    while (heard.timers == 1 && Clock::now() - start < Bound)
        loop.Turn(start + Bound);
    EXPECT_EQ(heard.timers, 2);
    api->time_free(timer);
}

TEST_F(LoopApiTest, AnIoEventIsToldWhatItAsksAndNothingOnceFreedFromItsOwnCallback)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.Put());
    pa_io_event* io = api->io_new(api, pipe.fds[0], PA_IO_EVENT_NULL, &Heard::Io, &heard);
    api->io_set_destroy(io, &Heard::IoGone);
    // The pipe is readable from the start, so silence here comes from the empty mask and not from
    // a lack of input.
    TurnFor(20ms);
    EXPECT_TRUE(heard.io.empty()) << "asked nothing";

    api->io_enable(io, PA_IO_EVENT_INPUT);
    // Nothing reads the pipe, so it stays ready; an event that outlived io_free would be told
    // again within the 20 ms and the size would pass 1.
    heard.onIo = [&] { api->io_free(io); };
    TurnFor(20ms);
    ASSERT_EQ(heard.io.size(), 1u);
    EXPECT_EQ(heard.io[0], PA_IO_EVENT_INPUT);
    EXPECT_EQ(heard.destroyed, 1);
}

TEST_F(LoopApiTest, ADeferEventRunsEveryTurnWhileEnabled)
{
    pa_defer_event* defer = api->defer_new(api, &Heard::Defer, &heard);
    api->defer_set_destroy(defer, &Heard::DeferGone);
    loop.Turn(Clock::now() + Bound);
    loop.Turn(Clock::now() + Bound);
    EXPECT_EQ(heard.defers, 2);
    api->defer_enable(defer, 0);
    TurnFor(20ms);
    EXPECT_EQ(heard.defers, 2);
    api->defer_enable(defer, 1);
    // Freed in its first run, so the 20 ms of turns add one run, 2 to 3, instead of one a turn.
    heard.onDefer = [&] { api->defer_free(defer); };
    TurnFor(20ms);
    EXPECT_EQ(heard.defers, 3);
    EXPECT_EQ(heard.destroyed, 1);
}

// What libpulse has to send goes at once when asked, but never from inside
// one of libpulse's own callbacks.
TEST_F(LoopApiTest, DeferredWorkRunsNowOnlyFromOutsideLibpulse)
{
    pa_defer_event* defer = api->defer_new(api, &Heard::Defer, &heard);
    // No Turn has run yet, so this one run comes from the call itself.
    adapter.RunDeferredNow();
    EXPECT_EQ(heard.defers, 1);

    Pipe pipe;
    ASSERT_TRUE(pipe.Put());
    pa_io_event* io = api->io_new(api, pipe.fds[0], PA_IO_EVENT_INPUT, &Heard::Io, &heard);
    // Stays empty if the callback never runs, which tells that case from a callback in which
    // nothing ran (0).
    std::optional<int> ranInside;
    heard.onIo = [&] {
        // A difference is taken because defer is still enabled, and the turn itself may run it
        // before the descriptor is told.
        int before = heard.defers;
        adapter.RunDeferredNow();
        ranInside = heard.defers - before;
        api->io_free(io);
    };
    loop.Turn(Clock::now() + Bound);
    ASSERT_TRUE(ranInside) << "the descriptor was never told";
    EXPECT_EQ(*ranInside, 0) << "entered libpulse again from its own callback";
    api->defer_free(defer);
}

} // namespace
} // namespace tarvick::platform::pulse
