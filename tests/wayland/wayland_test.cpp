// The real program on real XWayland, under real headless Wayland compositors
// of the test's own: seen in the compositor's own screenshots, squashed by
// the pointer moved inside Xwayland, ended by a close signal or by the loss
// of Xwayland as on plain X.
#include "harness/aim.h"
#include "harness/artifacts.h"
#include "harness/audio_analysis.h"
#include "harness/pulse_audio.h"
#include "harness/requirement.h"
#include "harness/temp_dir.h"
#include "harness/wayland.h"
#include "harness/steady_flight.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int Width = 640;
constexpr int Height = 480;

bool IsOverlay(const MappedWindow& window)
{
    return window.overrideRedirect && window.width == SpriteSide && window.height == SpriteSide
        && window.name == "Tarvick";
}

// Where the program's panes on the output stand.
std::vector<std::pair<int, int>> PanePlaces(WaylandDesktop& desktop)
{
    std::vector<std::pair<int, int>> places;
    for (const MappedWindow& window : desktop.MappedChildren())
        if (IsOverlay(window) && window.x > -SpriteSide && window.y > -SpriteSide && window.x < desktop.Width()
            && window.y < desktop.Height())
            places.emplace_back(window.x, window.y);
    return places;
}

// The pane on the output, if one is.
std::optional<MappedWindow> Shown(WaylandDesktop& desktop)
{
    for (const MappedWindow& window : desktop.MappedChildren())
        if (IsOverlay(window) && window.x > -SpriteSide && window.y > -SpriteSide && window.x < desktop.Width()
            && window.y < desktop.Height())
            return window;
    return std::nullopt;
}

class WaylandTest : public testing::TestWithParam<WaylandKind> {
protected:
    void SetUp() override
    {
        std::optional<std::string> missing = MissingFor(GetParam());
        TARVICK_REQUIRE(!missing, missing.value_or(""));
        pulse_.emplace(temp_.Sub("pulse"));
        desktop_.emplace(GetParam(), temp_.Path(), Width, Height);
        // Far from where the insect starts.
        desktop_->MovePointer(Width - 1, Height - 1);
        fs::path work = temp_.Sub("work");
        for (const char* wave : { "mous.wav", "prrr.wav" })
            fs::copy_file(WaveFileDir / wave, work / wave);
    }

    // The test build on the steady course, unless `more` says otherwise: a
    // chance flight may leave the output before a loaded machine's first
    // look, and stay away past the wait for it.
    ChildProcess& Start(const EnvChanges& more = {})
    {
        Command command;
        command.argv = { TarvickScripted.string() };
        command.cwd = temp_.Path() / "work";
        // None of the desktop the tests run in.
        command.env = { { "SESSION_MANAGER", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
            { "SDL_VIDEODRIVER", std::nullopt }, { "SDL_AUDIODRIVER", std::nullopt }, { "AUDIODEV", std::nullopt } };
        Merge(command.env, pulse_->ClientEnv());
        Merge(command.env, desktop_->ClientEnv()); // its XDG_RUNTIME_DIR
        Merge(command.env, SteadyFlightEnv());
        Merge(command.env, more);
        command.stdoutFile = temp_.Path() / "tarvick.out";
        command.stderrFile = temp_.Path() / "tarvick.err";
        program_.emplace(command);
        return *program_;
    }

    // Until the overlay shows on the output; throws after `timeout`, which
    // covers the compositor's start of Xwayland for the program's first
    // connection (beside a dozen other tests once over 10 s).
    MappedWindow AwaitOverlay(milliseconds timeout = 30s)
    {
        Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            if (std::optional<MappedWindow> shown = Shown(*desktop_))
                return *shown;
            if (auto status = program_->Poll())
                throw std::runtime_error("tarvick " + status->Describe() + ": " + program_->Stderr());
            if (Clock::now() >= end) {
                std::string windows;
                for (const MappedWindow& window : desktop_->MappedChildren())
                    windows += "; " + window.Describe();
                throw std::runtime_error("no overlay on the output in time" + windows);
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // The output with `backdrop` over it all, as the compositor shows it.
    RgbImage ShowBackdrop(const RgbImage& backdrop)
    {
        desktop_->ShowBackdrop(backdrop);
        Clock::time_point end = Clock::now() + 10s;
        for (;;) {
            RgbImage shot = desktop_->Screenshot();
            if (shot == backdrop)
                return shot;
            if (Clock::now() >= end) {
                Difference difference = Compare(backdrop, shot);
                throw std::runtime_error("the backdrop is not what the compositor shows: "
                    + std::to_string(difference.pixels) + " pixels differ within " + difference.bounds.Describe());
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    TempDir temp_ { "tarvick-wayland" };
    LookKeeper kept_ { temp_.Path() / "tarvick.err" };
    std::optional<PulseAudio> pulse_;
    std::optional<WaylandDesktop> desktop_;
    std::optional<ChildProcess> program_; // last: ended first
};

std::string TestName(const testing::TestParamInfo<WaylandKind>& info)
{
    return Name(info.param);
}

// The compositors whose screenshots a test can take here.
class Screenshots : public WaylandTest { };

TEST_P(Screenshots, InsectIsSeenFlyingInItsOwnColoursWithNoTrail)
{
    RgbImage backdrop = ShowBackdrop(PatternedImage(Width, Height, 3));
    // Never resting, so that it is seen to fly. Every screenshot for 3 s, and
    // on until it has been seen in both frames at a few places, is read (a
    // loaded machine takes fewer of them in a second).
    ChildProcess& program = Start();
    AwaitOverlay();
    std::set<std::pair<int, int>> places;
    std::set<Frame> frames;
    int sightings = 0;
    int looks = 0;
    int doubled = 0;
    auto enough = [&] { return sightings >= 5 && places.size() >= 4 && frames.size() == 2; };
    Clock::time_point start = Clock::now();
    while ((Clock::now() < start + 3s || !enough()) && Clock::now() < start + 30s) {
        // A compositor that paints between two of the program's requests
        // shows both panes, each where the X server has it just before or
        // just after: read exactly as that, by what the program controls.
        std::vector<std::pair<int, int>> panes = PanePlaces(*desktop_);
        RgbImage shot = desktop_->Screenshot();
        for (std::pair<int, int> place : PanePlaces(*desktop_))
            panes.push_back(place);
        ScreenReading reading = ReadPaintedScreen(backdrop, shot);
        ++looks;
        if (reading.kind == ScreenReading::Kind::Fault && ReadTwoFramesAt(backdrop, shot, panes, true)) {
            ++doubled;
            continue;
        }
        kept_.KeepIfFault(reading, shot, backdrop);
        ASSERT_NE(reading.kind, ScreenReading::Kind::Fault) << "look " << looks << ": " << reading.Describe();
        if (reading.kind == ScreenReading::Kind::Insect) {
            ++sightings;
            places.insert({ reading.insect.x, reading.insect.y });
            frames.insert(reading.insect.frame);
        }
    }
    std::cout << Name(GetParam()) << ": " << looks << " screenshots, the insect in " << sightings << " at "
              << places.size() << " places, " << doubled << " with both panes\n";
    EXPECT_LE(doubled * 20, looks) << doubled << " of " << looks << " screenshots show both panes";
    EXPECT_TRUE(program.Running()) << program.Stderr();
    EXPECT_GE(sightings, 5) << "of " << looks << " screenshots";
    EXPECT_GE(places.size(), 4u);
    EXPECT_EQ(frames.size(), 2u) << "the wings never flapped";
}

// Touched by the pointer moved inside Xwayland: the splat is seen where the
// insect was, a click on it takes it away, and the program ends with 0.
TEST_P(Screenshots, PointerOverTheInsectSquashesIt)
{
    RgbImage backdrop = ShowBackdrop(PatternedImage(Width, Height, 5));
    ChildProcess& program = Start();
    // Held still between ticks with its pane wholly on the output and the
    // pointer on the pane's centre: its next tick finds the pointer on it.
    std::optional<MappedWindow> target;
    for (Clock::time_point end = Clock::now() + 20s; !target && Clock::now() < end;) {
        AwaitOverlay();
        ASSERT_TRUE(StopBetweenTicks(program)) << program.Stderr();
        target = Shown(*desktop_);
        if (target && (target->x < 0 || target->y < 0 || target->x + SpriteSide > Width
                || target->y + SpriteSide > Height))
            target.reset();
        if (!target)
            program.Signal(SIGCONT); // at the edge: another place
    }
    ASSERT_TRUE(target) << "the insect was not caught wholly on the output";
    desktop_->MovePointer(target->CentreX(), target->CentreY());
    program.Signal(SIGCONT);
    // The squash: one window stays on the output, the splat, where it was.
    std::optional<ScreenReading> splat;
    RgbImage shot;
    for (Clock::time_point end = Clock::now() + 5s; !splat && Clock::now() < end;) {
        shot = desktop_->Screenshot();
        ScreenReading reading = ReadPaintedScreen(backdrop, shot, SplatFrame);
        if (reading.kind == ScreenReading::Kind::Insect)
            splat = reading;
    }
    ASSERT_TRUE(splat) << "not squashed: " << (program.Running() ? "it flies on" : program.Stderr())
                       << PictureNote(kept_.Keep("last", shot, backdrop));
    EXPECT_EQ(splat->insect.x, target->x);
    EXPECT_EQ(splat->insect.y, target->y);
    desktop_->MovePointer(splat->insect.x + 11, splat->insect.y + 1); // a red pixel of it
    desktop_->Click();
    ExitStatus status = program.WaitFor(4s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << ": " << program.Stderr();
    EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, Screenshots, testing::Values(WaylandKind::Weston, WaylandKind::Sway), TestName);

// Every compositor that runs here, screenshots or not.
// Where the overlay stands once it has not moved for `still`; nullopt if it
// never settles (or shows) within `timeout`.
std::optional<MappedWindow> SettledOverlay(WaylandDesktop& desktop, milliseconds still, milliseconds timeout)
{
    std::optional<MappedWindow> last;
    Clock::time_point since = Clock::now();
    for (Clock::time_point end = Clock::now() + timeout; Clock::now() < end;) {
        std::optional<MappedWindow> now = Shown(desktop);
        if (!now || !last || now->x != last->x || now->y != last->y) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= still) {
            return last;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Whether the overlay leaves `from` within `timeout`.
bool MovesWithin(WaylandDesktop& desktop, const MappedWindow& from, milliseconds timeout)
{
    for (Clock::time_point end = Clock::now() + timeout; Clock::now() < end;) {
        std::optional<MappedWindow> now = Shown(desktop);
        if (!now || now->x != from.x || now->y != from.y)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A resting insect takes the pointer within its waking distance wherever the
// pointer is, over an X window or none: 101 px away it rests on, 60 px away
// over no X window it wakes.
TEST_P(Screenshots, RestingInsectWakesByThePointerWithin100PixelsOverNoXWindow)
{
    // It settles at its fifth tick, within 75 px of where it starts: on the
    // output, and never takes off by itself.
    ChildProcess& program = Start({ { "TARVICK_MOOD_SCRIPT", "5" } });
    AwaitOverlay();
    std::optional<MappedWindow> resting = SettledOverlay(*desktop_, 600ms, 5s);
    ASSERT_TRUE(resting) << "the insect did not settle on the output";
    int cx = resting->x + SpriteSide / 2;
    int cy = resting->y + SpriteSide / 2;

    desktop_->MovePointer(cx + 101, cy);
    EXPECT_FALSE(MovesWithin(*desktop_, *resting, 500ms)) << "woken by a pointer 101 px away";

    desktop_->MovePointer(cx + 60, cy);
    Clock::time_point moved = Clock::now();
    EXPECT_TRUE(MovesWithin(*desktop_, *resting, 1s)) << "not woken by the pointer 60 px away";
    std::cout << Name(GetParam()) << ": woken "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - moved).count() << " ms after the pointer came\n";
    ASSERT_TRUE(program.Running()) << program.Stderr();
    program.Signal(SIGTERM);
    EXPECT_TRUE(program.WaitFor(2s).ExitedWith(0));
}

class AnyCompositor : public WaylandTest { };

// Found to be XWayland by its outputs' names (Debian 12's Xwayland has no
// XWAYLAND extension): the overlay of depth 32 is that mode's alone.
// And it buzzes: the sound does not depend on the display server.
TEST_P(AnyCompositor, ChoosesTheOverlayBuzzesAndEndsWithStatusZeroOnACloseSignal)
{
    Recorder recorder = pulse_->Record(temp_.Path() / "sound.raw");
    ChildProcess& program = Start();
    MappedWindow overlay = AwaitOverlay();
    EXPECT_EQ(desktop_->Depth(overlay.id), 32) << "not drawn as under XWayland";
    // Until the buzz is heard, bounded.
    bool heard = false;
    for (Clock::time_point end = Clock::now() + 5s; !heard && Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        heard = Hearing(RmsEnvelope(recorder.Peek())).AnySound();
    }
    ASSERT_TRUE(program.Running()) << program.Stderr();
    recorder.Stop();
    EXPECT_TRUE(heard) << "no buzz heard";
    program.Signal(SIGTERM);
    ExitStatus status = program.WaitFor(2s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_EQ(program.Stderr(), "");
}

TEST_P(AnyCompositor, LostXwaylandEndsTheProgramWithOneLine)
{
    ChildProcess& program = Start();
    AwaitOverlay();
    desktop_->KillXwayland();
    ExitStatus status = program.WaitFor(3s);
    EXPECT_TRUE(status.ExitedWith(1)) << status.Describe();
    EXPECT_EQ(program.Stderr(), "tarvick: lost the connection to the X server\n");
}

// The end of the session, where the desktop has an XSMP session manager: the
// manager's Die ends it as on plain X.
TEST_P(AnyCompositor, SessionManagersDieEndsTheProgramWithStatusZero)
{
    Command command;
    command.argv = { SessionManager.string(), "--timeout-ms", "30000" };
    command.stdoutFile = temp_.Path() / "sm.out";
    command.stderrFile = temp_.Path() / "sm.log";
    ChildProcess manager(command);
    Clock::time_point end = Clock::now() + 5s;
    while (Lines(manager.Stdout()).empty() && manager.Running() && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(Lines(manager.Stdout()).empty()) << manager.Stderr();
    ChildProcess& program = Start({ { "SESSION_MANAGER", Lines(manager.Stdout()).front() } });
    AwaitOverlay();
    while (manager.Stderr().find("received RegisterClient") == std::string::npos) {
        ASSERT_LT(Clock::now(), end + 5s) << "never registered: " << manager.Stderr();
        std::this_thread::sleep_for(10ms);
    }
    manager.Signal(SIGUSR1); // SaveYourself, then Die
    ExitStatus status = program.WaitFor(2s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << ": " << program.Stderr() << manager.Stderr();
    EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, AnyCompositor,
    testing::Values(WaylandKind::Weston, WaylandKind::Mutter, WaylandKind::Sway, WaylandKind::KWin), TestName);

} // namespace
} // namespace tarvick::e2e
