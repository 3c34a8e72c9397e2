// A process stopped for a while (SIGSTOP, a debugger, a suspended laptop)
// and continued: it goes on at its tick's pace, with no burst of the ticks it
// missed. And the wall clock jumping (set by hand, or by NTP) changes
// nothing: the tick keeps to the monotonic clock.
#include "harness/requirement.h"
#include "reliability_support.h"

#include <cmath>
#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

constexpr milliseconds Tick { 50 };
// Ticks a busy machine may delay past the end of a watch (a late tick is not
// made up); a program that stalls or never resumes shows far fewer.
constexpr int TickMargin = 4;
// At most this far in one tick: 15 px on each axis.
const double StepBound = 15 * std::sqrt(2.0);

// How far it may have flown in `elapsed`: the ticks that fit, and two more
// for a tick either side of each look.
double Reach(Clock::duration elapsed)
{
    return double(elapsed / Tick + 2) * StepBound;
}

struct Pace {
    int ticksSeen = 0;
    Clock::duration watched {};
    double worst = 0; // largest move over the reach the time allowed
    std::string Describe() const
    {
        return "in the " + Ms(std::chrono::duration_cast<milliseconds>(watched)) + " watched, "
            + std::to_string(ticksSeen) + " ticks seen (" + std::to_string(watched / Tick)
            + " at the pace, a tick more or less at either end); the largest move was "
            + std::to_string(int(worst * 100)) + "% of what the time allowed";
    }
};

// Every look against the one before, the first against `from` seen at
// `since`: never farther than the ticks that fit between them allow, and
// no more ticks than the pace allows over all.
Pace CheckPace(const Sighting& from, Clock::time_point since, const std::vector<Look>& looks)
{
    Pace pace;
    Sighting previous = from;
    Clock::time_point previousAt = since;
    for (const Look& look : looks) {
        if (look.reading.kind != Kind::Insect || look.reading.insect.clipped)
            continue;
        const Sighting& now = look.reading.insect;
        double distance = std::hypot(now.x - previous.x, now.y - previous.y);
        double reach = Reach(look.at - previousAt);
        pace.worst = std::max(pace.worst, distance / reach);
        EXPECT_LE(distance, reach) << "a jump of " << distance << " px in "
                                   << Ms(std::chrono::duration_cast<milliseconds>(look.at - previousAt)) << ", "
                                   << Ms(std::chrono::duration_cast<milliseconds>(previousAt - since)) << " in";
        pace.ticksSeen += !(now == previous);
        previous = now;
        previousAt = look.at;
        pace.watched = look.at - since;
    }
    EXPECT_LE(pace.ticksSeen, pace.watched / Tick + 2) << "more ticks than the pace allows: a burst";
    EXPECT_GE(pace.ticksSeen, pace.watched / Tick - TickMargin) << "fewer ticks than the pace: " << pace.Describe();
    return pace;
}

// Seen moving, wholly at least `margin` px inside the screen.
std::optional<Look> FlyingInside(Desktop& screen, int margin, milliseconds timeout = 20s)
{
    std::optional<Sighting> last;
    auto flying = [&](const Look& look) {
        bool moved = look.reading.kind == Kind::Insect && last && Differs(look, *last);
        if (look.reading.kind == Kind::Insect)
            last = look.reading.insect;
        const Sighting& s = look.reading.insect;
        return moved && s.x >= margin && s.y >= margin && s.x + SpriteSide + margin <= screen.X().Width()
            && s.y + SpriteSide + margin <= screen.X().Height();
    };
    bool found = false;
    std::vector<Look> looks = screen.Watch(timeout, 20ms, [&](const Look& look) { return found = flying(look); });
    EXPECT_TRUE(NoFaults(looks));
    if (!found)
        return std::nullopt;
    return looks.back();
}

TEST(StoppedAndContinued, ResumesAtTheTickPaceWithoutABurstOfMissedTicks)
{
    constexpr milliseconds StoppedFor = 10s;
    TarvickRun run;
    // No rest: every tick after SIGCONT moves it.
    ChildProcess& tarvick = run.StartWithMoods("never");
    Desktop& screen = run.Screen();

    // Well inside the screen, so that it stays in sight a while.
    std::optional<Sighting> still = StopWithTheInsectInSight(screen, tarvick, 30s, 200);
    ASSERT_TRUE(still) << "not caught flying well inside the screen";
    std::this_thread::sleep_for(StoppedFor);
    EXPECT_EQ(screen.LookAtScreen().reading.insect, *still) << "it moved while stopped";

    Clock::time_point continued = Clock::now();
    tarvick.Signal(SIGCONT);
    std::vector<Look> looks = screen.Watch(1s, 5ms);
    ASSERT_TRUE(NoFaults(looks));
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe();
    // No tick came while it was stopped: the first is measured from SIGCONT.
    Pace pace = CheckPace(*still, continued, looks);
    std::cout << "stopped " << Ms(StoppedFor) << "; after SIGCONT, " << looks.size() << " looks: "
              << pace.Describe() << "\n";
    RecordProperty("ticks_in_first_second", pace.ticksSeen);
    tarvick.Signal(SIGTERM);
    EXPECT_TRUE(tarvick.WaitFor(2s).ExitedWith(0));
}

// libfaketime moves the wall clock of the program (and of nothing else) by
// what a file says, read afresh at every call; the monotonic clock is left
// alone, as the kernel leaves it when the time is set. Where dpkg put it, on
// any architecture.
std::optional<std::filesystem::path> FakeTimeLibrary()
{
    Command dpkg;
    dpkg.argv = { "dpkg", "-L", "libfaketime" };
    TempDir temp("tarvick-faketime");
    dpkg.stdoutFile = temp.Path() / "files";
    try {
        ChildProcess list(dpkg);
        if (!list.WaitFor(5s).ExitedWith(0))
            return std::nullopt;
        for (const std::string& line : Lines(list.Stdout()))
            if (line.ends_with("/faketime/libfaketime.so.1"))
                return line;
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

class WallClockJump : public testing::TestWithParam<const char*> { };

TEST_P(WallClockJump, ChangesNothing)
{
    std::optional<std::filesystem::path> fakeTime = FakeTimeLibrary();
    TARVICK_REQUIRE(fakeTime && std::filesystem::exists(*fakeTime), "libfaketime.so.1 (package libfaketime)");
    TarvickRun run;
    std::filesystem::path offset = run.Screen().Temp().Path() / "faketime";
    WriteBytes(offset, "+0\n");
    EnvChanges env { { "LD_PRELOAD", fakeTime->string() }, { "FAKETIME_TIMESTAMP_FILE", offset.string() },
        { "FAKETIME_NO_CACHE", "1" }, { "FAKETIME_DONT_FAKE_MONOTONIC", "1" } };

    // The means itself, tried on date(1): the jump shows there.
    auto wallClock = [&] {
        Command date = run.Screen().ProgramCommand({ "date", "+%s" }, env);
        date.stdoutFile = run.Screen().Temp().Path() / "date.out";
        ChildProcess child(date);
        EXPECT_TRUE(child.WaitFor(5s).ExitedWith(0));
        return std::stoll("0" + child.Stdout());
    };
    long long before = wallClock();

    ChildProcess& tarvick = run.StartWithMoods("never", env);
    std::optional<Look> flying = FlyingInside(run.Screen(), 200);
    ASSERT_TRUE(flying) << "not seen flying well inside the screen; " << tarvick.Stderr();
    WriteBytes(offset, std::string(GetParam()) + "\n");
    long long after = wallClock();
    ASSERT_GT(std::llabs(after - before), 3000) << "the wall clock did not jump: " << before << " then " << after;

    std::vector<Look> looks = run.Screen().Watch(1s, 5ms);
    ASSERT_TRUE(NoFaults(looks));
    Pace pace = CheckPace(flying->reading.insect, flying->at, looks);
    std::cout << "wall clock moved by " << (after - before) << " s; " << pace.Describe() << "\n";
    EXPECT_TRUE(KeepsFlying(run));
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(2s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_EQ(tarvick.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Jumps, WallClockJump, testing::Values("-1h", "+1d"),
    [](const testing::TestParamInfo<const char*>& info) {
        return std::string(info.param[0] == '-' ? "BackAnHour" : "ForwardADay");
    });

} // namespace
} // namespace tarvick::e2e
