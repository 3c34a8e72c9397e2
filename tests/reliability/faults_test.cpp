// Faults while the program runs: its X server or its sound server goes away,
// the screen changes size under it, and close signals come in the middle of
// the squash or of the shutdown.
#include "reliability_support.h"

#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

// -- The X server ---------------------------------------------------------------

TEST(LostXServer, EndsWithinASecondWithOneLineAndNoCore)
{
    TarvickRun run;
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    Clock::time_point killed = Clock::now();
    run.Screen().X().Kill(); // returns once the server has ended
    // A bound against hanging: Xlib tells of the lost connection at the
    // next request, within a tick.
    ExitStatus status = tarvick.WaitFor(1s);
    ASSERT_TRUE(status.Ended()) << "the program is still running a second after its X server went";
    std::cout << "ended " << Ms(std::chrono::duration_cast<milliseconds>(status.at - killed))
              << " after the server was told to go\n";
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe() << " (a signal would have dumped a core)";
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "lost the connection to the X server"));
    for (const auto& entry : std::filesystem::directory_iterator(run.Screen().WorkDir()))
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
}

// A server that stops answering (SIGSTOP here; a host gone from the network
// alike) holds the program in a wait for a reply: a close still ends it.
TEST(FrozenXServer, CloseEndsTheProgramAtOnceWithOneLine)
{
    TarvickRun run;
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    Xvfb& x = run.Screen().X();
    x.Signal(SIGSTOP);
    struct Thaw {
        Xvfb& x;
        ~Thaw() { x.Signal(SIGCONT); }
    } thaw { x };
    // A tick or two: by then it waits for the pointer's reply.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    Clock::time_point closed = Clock::now();
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(2s);
    ASSERT_TRUE(status.Ended()) << "still running 2 s after SIGTERM, its X server frozen";
    milliseconds took = std::chrono::duration_cast<milliseconds>(status.at - closed);
    std::cout << "ended " << Ms(took) << " after SIGTERM\n";
    // 200 ms, and what a loaded machine adds.
    EXPECT_LE(took, 500ms);
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe();
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "a server that does not answer"));
}

// -- The sound server -----------------------------------------------------------

struct SoundOutage {
    const char* name;
    bool comesBack;
};

void PrintTo(const SoundOutage& row, std::ostream* out) { *out << row.name; }

class LostSoundServer : public testing::TestWithParam<SoundOutage> { };

TEST_P(LostSoundServer, InsectFliesOnInSilenceWithOneBoxAndTheSquashEndsIt)
{
    const SoundOutage& row = GetParam();
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    std::vector<int16_t> squish = ReadWaveFile(WaveFileDir / "prrr.wav", PulseAudio::RecordRate);
    TarvickRun run;
    // Never resting: a rest off the screen would keep it from the pointer.
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    BoxDismisser boxes(run.Screen());

    run.Screen().Pulse().Kill();
    int movesWithout = FlyFor(run, 3s, boxes);
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    EXPECT_GE(movesWithout, 5) << "the insect does not fly on without its sound server";
    EXPECT_LE(boxes.Seen(), 1) << "more than one box for one fault";
    std::cout << boxes.Seen() << " box(es) while the server was gone; " << movesWithout << " moves seen\n";

    std::optional<Recorder> recorder;
    Clock::time_point back {};
    if (row.comesBack) {
        back = Clock::now();
        run.Screen().Pulse().Restart();
        recorder.emplace(run.Record());
        int movesAfter = FlyFor(run, 2500ms, boxes);
        EXPECT_GE(movesAfter, 5) << "the insect does not fly once the server is back";
        EXPECT_LE(boxes.Seen(), 1) << "a box after the server came back";
    }

    std::optional<Squash> squash = SquashTheInsect(run);
    ASSERT_TRUE(squash) << "the squash did not end the program; " << run.Screen().X().MappedChildren().size()
                         << " window(s) up; stderr: " << tarvick.Stderr();
    Clock::time_point touched = squash->touched;
    ExitStatus status = squash->status;
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    std::cout << "ended " << Ms(std::chrono::duration_cast<milliseconds>(status.at - touched)) << " after the touch\n";
    // The loss is told once, in a box and a line, whether the server comes
    // back or not: 3 s without it span more than one try to reach it again.
    EXPECT_EQ(boxes.Seen(), 1) << "boxes; stderr: " << tarvick.Stderr();
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "cannot play mous.wav: the sound device is gone"));
    Look after = run.Screen().LookAtScreen(SplatFrame);
    EXPECT_EQ(after.reading.kind, Kind::Insect) << "no splat: " << after.reading.Describe();

    if (row.comesBack) {
        std::this_thread::sleep_for(300ms);
        Recording recording = recorder->Stop();
        Hearing hearing(RmsEnvelope(recording));
        ASSERT_TRUE(hearing.AnySound()) << "nothing heard once the server was back";
        milliseconds first = *hearing.FirstSound() - recording.At(back);
        std::cout << "the buzz is heard " << Ms(first) << " after the server was started again (the recording began "
                  << Ms(-recording.At(back)) << " after that)\n";
        Match buzzing = BestMatch(buzz, Slice(recording, *hearing.FirstSound() + 100ms, 100ms), true);
        EXPECT_GT(buzzing.score, 0.9) << "what is heard is not the buzz";
        std::span<const int16_t> end = Slice(recording, recording.At(touched) - 100ms, 700ms);
        Match squished = BestMatch(end, SquishMiddle(squish, recording.rate));
        EXPECT_GT(squished.score, 0.9) << "no squish at the squash";
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, LostSoundServer,
    testing::Values(SoundOutage { "GoneAndBack", true }, SoundOutage { "GoneForGood", false }),
    [](const testing::TestParamInfo<SoundOutage>& info) { return std::string(info.param.name); });

// A sound server that stops answering (held with SIGSTOP): nothing of the
// program waits for it, so a close request still ends it at once, whether
// the server stopped while it flew or before it started.
struct Unanswering {
    const char* name;
    bool beforeStart;
};

void PrintTo(const Unanswering& row, std::ostream* out) { *out << row.name; }

class UnansweringSoundServer : public testing::TestWithParam<Unanswering> { };

TEST_P(UnansweringSoundServer, SigtermStillEndsTheProgramAtOnce)
{
    const Unanswering& row = GetParam();
    TarvickRun run;
    PulseAudio& server = run.Screen().Pulse();
    if (row.beforeStart)
        server.Signal(SIGSTOP);
    ChildProcess& tarvick = run.StartWithMoods("never");
    std::optional<Look> seen = run.WaitForInsect(10s);
    if (!row.beforeStart) {
        server.Signal(SIGSTOP);
        // Long enough for the buzz to come round again into the silence.
        std::this_thread::sleep_for(1500ms);
    }
    Clock::time_point signalled = Clock::now();
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(2s);
    server.Signal(SIGCONT);
    ASSERT_TRUE(seen) << "the insect was never seen";
    ASSERT_TRUE(status.Ended()) << "the program still runs 2 s after SIGTERM";
    std::cout << "ended " << Ms(std::chrono::duration_cast<milliseconds>(status.at - signalled))
              << " after SIGTERM\n";
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_EQ(tarvick.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, UnansweringSoundServer,
    testing::Values(Unanswering { "WhileFlying", false }, Unanswering { "BeforeTheStart", true }),
    [](const testing::TestParamInfo<Unanswering>& info) { return std::string(info.param.name); });

// The main thread of `pid` holds `signal` blocked, as the program does from
// its first step on.
bool Blocks(pid_t pid, int signal)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Stopped from just before the launch to well after it: the close comes
// while the start-up waits its bounded while for the server, a wait of the
// program's own. It ends cleanly, once that wait is over, the server still
// stopped.
TEST(SlowSoundServerAtTheStart, ACloseInTheStartUpEndsItWithStatusZero)
{
    TarvickRun run;
    PulseAudio& server = run.Screen().Pulse();
    server.Signal(SIGSTOP);
    struct Thaw {
        PulseAudio& server;
        ~Thaw() { server.Signal(SIGCONT); }
    } thaw { server };
    std::this_thread::sleep_for(200ms);
    ChildProcess& tarvick = run.StartWithMoods("never");
    Clock::time_point launched = Clock::now();
    // 50 ms on, once the program listens for it rather than dies of it.
    while (!Blocks(tarvick.Pid(), SIGTERM) && tarvick.Running() && Clock::now() < launched + 5s)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_until(launched + 50ms);
    Clock::time_point signalled = Clock::now();
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(std::chrono::duration_cast<milliseconds>(launched + 800ms - Clock::now()));
    server.Signal(SIGCONT);
    if (!status.Ended())
        status = tarvick.WaitFor(2s);
    ASSERT_TRUE(status.Ended()) << "the program still runs 2 s after its sound server came back";
    milliseconds took = std::chrono::duration_cast<milliseconds>(status.at - signalled);
    std::cout << "SIGTERM " << Ms(std::chrono::duration_cast<milliseconds>(signalled - launched))
              << " after the launch; ended " << Ms(took) << " after it\n";
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    // The start-up's wait (200 ms), and what a loaded machine adds; not
    // the server's coming back.
    EXPECT_LE(took, 500ms);
    EXPECT_LT(status.at, launched + 800ms) << "it waited for the server to answer";
}

// -- A resize -------------------------------------------------------------------

struct Resize {
    const char* name;
    int fromWidth, fromHeight;
    int toWidth, toHeight;
    // Where the insect is when it happens: inside the new screen or not.
    bool insideTheNewScreen;
};

void PrintTo(const Resize& row, std::ostream* out) { *out << row.name; }

class ScreenResize : public testing::TestWithParam<Resize> { };

bool WhollyInside(const Sighting& insect, int width, int height, int margin)
{
    return !insect.clipped && insect.x >= margin && insect.y >= margin && insect.x + SpriteSide + margin <= width
        && insect.y + SpriteSide + margin <= height;
}

TEST_P(ScreenResize, ProgramFliesOnWithNoErrorAndTheNewSizeIsUsed)
{
    const Resize& row = GetParam();
    DesktopOptions options = ScreenOf(row.fromWidth, row.fromHeight);
    options.resizable = true;
    TarvickRun run(options);
    // No rest: it flies on where the new screen lets it, and is seen there;
    // the clock's seed, as the steady flight keeps to a small screen's part.
    ChildProcess& tarvick = run.StartWithMoods("never", { { "TARVICK_RANDOM_SEED", std::nullopt } });
    Desktop& screen = run.Screen();
    bool shrinking = row.toWidth < row.fromWidth;

    // The moment: the insect in sight, and where the row wants it.
    auto placed = [&](const Look& look) {
        if (look.reading.kind != Kind::Insect || look.reading.insect.clipped)
            return false;
        const Sighting& insect = look.reading.insect;
        bool inside = WhollyInside(insect, row.toWidth, row.toHeight, 60);
        bool outside = insect.x >= row.toWidth || insect.y >= row.toHeight;
        return !shrinking || (row.insideTheNewScreen ? inside : outside);
    };
    std::vector<Look> before = screen.Watch(30s, 20ms, placed);
    ASSERT_TRUE(!before.empty() && placed(before.back())) << "the insect was not seen where this row needs it in 30 s";
    ASSERT_TRUE(NoFaults(before));
    screen.ResizeScreen(row.toWidth, row.toHeight);

    // From here every look is read against the new screen. Well inside it,
    // the insect is seen flying on at once (woken, should it rest).
    BoxDismisser boxes(screen);
    int moves = FlyFor(run, 2s, boxes);
    if (row.insideTheNewScreen) {
        EXPECT_GE(moves, 3) << "the insect does not fly on in the new screen";
    }
    std::vector<Look> after = screen.Watch(1s, 30ms, [&](const Look& look) {
        screen.KeepPointerAway(look.reading);
        return false;
    });
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    EXPECT_TRUE(NoFaults(after)) << "a trail, or worse";
    EXPECT_EQ(boxes.Seen(), 0);
    if (!shrinking) {
        // Seen in the part that is new: the centre switches carry it all
        // over the screen, which it now knows the size of.
        std::vector<Look> grown = screen.Watch(30s, 30ms, [&](const Look& look) {
            screen.KeepPointerAway(look.reading);
            return look.reading.kind == Kind::Insect && !look.reading.insect.clipped
                && (look.reading.insect.x >= row.fromWidth || look.reading.insect.y >= row.fromHeight);
        });
        EXPECT_TRUE(NoFaults(grown));
        bool seen = !grown.empty() && grown.back().reading.kind == Kind::Insect
            && (grown.back().reading.insect.x >= row.fromWidth || grown.back().reading.insect.y >= row.fromHeight);
        EXPECT_TRUE(seen) << "not seen in the new part of the screen in 30 s";
        if (seen)
            std::cout << "seen in the new part of the screen after "
                      << Ms(std::chrono::duration_cast<milliseconds>(grown.back().at - grown.front().at)) << ": "
                      << grown.back().reading.Describe() << "\n";
    }
    EXPECT_EQ(tarvick.Stderr(), "") << "an X error, or worse";
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(2s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenResize,
    // Sizes that the nested server offers. It starts near the top left
    // corner and often stays there a while.
    testing::Values(Resize { "ShrinkWithTheInsectInside", 1024, 768, 640, 480, true },
        Resize { "ShrinkWithTheInsectLeftOutside", 1024, 768, 160, 160, false },
        Resize { "Grow", 320, 240, 800, 600, true }),
    [](const testing::TestParamInfo<Resize>& info) { return std::string(info.param.name); });

// -- Signals at awkward moments ---------------------------------------------------

struct LateSignal {
    const char* name;
    bool squash; // the pointer on the insect: the signals come during its waits
    // Each sent this long after the program is let go (SIGCONT).
    std::vector<std::pair<int, milliseconds>> signals;
};

void PrintTo(const LateSignal& row, std::ostream* out) { *out << row.name; }

class SignalsLate : public testing::TestWithParam<LateSignal> { };

// The squash waits 100 ms with the insect drawn, draws the splat, waits 100
// ms and ends; a signal then is never handled (the program ends by the
// squash). During ShutDown, a second signal finds the quit posted.
//
// Let go after a stop, the program ticks within an interval (its wait goes
// on for what was left of it), so the squash begins 0 to 50 ms after SIGCONT:
// its first wait surely holds 60 ms, its second 170 ms.
TEST_P(SignalsLate, StillOneCleanExit)
{
    const LateSignal& row = GetParam();
    TarvickRun run;
    // Never resting: a rest off the screen would keep it out of reach.
    ChildProcess& tarvick = run.StartWithMoods("never");
    std::optional<Sighting> target;
    if (row.squash) {
        target = StopWithThePointerOnTheInsect(run);
        ASSERT_TRUE(target) << "could not put the pointer on the insect; "
                            << run.Screen().X().MappedChildren().size() << " window(s) up; stderr: "
                            << tarvick.Stderr();
    } else {
        ASSERT_TRUE(run.WaitForInsect(10s, 60));
        ASSERT_TRUE(StopBetweenTicks(tarvick));
    }
    Clock::time_point go = Clock::now();
    tarvick.Signal(SIGCONT);
    for (auto [signal, after] : row.signals) {
        std::this_thread::sleep_until(go + after);
        tarvick.Signal(signal);
    }
    ExitStatus status = tarvick.WaitFor(3s);
    ASSERT_TRUE(status.Ended()) << "the program hangs";
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_EQ(tarvick.Stderr(), "");
    EXPECT_TRUE(run.Screen().X().MappedChildren().empty()) << "a box";
    if (!row.squash)
        return;
    // The splat where the insect was: the squash ran to its end.
    Look after = run.Screen().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
    ASSERT_EQ(after.reading.kind, Kind::Insect) << "the squash was cut short: " << after.reading.Describe();
    ASSERT_EQ(after.reading.insect.frame, Frame::mort1)
        << "the touch missed: aimed at (" << target->x << ", " << target->y << "), " << after.reading.Describe();
    EXPECT_EQ(after.reading.insect.x, target->x);
    EXPECT_EQ(after.reading.insect.y, target->y);
    std::cout << "ended " << Ms(std::chrono::duration_cast<milliseconds>(status.at - go))
              << " after the squash began\n";
}

INSTANTIATE_TEST_SUITE_P(Moments, SignalsLate,
    testing::Values(LateSignal { "TermInTheSquashFirstWait", true, { { SIGTERM, 60ms } } },
        LateSignal { "TermInTheSquashSecondWait", true, { { SIGTERM, 170ms } } },
        LateSignal { "TermThenIntThroughTheSquash", true, { { SIGTERM, 60ms }, { SIGINT, 170ms } } },
        // Closing the sound devices takes a few milliseconds.
        LateSignal { "MoreSignalsDuringShutDown", false, { { SIGTERM, 0ms }, { SIGTERM, 3ms }, { SIGINT, 8ms } } },
        LateSignal { "TermIntHupTogether", false, { { SIGTERM, 0ms }, { SIGINT, 0ms }, { SIGHUP, 0ms } } }),
    [](const testing::TestParamInfo<LateSignal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
