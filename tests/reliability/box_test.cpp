// An error box holds nothing up: while it is up, a close signal or the
// session's end ends the program at once and takes the box with it; a box
// raised in flight lets the insect fly on. No other process shows it.
#include "reliability_support.h"

#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using Kind = ScreenReading::Kind;

// What the issue asks; the check allows what a loaded machine adds.
constexpr milliseconds CloseBound { 200 };
constexpr milliseconds CloseMargin { 300 };

milliseconds Since(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<milliseconds>(to - from);
}

// The program ended within the bound, its box and every process of its
// group gone with it.
void ExpectGoneWithItsBox(ChildProcess& program, Xvfb& x, Clock::time_point closed, int status)
{
    ExitStatus ended = program.WaitFor(3s);
    ASSERT_TRUE(ended.Ended()) << "still running 3 s after the close, with its box up";
    milliseconds took = Since(closed, ended.at);
    std::cout << "ended " << Ms(took) << " after the close\n";
    EXPECT_LE(took, CloseBound + CloseMargin);
    EXPECT_TRUE(ended.ExitedWith(status)) << ended.Describe() << "\n" << program.Stderr();
    EXPECT_TRUE(x.MappedChildren().empty()) << "the box stays: " << x.MappedChildren().front().Describe();
    // The program itself stays, ended and unreaped, until it is let go.
    for (pid_t left : InProcessGroup(program.Pid()))
        if (left != program.Pid())
            ADD_FAILURE() << "a process of the program's is left: " << left << " "
                          << ReadFile("/proc/" + std::to_string(left) + "/cmdline");
}

// The screen with the box's place (and its border) painted back with the
// background: what is seen of the insect around the box.
Look LookAroundTheBox(Desktop& screen, const MappedWindow& box)
{
    RgbImage shot = screen.X().Capture();
    const RgbImage& background = screen.Background();
    for (int y = box.y; y < box.y + box.height + 2; ++y)
        for (int x = box.x; x < box.x + box.width + 2; ++x)
            if (shot.Contains(x, y))
                shot.At(x, y) = background.At(x, y);
    return { Clock::now(), ReadScreen(background, shot) };
}

// A session manager that ends the session `after` its client has joined.
ChildProcess StartSessionManager(const std::filesystem::path& dir, milliseconds after)
{
    Command command;
    command.argv = { SessionManager.string(), "--die-after-ms", std::to_string(after.count()), "--timeout-ms", "20000" };
    command.stdoutFile = dir / "sm.out";
    command.stderrFile = dir / "sm.log";
    ChildProcess manager(command);
    for (Clock::time_point deadline = Clock::now() + 5s; Clock::now() < deadline && manager.Running();) {
        if (!Lines(manager.Stdout()).empty())
            return manager;
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the session manager did not say where it listens: " + manager.Stderr());
}

struct Close {
    const char* name;
    int signal; // 0: the session manager's Die
};

void PrintTo(const Close& row, std::ostream* out) { *out << row.name; }

const Close Closes[] = {
    { "Term", SIGTERM },
    { "Int", SIGINT },
    { "Hup", SIGHUP },
    { "SessionDie", 0 },
};

class StartUpBox : public testing::TestWithParam<Close> { };

// The start-up failed; the close only takes the box away sooner.
TEST_P(StartUpBox, CloseEndsTheProgramAndTheBoxWithStatusOne)
{
    const Close& row = GetParam();
    TarvickRun run(ScreenOf(800, 600));
    std::filesystem::remove(run.Screen().WorkDir() / "prrr.wav");
    EnvChanges env;
    std::optional<ChildProcess> manager;
    milliseconds dieAfter = 1500ms;
    if (row.signal == 0) {
        manager.emplace(StartSessionManager(run.Screen().Temp().Path(), dieAfter));
        env["SESSION_MANAGER"] = Lines(manager->Stdout()).front();
    }
    ChildProcess& tarvick = run.Start(env);
    Xvfb& x = run.Screen().X();
    std::optional<MappedWindow> box = WaitForTheBox(x, tarvick);
    ASSERT_TRUE(box) << "no box; " << tarvick.Stderr();
    EXPECT_EQ(box->name, "Tarvick");
    EXPECT_TRUE(BoxShowsTheLine(x, *box, tarvick.Stderr()));
    EXPECT_TRUE(ChildrenOf(tarvick.Pid()).empty()) << "the box has a process of its own";

    Clock::time_point closed = Clock::now();
    if (row.signal != 0) {
        tarvick.Signal(row.signal);
    } else {
        std::string sent = "sent Die";
        Clock::time_point deadline = Clock::now() + 5s;
        while (manager->Stderr().find(sent) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_NE(manager->Stderr().find(sent), std::string::npos) << manager->Stderr();
        closed = Clock::now();
    }
    ExpectGoneWithItsBox(tarvick, x, closed, 1);
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "cannot open prrr.wav"));
}

INSTANTIATE_TEST_SUITE_P(Closes, StartUpBox, testing::ValuesIn(Closes),
    [](const testing::TestParamInfo<Close>& info) { return std::string(info.param.name); });

// The sound server goes: a box, and the insect flies on under it until a
// close ends both.
TEST(BoxInFlight, InsectFliesOnWhileTheBoxIsUpAndACloseEndsBoth)
{
    TarvickRun run;
    // Never resting, so that only a held loop keeps it still.
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    Xvfb& x = run.Screen().X();
    run.Screen().Pulse().Kill();
    std::optional<MappedWindow> box = WaitForTheBox(x, tarvick);
    ASSERT_TRUE(box) << "no box once the sound server went; " << tarvick.Stderr();
    EXPECT_EQ(box->name, "Tarvick");
    EXPECT_TRUE(BoxShowsTheLine(x, *box, tarvick.Stderr()));
    EXPECT_TRUE(ChildrenOf(tarvick.Pid()).empty()) << "the box has a process of its own";

    // It moves, though out of sight at times: ten moves seen within 5 s
    // (40 ticks are due in 2 s); a held loop shows none.
    int moves = 0;
    std::optional<Sighting> last;
    Clock::time_point stillSince = Clock::now();
    for (Clock::time_point end = Clock::now() + 5s; Clock::now() < end && moves < 10;) {
        Look look = LookAroundTheBox(run.Screen(), *box);
        if (look.reading.kind == Kind::Insect) {
            if (last && Differs(look, *last)) {
                ++moves;
                stillSince = look.at;
            } else if (look.at - stillSince > 500ms) {
                if (auto near = NearBy(look.reading.insect, 90, x.Width(), x.Height())) {
                    x.MovePointer(near->first, near->second);
                    std::this_thread::sleep_for(120ms);
                    run.Screen().ParkPointer();
                }
                stillSince = Clock::now();
            }
            last = look.reading.insect;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(moves, 10) << "the insect stands still while the box is up";
    ASSERT_EQ(x.MappedChildren().size(), 1u) << "the box went by itself";
    std::cout << moves << " moves seen while the box was up\n";

    Clock::time_point closed = Clock::now();
    tarvick.Signal(SIGTERM);
    ExpectGoneWithItsBox(tarvick, x, closed, 0);
}

// -- A screen it cannot draw on ---------------------------------------------------

struct OtherVisual {
    const char* name;
    Xvfb::Visual visual;
};

void PrintTo(const OtherVisual& row, std::ostream* out) { *out << row.name; }

class NotTrueColor : public testing::TestWithParam<OtherVisual> { };

// Started from a menu, nobody reads stderr: the box says it too.
TEST_P(NotTrueColor, ShowsTheBoxAndEndsWithStatusOneOnceItIsDismissed)
{
    TempDir temp;
    Xvfb x(GetParam().visual, 640, 480, temp.Path() / "xvfb.log");
    fs::path work = temp.Sub("work");
    for (const char* file : { "mous.wav", "prrr.wav" })
        fs::copy_file(WaveFileDir / file, work / file);
    Command command;
    command.argv = { TarvickBinary.string() };
    command.cwd = work;
    command.env = x.ClientEnv();
    Merge(command.env, { { "SESSION_MANAGER", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt } });
    command.stderrFile = temp.Path() / "program.err";
    ChildProcess tarvick(command);

    std::optional<MappedWindow> box = WaitForTheBox(x, tarvick);
    ASSERT_TRUE(box) << "no box; the program " << (tarvick.Running() ? "runs on" : "ended") << "; " << tarvick.Stderr();
    EXPECT_EQ(box->name, "Tarvick");
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "TrueColor"));
    EXPECT_TRUE(BoxShowsTheLine(x, *box, tarvick.Stderr()));
    x.MovePointer(box->CentreX(), box->CentreY());
    x.PressKey("Return");
    ExitStatus status = tarvick.WaitFor(5s);
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe();
    EXPECT_TRUE(x.MappedChildren().empty());
}

INSTANTIATE_TEST_SUITE_P(Visuals, NotTrueColor,
    testing::Values(OtherVisual { "PseudoColor8", { 8, 3 } }, OtherVisual { "DirectColor16", { 16, 5 } },
        OtherVisual { "DirectColor24", { 24, 5 } }),
    [](const testing::TestParamInfo<OtherVisual>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
