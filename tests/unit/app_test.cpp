/*
 * Runs the form on a platform kept in memory and checks what it leaves behind: the trace of calls,
 * the screen's pixels, the bounds of the random draws, the error boxes and the log. Most tests
 * call Build and then OnTimer by hand, one call for one tick; a few let RunTarvick or the shell's
 * loop deliver the ticks. Scripted draws and the pointer's position decide what a tick does. A
 * test interested only in later events notes the trace's size first and compares what was added
 * after it.
 */
#include "app/form1.h"
#include "assets/images.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvick::app {
namespace {

using platform::Point;
using platform::Rgb;
using platform::memory::MemoryPlatform;
using platform::memory::VirtualShell;
using Log = std::vector<std::string>;

// Where the pointer waits when it should not matter.
constexpr Point Far { 630, 470 };

struct FormFixture : testing::Test {
    // Far from the starting corner, so the insect is neither squashed nor woken unless a test
    // moves the pointer.
    FormFixture() { p.pointer.position = Far; }

    // Builds the form as the program's entry does.
    TForm1& Build()
    {
        // The title goes in front of every boxed message. Tests that skip Build therefore expect a
        // text that starts with a bare colon.
        application.SetTitle("Tarvick");
        form = std::make_unique<TForm1>(application, p.platform);
        return *form;
    }

    // The trace from `mark` on.
    Log TraceFrom(size_t mark) const { return { p.trace.begin() + mark, p.trace.end() }; }

    // The square at (x, y) shows `image` over the white screen.
    bool Shows(int32_t x, int32_t y, const assets::Pixels& image) const
    {
        // The image is stored row by row, 20 pixels to a row, so pixel (i, j) is at j * 20 + i.
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i)
                if (p.screen.At(x + i, y + j) != image[j * 20 + i])
                    return false;
        return true;
    }

    // The order matters: the application is built from the platform and the log, and the form from
    // the application. Members are destroyed in reverse, so the form goes while all it was built
    // on still exists.
    MemoryPlatform p;
    std::ostringstream log;
    Application application { p.shell, p.errorBox, log };
    std::unique_ptr<TForm1> form;
};

TEST_F(FormFixture, StartUpOpensBothFilesThenPlaysTheBuzzBeforeSeeding)
{
    Build();
    EXPECT_EQ(p.trace,
        (Log { "mous.wav Open", "prrr.wav Open", "StartTimer", "mous.wav Play", "Seed", "HideApplicationWindow" }));
    EXPECT_EQ(p.shell.title, "Tarvick");
    EXPECT_EQ(p.shell.ticks, 0) << "no tick before the loop runs";
    EXPECT_EQ(form->insect, insect::InsectState {});
    EXPECT_EQ(p.screen.Pixels(), std::vector<Rgb>(640 * 480, 0xFFFFFF)) << "nothing drawn at start-up";
}

TEST_F(FormFixture, AMissingSquishStopsTheStartUpBeforeAnythingIsDrawn)
{
    // The second file fails after the first was opened, so the trace must show mous.wav being
    // closed again.
    p.sound.AddBrokenFile("prrr.wav", "cannot open prrr.wav: No such file or directory");
    // A pixel that is not white, as clearing a white screen to white would go unnoticed.
    p.screen.At(100, 100) = 0x123456;
    std::vector<Rgb> before = p.screen.Pixels();

    EXPECT_EQ(RunTarvick(p.platform, log), 1);

    EXPECT_EQ(p.errorBox.shown, Log { "Tarvick: cannot open prrr.wav: No such file or directory." });
    EXPECT_EQ(log.str(), "tarvick: cannot open prrr.wav: No such file or directory\n");
    EXPECT_EQ(p.screen.Pixels(), before);
    EXPECT_EQ(p.trace, (Log { "mous.wav Open", "mous.wav Close" })) << "the loop never ran";
}

TEST_F(FormFixture, FirstTicksFlapAndFlyFromTheStartingCorner)
{
    Build();
    form->OnTimer();
    EXPECT_TRUE(form->insect.wingsUp);
    // The start at (100, 100) plus the first velocity, (11, -11).
    EXPECT_TRUE(Shows(111, 89, assets::Image));
    form->OnTimer();
    EXPECT_TRUE(Shows(123, 80, assets::Image1));
    // This pixel is inside the first sprite, which covers x 111 to 130 and y 89 to 108, but
    // outside the second, which starts at x 123. It is white only if the old frame was wiped.
    EXPECT_EQ(p.screen.At(115, 105), 0xFFFFFFu) << "the first frame is erased";
}

TEST_F(FormFixture, RandomDrawsComeInTheirOrder)
{
    Build();
    p.random.ClearDraws();
    p.random.Script({ 0, 1, 5 }); // no mood change, switch, k = 5
    form->OnTimer();
    // Draws lists the bounds asked for, not the numbers given back: 200 for the mood, 30 for the
    // centre switch and 10 for k.
    EXPECT_EQ(p.random.Draws(), (std::vector<int32_t> { 200, 30, 10 }));
    p.random.ClearDraws();
    // The script is used up here. The unscripted draws neither settle the insect nor switch its
    // centre, so no k is drawn.
    form->OnTimer();
    EXPECT_EQ(p.random.Draws(), (std::vector<int32_t> { 200, 30 }));

    p.random.ClearDraws();
    p.random.Script({ 1 }); // settles
    form->OnTimer();
    form->OnTimer();
    EXPECT_EQ(p.random.Draws(), (std::vector<int32_t> { 200, 200 })) << "a resting insect draws only its mood";
}

TEST_F(FormFixture, OffTheScreenOnlyTheMoodIsDrawn)
{
    Build();
    // One step cannot bring it back on the screen from here, so the draw for a centre switch must
    // be missing.
    form->insect.x = -500;
    p.random.ClearDraws();
    form->OnTimer();
    EXPECT_EQ(p.random.Draws(), std::vector<int32_t> { 200 });
}

// Pointer relative to the sprite's centre, and what the tick does.
struct Encounter {
    const char* name;
    bool resting;
    int32_t dx, dy;
    // Squashing needs a squared distance under 200, waking a resting insect one under 10000; at
    // the limit itself nothing happens.
    enum { Nothing, Squashes, Wakes } outcome;
};

void PrintTo(const Encounter& c, std::ostream* os) { *os << c.name; }

class Encounters : public FormFixture, public testing::WithParamInterface<Encounter> { };

TEST_P(Encounters, DependOnTheSquaredDistance)
{
    Build();
    form->OnTimer(); // insect at (111, 89)
    form->insect.flying = !GetParam().resting;
    // The 10 leads from the sprite's corner to its centre. The offsets hold for the position
    // before the tick, because the distance is judged before the insect moves: after the step to
    // (123, 80) a pointer put on the centre would be at 144 + 81 = 225 and no longer squash it.
    p.pointer.position = { form->insect.x + 10 + GetParam().dx, form->insect.y + 10 + GetParam().dy };
    size_t mark = p.trace.size();
    form->OnTimer();

    Log trace = TraceFrom(mark);
    // A tick may leave no trace at all, and back() on an empty log is undefined. PostQuit is the
    // last entry of a squash.
    bool squashed = !trace.empty() && trace.back() == "PostQuit";
    EXPECT_EQ(squashed, GetParam().outcome == Encounter::Squashes);
    if (!squashed) {
        EXPECT_EQ(form->insect.flying, !GetParam().resting || GetParam().outcome == Encounter::Wakes);
    }
}

// The rows sit on both sides of each limit. For squashing, 200 is out while 196, 181 and 162 are
// in; for waking, 10000 is out and 9801 is in. The last row, at 200, is just too far to squash but
// wakes the insect.
INSTANTIATE_TEST_SUITE_P(Table, Encounters,
    testing::Values(Encounter { "twoHundredBelowRight", false, 10, 10, Encounter::Nothing },
        Encounter { "twoHundredOnTheCorner", false, -10, -10, Encounter::Nothing },
        Encounter { "oneFurtherIn", false, -9, -9, Encounter::Squashes },
        Encounter { "tenAndNine", false, 10, 9, Encounter::Squashes },
        Encounter { "fourteenAlongAnAxis", false, 14, 0, Encounter::Squashes },
        Encounter { "onTheCentre", false, 0, 0, Encounter::Squashes },
        Encounter { "restingTouched", true, 0, -14, Encounter::Squashes },
        Encounter { "flyingNear", false, 50, 0, Encounter::Nothing },
        Encounter { "restingAtAHundred", true, 100, 0, Encounter::Nothing },
        Encounter { "restingAtNinetyNine", true, 0, 99, Encounter::Wakes },
        Encounter { "restingNearTheCorner", true, -10, -10, Encounter::Wakes }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormFixture, SettlingStopsTheBuzzAndFreezesTheSprite)
{
    Build();
    form->OnTimer();
    insect::InsectState before = form->insect;
    std::vector<Rgb> screen = p.screen.Pixels();
    size_t mark = p.trace.size();
    // A 1 for the mood draw settles a flying insect. The second tick finds it at rest and must add
    // nothing, neither another Stop nor a wing flap.
    p.random.Script({ 1 });
    form->OnTimer();
    form->OnTimer();
    EXPECT_FALSE(form->insect.flying);
    EXPECT_EQ(TraceFrom(mark), Log { "mous.wav Stop" });
    EXPECT_EQ(form->insect.wingsUp, before.wingsUp);
    EXPECT_EQ(p.screen.Pixels(), screen);
}

TEST_F(FormFixture, ARandomTakeOffFliesInTheSameTickWithTheBuzz)
{
    Build();
    form->OnTimer();
    p.random.Script({ 1 });
    form->OnTimer(); // settles
    size_t mark = p.trace.size();
    p.random.Script({ 1 });
    form->OnTimer(); // takes off
    EXPECT_TRUE(form->insect.flying);
    EXPECT_EQ(TraceFrom(mark), Log { "mous.wav Play" }) << "the keep-alive restarts the stopped buzz";
    // The same place and frame as a second tick without the rest, so resting changed neither the
    // position nor the wings.
    EXPECT_TRUE(Shows(123, 80, assets::Image1));
}

TEST_F(FormFixture, ATickThatSettlesNearThePointerWakesAtOnce)
{
    Build();
    form->OnTimer();
    // 60 px from the centre gives 3600: near enough to wake it, too far to squash it.
    p.pointer.position = { form->insect.x + 10 + 60, form->insect.y + 10 };
    size_t mark = p.trace.size();
    p.random.Script({ 1 });
    form->OnTimer();
    EXPECT_TRUE(form->insect.flying);
    Log trace = TraceFrom(mark);
    // Ends the test here if an entry is missing, before the indexing below would read past the
    // end.
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "mous.wav Stop");
    EXPECT_EQ(trace[1], "mous.wav Play");
    EXPECT_TRUE(Shows(123, 80, assets::Image1)) << "and flies on in the same tick";
}

TEST_F(FormFixture, SquashStopsPlaysWaitsSplatsWaitsAndQuits)
{
    Build();
    form->OnTimer();
    const int32_t x = form->insect.x, y = form->insect.y;
    p.pointer.position = { x + 10, y + 10 };
    bool insectSeenDuringTheFirstWait = false;
    size_t mark = p.trace.size();
    // Replaces the shell's trace hook to look at the screen in the middle of a tick. It still has
    // to append the entry itself, since the shell's calls are part of the trace compared below.
    p.shell.trace = [&](std::string_view what) {
        p.trace.emplace_back(what);
        // The entry has just been appended, so a count of one means the first wait. The sprite
        // must still be whole then; the splat comes between the two waits.
        if (what == "Sleep" && std::count(p.trace.begin() + mark, p.trace.end(), "Sleep") == 1)
            insectSeenDuringTheFirstWait = Shows(x, y, assets::Image);
    };
    int64_t start = p.clock.now;
    form->OnTimer();

    EXPECT_EQ(TraceFrom(mark),
        (Log { "mous.wav Stop", "prrr.wav Play", "StopTimer", "Sleep", "Sleep", "PostQuit" }));
    EXPECT_TRUE(insectSeenDuringTheFirstWait);
    EXPECT_EQ(p.clock.now - start, 200);
    EXPECT_TRUE(Shows(x, y, assets::mort1));
    EXPECT_EQ(p.shell.quitCode, 0);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_TRUE(form->pouic.IsOpen()) << "the squash does not shut the players down";
}

TEST_F(FormFixture, NoTickRunsAfterTheSquashAndThePlayersCloseAtExit)
{
    // The start's centre, (110, 110), is 11 px off on each axis, which makes 242, so the first
    // tick does not squash. It moves the insect to (111, 89), and the second tick finds a distance
    // of zero.
    p.pointer.position = { 111 + 10, 89 + 10 }; // where the first tick puts it
    EXPECT_EQ(RunTarvick(p.platform, log), 0);
    EXPECT_EQ(p.shell.ticks, 2) << "the first tick brings it under the pointer";
    // The players close after the quit is posted, in the reverse of the order they were opened in.
    Log tail(p.trace.end() - 3, p.trace.end());
    EXPECT_EQ(tail, (Log { "PostQuit", "prrr.wav Close", "mous.wav Close" }));
    EXPECT_TRUE(p.errorBox.shown.empty());
}

// The close query and then the close each run ShutDown: the quit is posted
// twice, the players are stopped and closed once, and no error is boxed.
TEST_F(FormFixture, ACloseRequestRunsShutDownTwiceButClosesThePlayersOnce)
{
    Build();
    size_t mark = p.trace.size();
    form->OnCloseRequest();
    // The second ShutDown finds the players closed and the timer stopped, so the last PostQuit is
    // all it adds.
    EXPECT_EQ(TraceFrom(mark),
        (Log { "mous.wav Stop", "mous.wav Close", "prrr.wav Stop", "prrr.wav Close", "StopTimer", "PostQuit",
            "PostQuit" }));
    EXPECT_TRUE(p.errorBox.shown.empty());
    EXPECT_EQ(log.str(), "");
    EXPECT_EQ(p.shell.quitCode, 0);
}

TEST_F(FormFixture, TheSessionsEndShutsDownAndAllowsIt)
{
    Build();
    EXPECT_TRUE(form->OnQueryEndSession());
    EXPECT_EQ(p.shell.quitCode, 0);
    EXPECT_FALSE(form->son.IsOpen());
    EXPECT_FALSE(form->pouic.IsOpen());
}

TEST_F(FormFixture, NoTickAfterShutDownEvenIfTheLoopGoesOn)
{
    Build();
    form->ShutDown();
    p.shell.quitCode.reset(); // as if more messages were handled before the quit
    // The close request is what ends this loop. A timer left running would have ticked 199 times
    // by then.
    p.shell.At(10'000, [](platform::ShellEvents& events) { events.OnCloseRequest(); });
    form->OnTimer();
    EXPECT_EQ(p.shell.Run(*form), 0);
    EXPECT_EQ(p.shell.ticks, 0);
    EXPECT_EQ(form->insect, insect::InsectState {});
}

TEST_F(FormFixture, AHandlersErrorIsBoxedOnceAndTheTicksGoOn)
{
    Build();
    form->son.Close(); // the keep-alive's Length now fails every tick
    // While the box is open its own loop delivers more ticks: no second box.
    p.errorBox.whileOpen = [&] {
        // These run inside the outer tick, which is still waiting for its box to close.
        form->OnTimer();
        form->OnTimer();
    };
    form->OnTimer();
    EXPECT_EQ(p.errorBox.shown, Log { "Tarvick: Player is not open." });
    EXPECT_EQ(log.str(), "tarvick: Player is not open\n");
    // Up in the outer tick, then down and up again in the two nested ones.
    EXPECT_TRUE(form->insect.wingsUp) << "three flaps: each tick ran up to the failure";
    EXPECT_TRUE(form->Timer1.Enabled());

    p.errorBox.whileOpen = nullptr;
    form->OnTimer();
    form->OnTimer();
    EXPECT_EQ(p.errorBox.shown.size(), 1u) << "the same fault, tick after tick: still one box";
    EXPECT_EQ(log.str(), "tarvick: Player is not open\n") << "and one line";
}

TEST_F(FormFixture, ADifferentFaultGetsABoxOfItsOwn)
{
    Build();
    form->son.Close();
    form->OnTimer();
    application.Guard([] { throw std::runtime_error("Other fault"); });
    // The first fault returns after a different one. Its handler has not succeeded in between, so
    // it is still the same episode and adds neither a box nor a line.
    form->OnTimer();
    EXPECT_EQ(p.errorBox.shown, (Log { "Tarvick: Player is not open.", "Tarvick: Other fault." }));
    EXPECT_EQ(log.str(), "tarvick: Player is not open\ntarvick: Other fault\n");
}

// One handler, guarded in one place, failing when `failing` holds.
struct FlakyHandler {
    Application& application;
    std::string fault = "cannot play mous.wav: the sound device is gone";
    void Run(bool failing)
    {
        // Success and failure go through the same Guard call with the same lambda, and so count as
        // one handler's. A lambda written elsewhere counts as another handler.
        application.Guard([&] {
            if (failing)
                throw std::runtime_error(fault);
        });
    }
};

TEST_F(FormFixture, AFaultThatComesBackAfterItsHandlerSucceededIsReportedAgain)
{
    FlakyHandler sound { application };
    // Three failures, two successes, two failures: two episodes, each reported once.
    for (bool failing : { true, true, true, false, false, true, true })
        sound.Run(failing);
    EXPECT_EQ(p.errorBox.shown, (Log { ": cannot play mous.wav: the sound device is gone.",
                                     ": cannot play mous.wav: the sound device is gone." }));
    EXPECT_EQ(log.str(), "tarvick: cannot play mous.wav: the sound device is gone\n"
                         "tarvick: cannot play mous.wav: the sound device is gone\n");
}

TEST_F(FormFixture, AnotherHandlersSuccessDoesNotEndAnEpisode)
{
    FlakyHandler sound { application };
    sound.Run(true);
    // A success, but of a different handler, so the episode of the first stays open.
    application.Guard([] { });
    sound.Run(true);
    EXPECT_EQ(p.errorBox.shown.size(), 1u);
}

TEST_F(FormFixture, AFaultThatComesBackWhileABoxIsUpGetsALineButNoSecondBox)
{
    FlakyHandler sound { application };
    p.errorBox.whileOpen = [&] {
        // The success ends the first episode while its box is still up, and the failure after it
        // opens a second one.
        sound.Run(false);
        sound.Run(true);
    };
    sound.Run(true);
    EXPECT_EQ(p.errorBox.shown.size(), 1u) << "never two boxes at a time";
    EXPECT_EQ(log.str(), "tarvick: cannot play mous.wav: the sound device is gone\n"
                         "tarvick: cannot play mous.wav: the sound device is gone\n");
    p.errorBox.whileOpen = nullptr;
    // The second episode has had its log line already, so it gets no box even now that one could
    // be shown.
    sound.Run(true);
    EXPECT_EQ(p.errorBox.shown.size(), 1u) << "the episode that began under the box goes on";
}

TEST_F(FormFixture, TheTimerTicksEveryFiftyMilliseconds)
{
    Build();
    p.shell.recordTickTimes = true;
    p.shell.At(1000, [](platform::ShellEvents& events) { events.OnCloseRequest(); });
    EXPECT_EQ(p.shell.Run(*form), 0);
    // Ticks fall at 50, 100 and so on up to 950. The close request due at 1000 is handled before
    // the tick due at the same time, so there are 19 and not 20.
    ASSERT_EQ(p.shell.tickTimes.size(), 19u);
    for (size_t i = 0; i < p.shell.tickTimes.size(); ++i)
        EXPECT_EQ(p.shell.tickTimes[i], 50 * int64_t(i + 1));
}

} // namespace
} // namespace tarvick::app
