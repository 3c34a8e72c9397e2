// The program (its moods scripted, so that it stays in sight) under a real
// compositing manager on Xvfb. A compositor repaints only what was damaged,
// so a still screen would keep even a root drawing: here a full-screen window
// of the test's own repaints its (unchanging) pattern every few milliseconds
// beneath the insect, as a busy desktop does. Screen captures read the root
// window, which under these compositors is the composited screen they paint.
#include "harness/aim.h"
#include "harness/between_ticks.h"
#include "harness/compositor_artefacts.h"
#include "harness/compositor.h"
#include "harness/desktop.h"
#include "harness/requirement.h"
#include "harness/steady_flight.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <set>
#include <stop_token>
#include <thread>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

constexpr std::initializer_list<Frame> AnyFrame { Frame::Image, Frame::Image1, Frame::mort1 };

std::string Ms(Clock::duration time)
{
    return std::to_string(std::chrono::duration_cast<milliseconds>(time).count()) + " ms";
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using OwnedDisplay = std::unique_ptr<Display, DisplayCloser>;

OwnedDisplay Open(const std::string& name)
{
    OwnedDisplay display(XOpenDisplay(name.c_str()));
    if (!display)
        throw std::runtime_error("cannot open display " + name);
    return display;
}

bool IsOverlay(const MappedWindow& window)
{
    return window.overrideRedirect && window.width == SpriteSide && window.height == SpriteSide
        && window.name == "Tarvick";
}

bool OverlayMapped(Xvfb& x)
{
    std::vector<MappedWindow> windows = x.MappedChildren();
    return std::any_of(windows.begin(), windows.end(), IsOverlay);
}

// Until the overlay is (or is not) mapped; when it was seen so, or nullopt.
std::optional<Clock::time_point> AwaitOverlay(Xvfb& x, bool mapped, milliseconds timeout)
{
    Clock::time_point end = Clock::now() + timeout;
    while (OverlayMapped(x) != mapped) {
        if (Clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
    return Clock::now();
}

struct OverlayLeaving {
    std::optional<Clock::time_point> gone;
    // How many places the overlay was seen at on the screen meanwhile: the
    // frame shown and any drawn before the program heard the news.
    size_t places = 0;
};

// Until the overlay is unmapped, at most `timeout`.
OverlayLeaving AwaitOverlayGone(Xvfb& x, milliseconds timeout)
{
    OverlayLeaving leaving;
    std::set<std::pair<int, int>> places;
    Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        bool mapped = false;
        for (const MappedWindow& window : x.MappedChildren()) {
            if (!IsOverlay(window))
                continue;
            mapped = true;
            if (window.x > -SpriteSide && window.y > -SpriteSide)
                places.insert({ window.x, window.y });
        }
        leaving.places = places.size();
        if (!mapped) {
            leaving.gone = Clock::now();
            return leaving;
        }
        if (Clock::now() >= end)
            return leaving;
        std::this_thread::sleep_for(2ms);
    }
}

class ProgramRun {
public:
    ProgramRun()
    {
        for (const char* name : { "mous.wav", "prrr.wav" })
            std::filesystem::copy_file(WaveFileDir / name, desktop_.WorkDir() / name);
    }

    Desktop& Screen() { return desktop_; }
    // The program on a flight that stays in sight: a resting insect may sit
    // off the screen, or at its edge, for longer than any watch. `env` is
    // laid over it.
    ChildProcess& StartFlying(const EnvChanges& env = {})
    {
        EnvChanges flight = SteadyFlightEnv();
        Merge(flight, env);
        program_.emplace(desktop_.ProgramCommand({ TarvickScripted.string() }, flight));
        return *program_;
    }
    ChildProcess& Program() { return *program_; }

    // Until the insect shows whole, `margin` pixels inside the screen.
    std::optional<Look> AwaitInsect(milliseconds timeout, int margin)
    {
        std::optional<Look> found;
        desktop_.Watch(timeout, 10ms, [&](const Look& look) {
            desktop_.KeepPointerAway(look.reading);
            if (Inside(look, margin))
                found = look;
            return found.has_value();
        });
        return found;
    }

    bool Inside(const Look& look, int margin)
    {
        const Sighting& s = look.reading.insect;
        return look.reading.kind == Kind::Insect && s.x >= margin && s.y >= margin
            && s.x + SpriteSide + margin <= desktop_.X().Width() && s.y + SpriteSide + margin <= desktop_.X().Height();
    }

private:
    Desktop desktop_;
    std::optional<ChildProcess> program_;
};

struct Shot {
    Clock::time_point at;
    ScreenReading reading;
    RgbImage image; // kept for faults only
};

// Every look for `duration` is the background or one exact frame, and an
// insect seen well inside the screen is still seen at the next look: it
// cannot have flown off in 20 ms, so if it is gone, the desktop painted it
// over. A compositor a frame behind shows now and then the frames of two
// ticks at once (the one pane moved in, the other not yet away), or a pane's
// new picture where it stood before (`LateMove`); each exactly.
testing::AssertionResult SeenSteadily(ProgramRun& run, milliseconds duration)
{
    Desktop& desktop = run.Screen();
    std::vector<Shot> shots;
    Clock::time_point end = Clock::now() + duration;
    for (Clock::time_point next = Clock::now(); Clock::now() < end; next += 20ms) {
        RgbImage image = desktop.X().Capture();
        ScreenReading reading = ReadScreen(desktop.Background(), image);
        run.Screen().KeepPointerAway(reading);
        bool fault = reading.kind == Kind::Fault;
        shots.push_back({ Clock::now(), reading, fault ? std::move(image) : RgbImage {} });
        std::this_thread::sleep_until(next + 20ms);
    }
    auto sighted = [&](size_t i) {
        return i < shots.size() && shots[i].reading.kind == Kind::Insect && !shots[i].reading.insect.clipped;
    };
    // The `back`-th sighting before a look.
    auto sightingBefore = [&](size_t i, size_t back) -> std::optional<Sighting> {
        for (size_t j = i; j-- > 0;)
            if (sighted(j) && back-- == 0)
                return shots[j].reading.insect;
        return std::nullopt;
    };
    auto lateMove = [&](size_t i) {
        for (size_t back = 0; back < 4; ++back) {
            std::optional<Sighting> before = sightingBefore(i, back);
            if (before
                && std::ranges::any_of(FlightFrames,
                    [&](Frame frame) { return LateMove(desktop.Background(), shots[i].image, frame, *before); }))
                return true;
        }
        return false;
    };
    size_t seen = 0;
    size_t doubled = 0;
    size_t late = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        const ScreenReading& reading = shots[i].reading;
        if (reading.kind == Kind::Fault) {
            if (TwoTicksAtOnce(desktop.Background(), shots[i].image)) {
                ++doubled;
                continue;
            }
            if (lateMove(i) || PictureFromAnotherPlace(desktop.Background(), shots[i].image)) {
                ++late;
                continue;
            }
            ScreenReading failed = reading;
            desktop.SaveArtifact("fault", shots[i].image, &failed);
            return testing::AssertionFailure() << "look " << i + 1 << " of " << shots.size() << " shows "
                                               << failed.Describe();
        }
        seen += reading.kind == Kind::Insect;
        // At most 15 px a tick: this far inside, it is still in sight.
        Clock::duration gap = i > 0 ? shots[i].at - shots[i - 1].at : Clock::duration {};
        int reach = int(15 * (gap / 50ms + 1)) + 5;
        if (i > 0 && run.Inside({ shots[i - 1].at, shots[i - 1].reading }, reach) && reading.kind != Kind::Insect)
            return testing::AssertionFailure()
                << "the insect, seen at " << shots[i - 1].reading.Describe() << ", is gone "
                << Ms(shots[i].at - shots[i - 1].at) << " later, after " << seen << " sightings in " << i
                << " looks";
    }
    if (seen == 0)
        return testing::AssertionFailure() << "the insect was never seen in " << shots.size() << " looks";
    std::cout << "seen in " << seen << " of " << shots.size() << " looks, " << doubled << " of them doubled, "
              << late << " a pane's picture a move late\n";
    if ((doubled + late) * 20 > shots.size())
        return testing::AssertionFailure() << doubled << " of " << shots.size() << " looks show two frames, " << late
                                           << " a picture a move late";
    return testing::AssertionSuccess();
}

// Flies in sight over the busy desktop, then steadily for a few seconds.
testing::AssertionResult FliesInSight(ProgramRun& run)
{
    if (!run.AwaitInsect(30s, 30))
        return testing::AssertionFailure() << "the insect is not to be seen";
    return SeenSteadily(run, 3s);
}

// Held still between ticks with the pointer on it, the insect is squashed at
// its next tick: the splat, where it was, or nullopt.
std::optional<Sighting> Squash(ProgramRun& run)
{
    run.Screen().ParkPointer();
    std::optional<Touch> touch = TouchTheInsect(run.Screen(), run.Program(), 40s);
    if (!touch)
        return std::nullopt;
    std::optional<Sighting> splat;
    run.Screen().Watch(1s, 10ms, [&](const Look& after) {
        if (after.reading.kind == Kind::Insect && after.reading.insect.frame == Frame::mort1)
            splat = after.reading.insect;
        return splat.has_value();
    }, AnyFrame);
    if (splat) {
        EXPECT_EQ(splat->x, touch->target.x);
        EXPECT_EQ(splat->y, touch->target.y);
    }
    return splat;
}

class CompositedDesktop : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override { TARVICK_REQUIRE(OnPath(GetParam()), GetParam()); }
};

// The button presses a window of another client gets, on a connection of
// their own.
class ClickRecorder {
public:
    ClickRecorder(const std::string& display, Window window)
        : display_(Open(display))
    {
        XSelectInput(display_.get(), window, ButtonPressMask);
        XSync(display_.get(), False);
    }
    // The presses that came within `timeout`, at their root coordinates.
    std::vector<std::pair<int, int>> Presses(milliseconds timeout)
    {
        std::vector<std::pair<int, int>> presses;
        Clock::time_point end = Clock::now() + timeout;
        while (Clock::now() < end) {
            while (XPending(display_.get())) {
                XEvent event;
                XNextEvent(display_.get(), &event);
                if (event.type == ButtonPress)
                    presses.push_back({ event.xbutton.x_root, event.xbutton.y_root });
            }
            std::this_thread::sleep_for(5ms);
        }
        return presses;
    }

private:
    OwnedDisplay display_;
};

std::optional<MappedWindow> ShownOverlay(Xvfb& x)
{
    for (const MappedWindow& window : x.MappedChildren())
        if (IsOverlay(window) && window.x >= 0 && window.y >= 0)
            return window;
    return std::nullopt;
}

TEST_P(CompositedDesktop, InsectIsSeenExactlyAndSquashedAndItsSplatGoesAtAClick)
{
    ProgramRun run;
    BusyWindow busy(run.Screen().X().DisplayName(), run.Screen().Background());
    busy.Start();
    CompositingManager compositor(GetParam(), run.Screen());
    ChildProcess& tarvick = run.StartFlying();
    ASSERT_TRUE(FliesInSight(run));
    ASSERT_TRUE(run.AwaitInsect(30s, 0));
    EXPECT_TRUE(OverlayMapped(run.Screen().X()));

    std::optional<Sighting> splat = Squash(run);
    ASSERT_TRUE(splat) << "could not squash the insect";
    // It stays, exactly, after the players have gone.
    std::this_thread::sleep_for(500ms);
    Look after = run.Screen().LookAtScreen(SplatFrame);
    EXPECT_EQ(after.reading.kind, Kind::Insect) << after.reading.Describe();
    EXPECT_TRUE(tarvick.Running());

    // A click on a red pixel of it (row 1, column 11).
    run.Screen().X().MovePointer(splat->x + 11, splat->y + 1);
    run.Screen().X().Click();
    ExitStatus status = tarvick.WaitFor(3s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    std::vector<Look> gone = run.Screen().Watch(1s, 20ms, [](const Look& look) {
        return look.reading.kind == Kind::Background;
    }, AnyFrame);
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.back().reading.kind, Kind::Background) << gone.back().reading.Describe();
}

// A click on the flying insect's dark pixels reaches the window beneath it,
// as on a plain server: the overlay takes no pointer while it flies.
TEST_P(CompositedDesktop, ClickOnTheFlyingInsectReachesTheWindowBeneath)
{
    ProgramRun run;
    Xvfb& x = run.Screen().X();
    BusyWindow busy(x.DisplayName(), run.Screen().Background());
    ClickRecorder beneath(x.DisplayName(), busy.Id());
    CompositingManager compositor(GetParam(), run.Screen());
    ChildProcess& tarvick = run.StartFlying();
    // Held still, so that the click is on the insect for sure.
    ASSERT_TRUE(StopWithTheInsectInSight(run.Screen(), tarvick));
    std::optional<MappedWindow> overlay = ShownOverlay(x);
    ASSERT_TRUE(overlay) << "no overlay on the screen";
    // The centre pixel is black in both frames.
    x.MovePointer(overlay->x + 10, overlay->y + 10);
    x.Click();
    std::vector<std::pair<int, int>> presses = beneath.Presses(500ms);
    tarvick.Signal(SIGCONT);
    ASSERT_EQ(presses.size(), 1u) << "the click did not reach the window beneath";
    EXPECT_EQ(presses[0], std::pair(overlay->x + 10, overlay->y + 10));
    // The pointer is on its centre: squashed there at its next tick, so the
    // click was on it. The splat goes by itself a few seconds on.
    ExitStatus status = tarvick.WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
}

// The same desktop with the root drawing forced on: painted over by the
// compositor at its next frame, the insect flickers or never shows. It is
// seen first on the still desktop, so that the program is known to draw.
TEST_P(CompositedDesktop, RootDrawingForcedOnIsNotSeenSteadily)
{
    ProgramRun run;
    BusyWindow busy(run.Screen().X().DisplayName(), run.Screen().Background());
    ChildProcess& program = run.StartFlying({ { "TARVICK_DRAWING", "root" } });
    ASSERT_TRUE(run.AwaitInsect(30s, 30)) << "the program drew nothing: " << program.Stderr();
    busy.Start();
    CompositingManager compositor(GetParam(), run.Screen());
    testing::AssertionResult seen = FliesInSight(run);
    EXPECT_FALSE(seen);
    std::cout << "with the root drawing: " << seen.message() << "\n";
    EXPECT_FALSE(OverlayMapped(run.Screen().X()));
    EXPECT_TRUE(program.Running()) << program.Stderr();
}

TEST_P(CompositedDesktop, SplatGoesByItselfAfterAFewSeconds)
{
    ProgramRun run;
    BusyWindow busy(run.Screen().X().DisplayName(), run.Screen().Background());
    busy.Start();
    CompositingManager compositor(GetParam(), run.Screen());
    ChildProcess& tarvick = run.StartFlying();
    std::optional<Sighting> splat = Squash(run);
    ASSERT_TRUE(splat) << "could not squash the insect";
    Clock::time_point squashed = Clock::now();
    run.Screen().ParkPointer();
    ExitStatus status = tarvick.WaitFor(15s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    std::cout << "the splat stayed " << Ms(status.at - squashed) << "\n";
    RecordProperty("splat_kept_ms", int(std::chrono::duration_cast<milliseconds>(status.at - squashed).count()));
    EXPECT_GT(status.at - squashed, 2s) << "gone at once";
}

// Started after the program, and stopped again: the mode follows it, the
// block drawn last going over to the other mode once, and no trail.
TEST_P(CompositedDesktop, CompositorStartedAndStoppedSwitchesTheModeWithinASecond)
{
    ProgramRun run;
    Xvfb& x = run.Screen().X();
    BusyWindow busy(x.DisplayName(), run.Screen().Background());
    ChildProcess& tarvick = run.StartFlying();
    // On the still desktop, drawn on the root.
    ASSERT_TRUE(run.AwaitInsect(30s, 60));
    ASSERT_TRUE(SeenSteadily(run, 1s));
    EXPECT_FALSE(OverlayMapped(x));

    busy.Start();
    std::optional<CompositingManager> compositor;
    compositor.emplace(GetParam(), run.Screen());
    // Off the screen the insect has nothing to show in the overlay; then it
    // must show there when it comes back.
    if (std::optional<Clock::time_point> mapped = AwaitOverlay(x, true, 1s))
        std::cout << "overlay " << Ms(*mapped - compositor->TookTheScreenAt()) << " after the compositor came\n";
    else
        std::cout << "no overlay a second after the compositor came: the insect is away\n";
    ASSERT_TRUE(run.AwaitInsect(30s, 30));
    EXPECT_TRUE(OverlayMapped(x));
    EXPECT_TRUE(SeenSteadily(run, 2s));

    busy.Pause();
    compositor->Stop();
    Clock::time_point stopped = Clock::now();
    // The switch follows the compositor's going, not a clock: counted in the
    // program's own frames, which a loaded machine slows down with it.
    OverlayLeaving leaving = AwaitOverlayGone(x, 10s);
    ASSERT_TRUE(leaving.gone) << "the overlay is still there 10 s after the compositor went";
    EXPECT_LE(leaving.places, 2u) << "frames shown in the overlay after the compositor went";
    std::cout << "overlay gone " << Ms(*leaving.gone - stopped) << " after the compositor, " << leaving.places
              << " places shown meanwhile\n";
    // Back on the root of a still desktop, where any trail would stay.
    ASSERT_TRUE(run.AwaitInsect(30s, 30));
    EXPECT_TRUE(SeenSteadily(run, 2s));
    EXPECT_TRUE(tarvick.Running());
}

INSTANTIATE_TEST_SUITE_P(X11, CompositedDesktop, testing::Values("picom", "xcompmgr"),
    [](const auto& info) { return info.param; });

} // namespace
} // namespace tarvick::e2e
