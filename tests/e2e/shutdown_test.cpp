// How the program ends when it is asked to, or when its display goes away:
// a close signal ends it cleanly with the sprite left as last drawn; a lost
// or missing display ends it with one line and status 1.
#include "tarvick_run.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

// Bounds against hanging; not a measure of speed.
constexpr milliseconds ExitBound { 2000 };

class CloseSignal : public testing::TestWithParam<int> { };

TEST_P(CloseSignal, EndsWithStatusZeroLeavingTheLastFrame)
{
    TarvickRun run;
    // Never resting: a rest off the screen would hide it for seconds.
    ChildProcess& tarvick = run.StartWithMoods("never");
    // Well inside, so that it is still on the screen a tick or two later.
    std::optional<Look> before = run.WaitForInsect(10s, 60);
    ASSERT_TRUE(before) << "the insect never showed well inside the screen";

    Clock::time_point signalled = Clock::now();
    tarvick.Signal(GetParam());
    ExitStatus status = tarvick.WaitFor(ExitBound);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    RecordProperty("exit_ms", int(std::chrono::duration_cast<milliseconds>(status.at - signalled).count()));
    EXPECT_EQ(tarvick.Stderr(), "");

    // A close request does not erase the sprite: its last frame stays, near
    // where it was last seen.
    Look after = run.Screen().LookAtScreen();
    ASSERT_EQ(after.reading.kind, Kind::Insect) << after.reading.Describe();
    EXPECT_LE(std::abs(after.reading.insect.x - before->reading.insect.x), 45);
    EXPECT_LE(std::abs(after.reading.insect.y - before->reading.insect.y), 45);
    EXPECT_TRUE(run.Screen().X().MappedChildren().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST(LostDisplay, ServerKilledEndsTheProgramWithOneLine)
{
    TarvickRun run;
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    run.Screen().X().Kill();
    ExitStatus status = tarvick.WaitFor(ExitBound);
    ASSERT_TRUE(status.Ended()) << "the program hangs without its X server";
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe();
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "X server"));
}

struct DisplayCase {
    const char* name;
    // nullopt: no DISPLAY at all.
    std::optional<std::string> display;
    const char* inMessage;
};

// A display number with no server behind it.
std::string UnusedDisplay()
{
    for (int number = 7000 + getpid() % 1000;; ++number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (access(socket.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
    }
}

void PrintTo(const DisplayCase& row, std::ostream* out) { *out << row.name; }

class NoDisplay : public testing::TestWithParam<DisplayCase> { };

TEST_P(NoDisplay, EndsWithStatusOneAndOneLine)
{
    const DisplayCase& row = GetParam();
    TarvickRun run;
    std::optional<std::string> display = row.display;
    if (display && *display == "unused")
        display = UnusedDisplay();
    ChildProcess& tarvick = run.Start({ { "DISPLAY", display } });
    ExitStatus status = tarvick.WaitFor(5s);
    ASSERT_TRUE(status.Ended()) << "the program hangs without a display";
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe();
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), row.inMessage));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplay,
    testing::Values(DisplayCase { "Unset", std::nullopt, "DISPLAY" }, DisplayCase { "Empty", "", "DISPLAY" },
        DisplayCase { "NoServer", "unused", "display" }),
    [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
