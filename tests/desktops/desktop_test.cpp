// The real program on the desktops people run, each started once by its
// test and put through what a user does there: user's windows, one raised
// by a click, the flight seen exactly in the desktop's own pictures, the
// seat's pointer left where it is or moved as a person moves it, the squash
// and its splat, the wake, a close signal and the session's end.
#include "desk.h"
#include "harness/aim.h"
#include "harness/artifacts.h"
#include "harness/between_ticks.h"
#include "harness/compositor_artefacts.h"
#include "harness/pulse_audio.h"
#include "harness/requirement.h"
#include "harness/steady_flight.h"
#include "harness/temp_dir.h"
#include "insect/insect.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ScreenReading::Kind;


constexpr int Width = 1024;
constexpr int Height = 768;

// The steady course's corners, tick by tick from the first, as the program
// flies it on this screen.
std::vector<platform::Point> SteadyCourse(int ticks)
{
    platform::ScriptedMoodRandom random({}, platform::SteadyFlightSeed);
    random.Seed();
    insect::InsectState insect;
    std::vector<platform::Point> course;
    for (int tick = 1; tick <= ticks; ++tick) {
        random.Below(platform::MoodDraw);
        insect::FlapWings(insect);
        insect::Steer(insect);
        insect::SwitchCentre(insect, random, { Width, Height });
        insect::Step(insect);
        course.push_back({ insect.x, insect.y });
    }
    return course;
}

const std::vector<platform::Point> Course = SteadyCourse(600);

// The tick of the course at which the insect stands at `corner`, if any.
std::optional<int> TickAt(int x, int y)
{
    for (size_t i = 0; i < Course.size(); ++i)
        if (Course[i] == platform::Point { x, y })
            return int(i) + 1;
    return std::nullopt;
}

struct Centre {
    int x;
    int y;
};

Centre CentreAt(int tick)
{
    const platform::Point& corner = Course[size_t(tick - 1)];
    return { corner.x + insect::HalfSprite, corner.y + insect::HalfSprite };
}

class DesktopTest : public testing::TestWithParam<DeskKind> {
protected:
    void SetUp() override
    {
        std::optional<std::string> missing = MissingFor(GetParam());
        TARVICK_REQUIRE(!missing, missing.value_or(""));
        desk_ = StartDesk(GetParam(), temp_.Path(), Width, Height);
        client_.emplace(*desk_);
        pulse_.emplace(temp_.Sub("pulse"));
        for (const char* wave : { "mous.wav", "prrr.wav" })
            fs::copy_file(WaveFileDir / wave, temp_.Sub("work") / wave);
    }

    ChildProcess& Start(const EnvChanges& more)
    {
        program_.reset();
        Command command;
        command.argv = { TarvickScripted.string() };
        command.cwd = temp_.Path() / "work";
        command.env = { { "SESSION_MANAGER", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
            { "SDL_VIDEODRIVER", std::nullopt }, { "SDL_AUDIODRIVER", std::nullopt } };
        Merge(command.env, pulse_->ClientEnv());
        Merge(command.env, desk_->ClientEnv());
        Merge(command.env, more);
        command.stdoutFile = temp_.Path() / "tarvick.out";
        command.stderrFile = temp_.Path() / ("tarvick" + std::to_string(++starts_) + ".err");
        program_.emplace(command);
        return *program_;
    }

    ScreenReading Read(const RgbImage& reference, const RgbImage& shot,
        std::initializer_list<Frame> frames = FlightFrames)
    {
        return desk_->XWayland() ? ReadPaintedScreen(reference, shot, frames) : ReadScreen(reference, shot, frames);
    }

    void Keep(const std::string& name, const RgbImage& image) { KeepPicture(name, image); }

    // The screen once two looks in a row agree.
    RgbImage Settled()
    {
        RgbImage last = desk_->Screenshot();
        for (Clock::time_point end = Clock::now() + 10s; Clock::now() < end;) {
            std::this_thread::sleep_for(100ms);
            RgbImage now = desk_->Screenshot();
            if (now == last)
                return now;
            last = std::move(now);
        }
        throw std::runtime_error("the screen never settled");
    }

    // With the program running: the screen without the insect, from five
    // looks with the program held still between ticks at places apart, a
    // pixel being what three of them agree on. Most looks must then read as
    // the insect exactly where its pane stands, and none as anything but the
    // insect or the bare screen.
    RgbImage ReferenceBeneathTheFlight(ChildProcess& program)
    {
        constexpr size_t Holds = 5;
        std::vector<RgbImage> shots;
        std::vector<std::optional<MappedWindow>> panes;
        for (Clock::time_point end = Clock::now() + 20s; shots.size() < Holds;) {
            if (Clock::now() >= end)
                throw std::runtime_error("the insect was not caught at five places");
            std::this_thread::sleep_for(300ms);
            if (!StopBetweenTicks(program))
                throw std::runtime_error("the program could not be held still: " + program.Stderr());
            std::optional<MappedWindow> pane = client_->Pane();
            bool apart = std::ranges::none_of(panes, [&](const std::optional<MappedWindow>& other) {
                return pane && other && std::abs(pane->x - other->x) < SpriteSide
                    && std::abs(pane->y - other->y) < SpriteSide;
            });
            if (apart) {
                // Once the compositor has caught up with the last move: two
                // looks in a row the same (a loaded one lags by ticks).
                RgbImage shot = desk_->Screenshot();
                for (Clock::time_point settle = Clock::now() + 2s; Clock::now() < settle;) {
                    std::this_thread::sleep_for(60ms);
                    RgbImage again = desk_->Screenshot();
                    if (again == shot)
                        break;
                    shot = std::move(again);
                }
                shots.push_back(std::move(shot));
                panes.push_back(pane);
            }
            program.Signal(SIGCONT);
            WaitForState(program.Pid(), false);
        }
        RgbImage reference = shots[0];
        for (size_t i = 0; i < reference.pixels.size(); ++i) {
            std::map<uint32_t, int> votes;
            for (const RgbImage& shot : shots)
                if (++votes[shot.pixels[i]] * 2 > int(Holds))
                    reference.pixels[i] = shot.pixels[i];
        }
        // A loaded compositor may not have shown the last move yet: the
        // bare screen, or the insect a tick or two back, then. Never anything
        // else, and mostly the insect where its pane stands.
        int exact = 0;
        for (size_t i = 0; i < shots.size(); ++i) {
            ScreenReading reading = Read(reference, shots[i]);
            // Or what a compositor a frame behind shows.
            bool behind = reading.kind == Kind::Fault && !desk_->XWayland()
                && (TwoTicksAtOnce(reference, shots[i]) || PictureFromAnotherPlace(reference, shots[i]));
            if (reading.kind == Kind::Fault && !behind) {
                Keep("held-" + std::to_string(i), shots[i]);
                ADD_FAILURE() << "held still, look " << i << ": " << reading.Describe();
            }
            if (reading.kind == Kind::Insect
                && (!panes[i] || (reading.insect.x == panes[i]->x && reading.insect.y == panes[i]->y)))
                ++exact;
        }
        EXPECT_GE(exact, 3) << "of " << shots.size() << " looks held still, the insect where its pane stands";
        return reference;
    }

    struct Watched {
        int looks = 0;
        int sightings = 0;
        int doubles = 0; // the frames of two ticks at once
        int late = 0;    // a pane's picture from another place
        int torn = 0;    // read while the compositor put a frame up
        std::set<std::pair<int, int>> places;
        std::set<Frame> frames;
    };

    // Every look over `duration` reads as the reference or as one frame of
    // the insect on it, exactly, or as what a compositor shows now and then:
    // two ticks at once, a pane's picture from another place, or a look
    // read while the compositor put its frame up strip by strip, judged
    // against the sightings before and after it.
    Watched WatchFlight(const RgbImage& reference, milliseconds duration, const std::string& what)
    {
        Watched watched;
        std::vector<RgbImage> pending; // looks to judge by the next sighting
        std::optional<int> lastSeen;     // the tick of the last sighting
        auto fail = [&](const RgbImage& shot, const ScreenReading& reading, const std::string& more = "") {
            Keep(what + "-fault", shot);
            Keep(what + "-reference", reference);
            ADD_FAILURE() << what << ", look " << watched.looks << ": " << reading.Describe() << more;
        };
        for (Clock::time_point end = Clock::now() + duration; Clock::now() < end || !pending.empty();) {
            if (Clock::now() > end + 2s) {
                fail(pending.front(), Read(reference, pending.front()), ", and the insect not seen again after it");
                break;
            }
            RgbImage shot = desk_->Screenshot();
            ScreenReading reading = Read(reference, shot);
            ++watched.looks;
            if (!pending.empty() && reading.kind == Kind::Insect) {
                auto untorn = std::ranges::find_if(pending, [&](const RgbImage& look) {
                    return !TornOnTheCourse(reference, look, lastSeen, reading.insect);
                });
                if (untorn != pending.end()) {
                    fail(*untorn, Read(reference, *untorn),
                        ", seen before it at tick " + std::to_string(lastSeen.value_or(0)) + ", after it at tick "
                            + std::to_string(TickAt(reading.insect.x, reading.insect.y).value_or(0)));
                    break;
                }
                watched.torn += int(pending.size());
                pending.clear();
            }
            if (reading.kind == Kind::Fault && !desk_->XWayland()) {
                if (TwoTicksAtOnce(reference, shot)) {
                    ++watched.doubles;
                    continue;
                }
                if (PictureFromAnotherPlace(reference, shot)) {
                    ++watched.late;
                    continue;
                }
                pending.push_back(std::move(shot));
                continue;
            }
            if (reading.kind == Kind::Fault) {
                fail(shot, reading);
                break;
            }
            if (reading.kind == Kind::Insect) {
                lastSeen = TickAt(reading.insect.x, reading.insect.y);
                ++watched.sightings;
                watched.places.insert({ reading.insect.x, reading.insect.y });
                watched.frames.insert(reading.insect.frame);
            }
            // Pauses half a tick apart in turn: looks that each took a whole
            // number of ticks would otherwise catch one wing frame only.
            std::this_thread::sleep_for(watched.looks % 2 ? 30ms : 55ms);
        }
        std::cout << Name(GetParam()) << ", " << what << ": the insect in " << watched.sightings << " of "
                  << watched.looks << " looks, at " << watched.places.size() << " places; two ticks at once in "
                  << watched.doubles << ", a picture from another place in " << watched.late << ", torn in "
                  << watched.torn << "\n";
        return watched;
    }

    // `look` torn between two ticks of the steady course that the desktop
    // showed in turn: between the sightings before and after it (a loaded
    // compositor skips ticks' frames), or up to ten ticks before the one seen
    // next where none was seen before.
    static bool TornOnTheCourse(const RgbImage& reference, const RgbImage& look, std::optional<int> before,
        const Sighting& next)
    {
        std::optional<int> at = TickAt(next.x, next.y);
        auto shown = [](int tick) {
            const platform::Point& corner = Course[size_t(tick - 1)];
            // The first tick shows the raised wings, and the frames alternate.
            return Sighting { corner.x, corner.y, tick % 2 == 1 ? Frame::Image : Frame::Image1 };
        };
        int first = at ? std::max(1, before && *before <= *at ? *before : *at - 10) : 0;
        for (int earlier = first; at && earlier <= *at; ++earlier)
            for (int later = earlier + 1; later <= *at; ++later)
                if (TornBetween(reference, look, shown(earlier), shown(later)))
                    return true;
        return false;
    }

    // Until the insect is seen where the course is at `tick` or later, or
    // the program ends; the last tick seen.
    std::optional<int> AwaitTick(const RgbImage& reference, int tick, milliseconds timeout)
    {
        std::optional<int> seen;
        for (Clock::time_point end = Clock::now() + timeout; Clock::now() < end && program_->Running();) {
            ScreenReading reading = Read(reference, desk_->Screenshot());
            if (reading.kind == Kind::Insect)
                if (std::optional<int> at = TickAt(reading.insect.x, reading.insect.y); at && (!seen || *at > *seen))
                    seen = at;
            if (seen && *seen >= tick)
                break;
        }
        return seen;
    }

    // Midway between the centres of the ticks `tick` and the next.
    static Centre Between(int tick)
    {
        return { (CentreAt(tick).x + CentreAt(tick + 1).x) / 2, (CentreAt(tick).y + CentreAt(tick + 1).y) / 2 };
    }

    struct Held {
        bool over = false;  // the insect's square came over `at`
        bool heard = false; // and X sent a motion there over it
    };

    // The program held still between ticks until its square is over `at`,
    // then kept so until X sends a motion of the pointer there over the
    // insect's window (the compositor told Xwayland of it: what the program
    // takes the pointer from), at most `patience` (`meanwhile` done first),
    // and let go.
    Held HoldOver(ChildProcess& program, Centre at, milliseconds patience, const std::function<void()>& meanwhile = {})
    {
        Held held;
        auto listen = [&] {
            for (const MappedWindow& window : client_->MappedChildren())
                if (window.overrideRedirect && window.name == "Tarvick" && window.width == SpriteSide)
                    client_->HearMotionOver(window.id);
        };
        listen();
        client_->Motions();
        for (Clock::time_point end = Clock::now() + 20s; !held.over && Clock::now() < end && program.Running();) {
            if (!StopBetweenTicks(program))
                break;
            listen();
            std::optional<MappedWindow> pane = client_->Pane();
            held.over = pane && at.x >= pane->x && at.x < pane->x + SpriteSide && at.y >= pane->y
                && at.y < pane->y + SpriteSide;
            if (held.over && meanwhile)
                meanwhile();
            for (Clock::time_point heard = Clock::now() + patience; held.over && !held.heard;) {
                for (const DeskClient::Motion& motion : client_->Motions())
                    held.heard = held.heard || (motion.window == pane->id && motion.x == at.x && motion.y == at.y);
                if (held.heard || Clock::now() >= heard)
                    break;
                std::this_thread::sleep_for(10ms);
            }
            client_->Motions(); // of places it leaves
            program.Signal(SIGCONT);
            WaitForState(program.Pid(), false);
            if (!held.over)
                std::this_thread::sleep_for(10ms);
        }
        return held;
    }

    // The pointer put at the insect's centre at the first tick from `from`
    // that `where` takes, and left there: the insect is squashed when it
    // comes, the splat shows there, a click takes it away where the program
    // keeps it in a window of its own, and the program ends with 0. Without
    // `flight`, a new one starts once the pointer waits, over the screen as
    // it is then (on the root, with the splats before it).
    void SquashWhereThePointerWaits(std::optional<std::reference_wrapper<ChildProcess>> flight,
        const RgbImage& flightReference, int from, const std::function<bool(Centre)>& where, const std::string& what)
    {
        // Between the centres of two ticks in a row, in both squares: the
        // compositor has two ticks to tell Xwayland of the pointer there.
        int meet = from;
        while (meet + 1 < int(Course.size()) && !where(CentreAt(meet)))
            ++meet;
        ASSERT_LT(meet + 1, int(Course.size())) << "the course never passes " << what;
        Centre waiting = Between(meet);
        desk_->MovePointer(waiting.x, waiting.y);
        RgbImage reference = flight ? flightReference : Settled();
        ChildProcess& program = flight ? flight->get() : Start(SteadyFlightEnv());
        if (desk_->XWayland() && desk_->BringsAStillPointer()) {
            // Held still with its square over the pointer until Xwayland has
            // heard of it there from the compositor, however loaded: then the
            // next tick finds it.
            Held held = HoldOver(program, waiting, 2s);
            ASSERT_TRUE(held.over) << "the insect never came over the pointer " << what;
            EXPECT_TRUE(held.heard) << Name(GetParam()) << " told Xwayland nothing of a still pointer " << what;
        } else if (desk_->XWayland()) {
            // Held over the still pointer, Xwayland hears nothing of it, and
            // the insect flies on through it, as it does at such a desk.
            Held held = HoldOver(program, waiting, 1s);
            ASSERT_TRUE(held.over) << "the insect never came over the pointer " << what;
            EXPECT_FALSE(held.heard) << Name(GetParam()) << " told Xwayland of a still pointer " << what;
            std::optional<int> passed = AwaitTick(reference, meet + 3, 10s);
            ASSERT_TRUE(program.Running()) << "squashed by a still pointer " << what << ": " << program.Stderr();
            ASSERT_TRUE(passed && *passed >= meet + 3) << "the insect never flew past the still pointer " << what;
            // A person then moves the pointer onto it: from beside the
            // course, while it stands over the next place the course meets
            // ahead of the program, which a loaded compositor shows late.
            ASSERT_TRUE(StopBetweenTicks(program)) << program.Stderr();
            std::optional<MappedWindow> pane = client_->Pane();
            std::optional<int> flying = pane ? TickAt(pane->x, pane->y) : std::nullopt;
            meet = std::max(*passed, flying.value_or(0)) + 2;
            while (meet + 1 < int(Course.size()) && !where(CentreAt(meet)))
                ++meet;
            ASSERT_LT(meet + 1, int(Course.size())) << "the course never passes " << what << " again";
            waiting = Between(meet);
            desk_->MovePointer(waiting.x, waiting.y + 2 * SpriteSide);
            program.Signal(SIGCONT);
            WaitForState(program.Pid(), false);
            held = HoldOver(program, waiting, 2s, [&] { desk_->MovePointer(waiting.x, waiting.y); });
            ASSERT_TRUE(held.over && held.heard) << "the pointer moved onto the insect " << what
                                                 << " was not heard there";
        }
        std::optional<ScreenReading> splat;
        for (Clock::time_point end = Clock::now() + 20s; !splat && Clock::now() < end && !program.Poll();) {
            ScreenReading reading = Read(reference, desk_->Screenshot(), { Frame::mort1 });
            if (reading.kind == Kind::Insect)
                splat = reading;
        }
        if (!splat) {
            // Gone at once (on the root): the splat stays there.
            RgbImage shot = desk_->Screenshot();
            ScreenReading reading = Read(reference, shot, { Frame::mort1 });
            if (reading.kind == Kind::Insect)
                splat = reading;
            else
                Keep("squash " + what, shot), Keep("squash " + what + "-reference", reference);
        }
        ASSERT_TRUE(splat) << "not squashed by the pointer resting " << what << ": "
                           << (program.Running() ? "it flies on" : program.Stderr());
        platform::Point squashedAt { splat->insect.x, splat->insect.y };
        EXPECT_TRUE(squashedAt == Course[size_t(meet - 1)] || squashedAt == Course[size_t(meet)])
            << what << ": squashed at (" << squashedAt.x << ", " << squashedAt.y << "), tick "
            << TickAt(squashedAt.x, squashedAt.y).value_or(0) << ", the pointer between ticks " << meet << " and "
            << meet + 1;
        if (program.Running()) {
            // As a person would, once it is seen: the window takes clicks
            // from the end of the squash on.
            std::this_thread::sleep_for(500ms);
            desk_->MovePointer(splat->insect.x + 11, splat->insect.y + 1); // a red pixel of it
            desk_->Click();
        }
        ExitStatus squashed = program.WaitFor(3s);
        EXPECT_TRUE(squashed.ExitedWith(0)) << what << ": " << squashed.Describe() << ": " << program.Stderr();
    }

    TempDir temp_ { "tarvick-desktop" };
    std::unique_ptr<Desk> desk_;
    std::optional<DeskClient> client_;
    std::optional<PulseAudio> pulse_;
    std::optional<ChildProcess> program_; // last: ended first
    int starts_ = 0;
};

// The program's windows are its insect's, found among all windows by name.
TEST_P(DesktopTest, TarvickAtTheDesk)
{
    Desk& desk = *desk_;
    // A user's windows: two that overlap, over the desktop's own background
    // or a desktop window of its kind's.
    // A desktop window where the desktop's own shell would give one.
    if (desk.Kind() == DeskKind::KdeOnX11 || desk.Kind() == DeskKind::Xfce)
        client_->OpenWindow(PatternedImage(Width, Height, 7), 0, 0, "desktop", true);
    if (desk.Kind() == DeskKind::KWinWayland)
        desk.ShowDesktop(PatternedImage(Width, Height, 7));
    client_->OpenWindow(PatternedImage(300, 250, 3), 200, 100, "first");
    client_->OpenWindow(PatternedImage(300, 250, 5), 380, 220, "second");
    // The windows in place first: kwin_wayland shows an X window a while
    // after X has mapped it, and the pointer is heard over it only then.
    Settled();
    // Where the course passes at its 50th tick, over the windows; and a
    // place of the bare desktop far from it.
    Centre left = CentreAt(50);
    Centre bare { Width - 60, Height - 60 };
    desk.MovePointer(left.x, left.y);
    std::this_thread::sleep_for(200ms);
    desk.MovePointer(bare.x, bare.y);
    std::this_thread::sleep_for(200ms);
    if (desk.XWayland()) {
        // The stale place a phantom would be squashed at: X still reports
        // the pointer over a window, where it is no longer.
        XPointer reported = client_->ReportedPointer();
        EXPECT_TRUE(reported.x == left.x && reported.y == left.y)
            << "X reports the pointer at (" << reported.x << ", " << reported.y << ")";
        std::cout << Name(GetParam()) << ": X keeps the pointer at (" << reported.x << ", " << reported.y << "), "
                  << (reported.overAWindow ? "over a window" : "over the root alone") << "\n";
    }

    // 1. The flight, seen exactly; it passes where the pointer was, and a
    // pointer no longer there squashes nothing.
    ChildProcess& flight = Start(SteadyFlightEnv());
    // The desktop may change a little as a program starts (a window
    // manager's focus, say): read against the screen as it is beneath.
    RgbImage flying = ReferenceBeneathTheFlight(flight);
    Watched seen = WatchFlight(flying, 3s, "in flight");
    EXPECT_GE(seen.sightings, 5);
    EXPECT_GE(seen.places.size(), 4u);
    EXPECT_EQ(seen.frames.size(), 2u) << "the wings never flapped";
    if (desk.XWayland()) {
        std::optional<int> passed = AwaitTick(flying, 70, 20s);
        ASSERT_TRUE(flight.Running()) << "squashed by a pointer that was not there: " << flight.Stderr();
        EXPECT_TRUE(passed && *passed >= 70) << "the insect never flew past where the pointer had been";
    }

    // 2. A click raises the first window over the second; the insect flies
    // on above both, seen exactly.
    desk.MovePointer(230, 130);
    desk.Click();
    desk.MovePointer(bare.x, bare.y);
    std::this_thread::sleep_for(300ms);
    RgbImage raised = ReferenceBeneathTheFlight(flight);
    EXPECT_NE(raised, flying) << "the click raised nothing";
    WatchFlight(raised, 2s, "over the raised window");

    // Xfce's compositing switched off and on while the program runs: the
    // flight goes on exactly, on the root and in the overlay.
    if (desk.Kind() == DeskKind::Xfce) {
        for (bool on : { false, true }) {
            desk.SetCompositing(on);
            std::this_thread::sleep_for(500ms);
            RgbImage switched = ReferenceBeneathTheFlight(flight);
            Watched after = WatchFlight(switched, 1500ms, on ? "composited again" : "compositing off");
            EXPECT_GE(after.sightings, 5);
            raised = switched;
        }
    }

    // 3. The pointer left still on the course, over the raised window: the
    // insect is squashed when it gets there, and the splat shows there.
    std::optional<int> now = AwaitTick(raised, 1, 5s);
    ASSERT_TRUE(now) << "the insect is not on its course";
    SquashWhereThePointerWaits(flight, raised, *now + 30, [](Centre c) {
        return c.x >= 230 && c.x <= 470 && c.y >= 170 && c.y <= 330;
    }, "over a window");

    // The same over the bare desktop, the pointer there before the start.
    SquashWhereThePointerWaits(std::nullopt, raised, 40, [](Centre c) {
        return c.x < 170 && c.y > 60 && c.y < Height - 60;
    }, "over the bare desktop");
    desk.MovePointer(bare.x, bare.y);

    // 4. At rest, woken by the pointer 60 px away over the bare desktop.
    // It settles at its fifth tick, where its fourth step put it.
    EnvChanges settles = SteadyFlightEnv();
    settles["TARVICK_MOOD_SCRIPT"] = "5";
    ChildProcess& resting = Start(settles);
    std::optional<int> settled;
    std::optional<MappedWindow> still;
    for (Clock::time_point end = Clock::now() + 10s; !still && Clock::now() < end;) {
        std::this_thread::sleep_for(300ms);
        std::optional<MappedWindow> first = client_->Pane();
        std::this_thread::sleep_for(300ms);
        std::optional<MappedWindow> second = client_->Pane();
        if (first && second && first->x == second->x && first->y == second->y)
            still = second;
    }
    if (!desk.XWayland() && !still) {
        // On the root there is no pane: the course says where it rests.
        still = MappedWindow { 0, Course[3].x, Course[3].y, SpriteSide, SpriteSide, true, "Tarvick" };
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(still) << "the insect did not settle: " << resting.Stderr();
    RgbImage atRest = desk.Screenshot();
    desk.MovePointer(still->CentreX() + 60, still->CentreY() + 40);
    bool woken = false;
    for (Clock::time_point end = Clock::now() + 2s; !woken && Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        woken = desk.Screenshot() != atRest;
    }
    EXPECT_TRUE(woken) << "not woken by the pointer 72 px away";

    // 5. A close signal ends it with status 0.
    resting.Signal(SIGTERM);
    ExitStatus closed = resting.WaitFor(2s);
    EXPECT_TRUE(closed.ExitedWith(0)) << closed.Describe() << ": " << resting.Stderr();
    EXPECT_EQ(resting.Stderr(), "");

    // 6. The session's end: the session manager's Die ends it with 0.
    Command command;
    command.argv = { SessionManager.string(), "--timeout-ms", "30000" };
    command.stdoutFile = temp_.Path() / "sm.out";
    command.stderrFile = temp_.Path() / "sm.log";
    ChildProcess manager(command);
    for (Clock::time_point end = Clock::now() + 5s; Lines(manager.Stdout()).empty() && Clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(Lines(manager.Stdout()).empty()) << manager.Stderr();
    EnvChanges session = SteadyFlightEnv();
    session["SESSION_MANAGER"] = Lines(manager.Stdout()).front();
    ChildProcess& member = Start(session);
    for (Clock::time_point end = Clock::now() + 10s;
         manager.Stderr().find("received RegisterClient") == std::string::npos;) {
        ASSERT_LT(Clock::now(), end) << "never registered: " << manager.Stderr() << member.Stderr();
        std::this_thread::sleep_for(10ms);
    }
    manager.Signal(SIGUSR1); // SaveYourself, then Die
    ExitStatus ended = member.WaitFor(3s);
    EXPECT_TRUE(ended.ExitedWith(0)) << ended.Describe() << ": " << member.Stderr() << manager.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Desks, DesktopTest,
    testing::Values(DeskKind::GnomeShell, DeskKind::KWinWayland, DeskKind::GnomeOnXorg, DeskKind::KdeOnX11, DeskKind::Xfce,
        DeskKind::Openbox),
    [](const testing::TestParamInfo<DeskKind>& info) { return std::string(Name(info.param)); });

} // namespace
} // namespace tarvick::e2e
