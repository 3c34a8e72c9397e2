// The pointer that leaves for another X screen is far away: the insect is not
// squashed where the pointer was last seen on its own screen.
#include "reliability_support.h"

#include <cmath>
#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

int64_t SquaredDistance(int ax, int ay, int bx, int by)
{
    return int64_t(ax - bx) * (ax - bx) + int64_t(ay - by) * (ay - by);
}

// Lets the stopped program run until the screen shows it has moved from
// `from`, and stops it again between ticks; the new sighting, or nullopt.
std::optional<Sighting> OneTick(TarvickRun& run, const Sighting& from)
{
    ChildProcess& program = run.Program();
    program.Signal(SIGCONT);
    WaitForState(program.Pid(), false);
    for (Clock::time_point deadline = Clock::now() + 500ms; Clock::now() < deadline;) {
        Look look = run.Screen().LookAtScreen();
        if (look.reading.kind == Kind::Insect && !(look.reading.insect == from)) {
            if (!StopBetweenTicks(program))
                return std::nullopt;
            Look still = run.Screen().LookAtScreen();
            if (still.reading.kind != Kind::Insect)
                return std::nullopt;
            return still.reading.insect;
        }
    }
    return std::nullopt;
}

TEST(OtherScreen, PointerThatLeftIsNotWhereItWasSeen)
{
    // Small, so that a look is quick: the program is stopped within the
    // tick it was seen to take.
    DesktopOptions options = ScreenOf(480, 360);
    options.parkOffScreen = true;
    TarvickRun run(options);
    ChildProcess& tarvick = run.Start();
    Xvfb& x = run.Screen().X();
    // The aim needs three ticks in a row along a wide curve; until they come,
    // the setting up is tried again (bounded), never the behaviour.
    for (Clock::time_point deadline = Clock::now() + 40s; Clock::now() < deadline && tarvick.Running();) {
        x.MovePointerToSpareScreen();
        std::optional<Sighting> a = StopWithThePointerOnTheInsect(run, 10s, 50);
        if (!a)
            continue;
        x.MovePointerToSpareScreen(); // not on the insect after all
        std::optional<Sighting> b = OneTick(run, *a);
        if (!b)
            continue;
        int dx = b->x - a->x;
        int dy = b->y - a->y;
        if (std::hypot(dx, dy) < 12 || std::hypot(dx, dy) > 22) {
            tarvick.Signal(SIGCONT); // not one tick of flight
            continue;
        }
        // 1.5 steps ahead: too far for a touch now (22 px), within one
        // (7 px) once it has taken its next step.
        int px = b->CentreX() + dx * 3 / 2;
        int py = b->CentreY() + dy * 3 / 2;
        x.MovePointer(px, py);
        std::optional<Sighting> c = OneTick(run, *b);
        if (!c || SquaredDistance(c->CentreX(), c->CentreY(), px, py) >= 150) {
            x.MovePointerToSpareScreen();
            tarvick.Signal(SIGCONT);
            continue;
        }
        // Seen there in the tick just gone; now it leaves for screen 1.
        x.MovePointerToSpareScreen();
        tarvick.Signal(SIGCONT);
        std::vector<Look> looks = run.Screen().Watch(500ms, 20ms, {}, { Frame::Image, Frame::Image1, Frame::mort1 });
        bool splat = std::any_of(looks.begin(), looks.end(), [](const Look& look) {
            return look.reading.kind == Kind::Insect && look.reading.insect.frame == Frame::mort1;
        });
        EXPECT_FALSE(splat) << "squashed where the pointer was last seen";
        EXPECT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe();
        std::cout << "the pointer left from " << px << ", " << py << "; the insect was "
                  << std::sqrt(double(SquaredDistance(c->CentreX(), c->CentreY(), px, py))) << " px from it\n";
        tarvick.Signal(SIGTERM);
        EXPECT_TRUE(tarvick.WaitFor(2s).ExitedWith(0));
        return;
    }
    std::optional<ExitStatus> ended = tarvick.Poll();
    FAIL() << "could not aim the pointer within 40 s; the program " << (ended ? ended->Describe() : "runs")
           << "; " << tarvick.Stderr();
}

} // namespace
} // namespace tarvick::e2e
