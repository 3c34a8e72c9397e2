// How the program ends under Wine: squashed, asked to close, at the end of
// the session.
#include "wine_fixture.h"

#include "harness/wine.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

TEST_P(WineRun, PointerOnTheInsectSquashesItAndTheSplatStays)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    // Chase it: a pointer put on the centre where it is drawn is on it at
    // the next tick, unless a tick came in between.
    std::optional<Sighting> target;
    std::optional<Sighting> splat;
    Clock::time_point squashed {};
    Clock::time_point deadline = Clock::now() + 30s;
    while (!splat && tarvick_->Running() && Clock::now() < deadline) {
        Look look = D().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
        if (look.reading.kind == Kind::Insect && look.reading.insect.frame == Frame::mort1) {
            splat = look.reading.insect;
            squashed = look.at;
        } else if (look.reading.kind == Kind::Insect) {
            target = look.reading.insect;
            D().X().MovePointer(target->CentreX(), target->CentreY());
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(target);
    D().ParkPointer();
    auto splatShown = [&] { return ReadScreen(D().Background(), D().X().Capture(), SplatFrame); };
    auto expectSplat = [&](const ScreenReading& reading, const char* when) {
        ASSERT_EQ(reading.kind, Kind::Insect) << reading.Describe() << when;
        EXPECT_EQ(reading.insect.frame, Frame::mort1) << when;
        EXPECT_LE(std::abs(reading.insect.x - target->x), 15) << when;
        EXPECT_LE(std::abs(reading.insect.y - target->y), 15) << when;
    };
    if (DrawsInWindow(GetParam())) {
        // In the insect's window, which goes with the process: the process
        // stays a few seconds with it, then ends by itself.
        ASSERT_TRUE(splat) << "no splat seen; " << tarvick_->Stderr();
        std::this_thread::sleep_for(1s);
        expectSplat(splatShown(), " a second after the squash");
        EXPECT_TRUE(tarvick_->Running()) << "gone with its splat at once";
        ExitStatus status = tarvick_->WaitFor(15s);
        ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
        std::cout << "the splat stayed " << (status.at - squashed) / 1ms << " ms\n";
        EXPECT_GT(status.at - squashed, 2s) << "gone at once";
        std::vector<Look> gone = D().Watch(2s, 20ms, [](const Look& look) {
            return look.reading.kind == Kind::Background;
        }, SplatFrame);
        EXPECT_EQ(gone.back().reading.kind, Kind::Background) << gone.back().reading.Describe();
    } else {
        // On the screen: nothing paints it over, not even wine's desktop
        // going away with the last of its processes.
        ExitStatus status = tarvick_->WaitFor(10s);
        ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
        expectSplat(splatShown(), "");
        StopWineServer(prefix_);
        expectSplat(splatShown(), " after wine ended");
    }
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// Where the splat is kept in the insect's window, a click on it takes it
// away at once, as on Linux; on the screen it stays whatever is clicked.
TEST_P(WineRun, AClickOnTheSplatTakesItAwayWhereItIsKeptInAWindow)
{
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::optional<Sighting> splat;
    for (Clock::time_point deadline = Clock::now() + 30s; !splat && tarvick_->Running() && Clock::now() < deadline;) {
        Look look = D().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
        if (look.reading.kind == Kind::Insect && look.reading.insect.frame == Frame::mort1)
            splat = look.reading.insect;
        else if (look.reading.kind == Kind::Insect)
            D().X().MovePointer(look.reading.insect.CentreX(), look.reading.insect.CentreY());
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(splat) << "could not squash it; " << tarvick_->Stderr();
    std::this_thread::sleep_for(500ms);
    // A red pixel of it (row 1, column 11).
    D().X().MovePointer(splat->x + 11, splat->y + 1);
    D().X().Click();
    ExitStatus status = tarvick_->WaitFor(DrawsInWindow(GetParam()) ? 2s : 10s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
    D().ParkPointer();
    std::vector<Look> after = D().Watch(1s, 20ms, [](const Look& look) {
        return look.reading.kind == Kind::Background;
    }, SplatFrame);
    EXPECT_EQ(after.back().reading.kind, DrawsInWindow(GetParam()) ? Kind::Background : Kind::Insect)
        << after.back().reading.Describe();
}

TEST_P(WineRun, CloseMessageToTheFormEndsWithStatusZeroAndNoBox)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    SendToForm("close");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(D().X().MappedChildren().empty()) << D().X().MappedChildren().front().Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// A log-off asks every top-level window, the hidden form too: it lets the
// session end and the program ends by itself.
TEST_P(WineRun, EndOfTheSessionIsAllowedAndEndsWithStatusZero)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    EXPECT_EQ(SendToForm("query-end-session"), "1");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

} // namespace
} // namespace tarvick::e2e
