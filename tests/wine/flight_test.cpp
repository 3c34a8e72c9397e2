// How the insect looks under Wine, drawn on the screen (Windows 7) or in
// its own window (Windows 10), on plain Xvfb and under a compositor.
#include "wine_fixture.h"

#include "harness/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

bool SameWindows(const std::vector<MappedWindow>& a, const std::vector<MappedWindow>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MappedWindow& x, const MappedWindow& y) {
        return x.id == y.id && x.x == y.x && x.y == y.y;
    });
}

// What the insect looks like, where it is drawn: on Windows 7 on the screen
// itself, with no window; on Windows 10 in the insect's own window, which
// stands where the insect is seen.
TEST_P(WineRun, FramesAreTheImagesAndedIntoTheBackgroundWithNoTrail)
{
    StartFlight();
    std::optional<Shot> first = FirstSighting();
    ASSERT_TRUE(first) << "no insect seen; " << tarvick_->Stderr();
    // In its window the first look may catch the panes of its first two
    // moves at once; nothing else but a frame.
    LookKind firstKind = ReadLook(D().Background(), *first, {}).kind;
    EXPECT_TRUE(firstKind == LookKind::Frame || (DrawsInWindow(GetParam()) && firstKind == LookKind::TwoTicks))
        << "the first look shows " << first->reading.Describe() << "; kept in "
        << D().SaveArtifact("first-look", first->image);

    FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces, DrawnIn(*first));
    EXPECT_TRUE(SeenExactly(flight, DrawsInWindow(GetParam())));
    EXPECT_EQ(flight.frames.size(), 2u) << "both wing frames";
    EXPECT_GE(flight.places.size(), FlightPlaces) << "it flies";
    EXPECT_TRUE(OtherWindows().empty()) << "a window of the program shows: " << OtherWindows().front().Describe();
    if (DrawsInWindow(GetParam())) {
        // Seen where one of its windows stands, judged on looks that fall
        // between two equal lists of its windows: no tick came in between.
        // The insect wholly on the screen, where nothing clips its window.
        int judged = 0;
        for (Clock::time_point deadline = Clock::now() + 20s; judged < 10 && Clock::now() < deadline;) {
            std::vector<MappedWindow> windows = InsectWindows();
            Look look = D().LookAtScreen();
            const Sighting& s = look.reading.insect;
            if (look.reading.kind != Kind::Insect || s.x < 0 || s.y < 0 || s.x + SpriteSide > D().X().Width()
                || s.y + SpriteSide > D().X().Height() || !SameWindows(windows, InsectWindows()))
                continue;
            ++judged;
            ASSERT_TRUE(std::any_of(windows.begin(), windows.end(),
                [&](const MappedWindow& window) { return window.x == s.x && window.y == s.y; }))
                << "seen at (" << s.x << ", " << s.y << "), where no window of the insect's own stands; "
                << windows.size() << " of them, the first " << (windows.empty() ? "none" : windows.front().Describe());
        }
        EXPECT_EQ(judged, 10) << "its windows never stood still over a look in 20 s";
    } else {
        EXPECT_TRUE(InsectWindows().empty()) << "drawn on the screen, in no window";
    }
    EXPECT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
}

// Under a compositing manager with a busy desktop beneath, the nearest this
// machine comes to Windows' desktop compositor: in its own window the insect
// is seen exactly, with no trail; drawn on the screen (Windows 7) the
// compositor paints it over.
TEST_P(WineRun, UnderACompositorTheInsectIsSeenExactlyInItsWindow)
{
    BusyWindow busy(D().X().DisplayName(), D().Background());
    busy.Start();
    CompositingManager picom("picom", D());
    StartFlight();
    std::optional<Shot> first = FirstSighting();
    ASSERT_TRUE(first) << tarvick_->Stderr();
    if (DrawsInWindow(GetParam())) {
        FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces * 3 / 2, DrawnIn(*first));
        EXPECT_GE(flight.places.size(), FlightPlaces * 3 / 2) << "it flies";
        EXPECT_GT(flight.seen, flight.looks / 4) << "hardly seen";
        EXPECT_TRUE(SeenExactly(flight, true));
    } else {
        // Painted over: hardly ever seen, or gone from sight where it cannot
        // have flown out of it after a quarter of its sightings at least. A
        // loaded machine slows the compositor's frames, so that the insect
        // is seen more often, but never steadily: its own window never goes.
        FlightSeen flight = WatchFlight(D(), 4s);
        EXPECT_TRUE(flight.seen < flight.looks / 4 || flight.gone * 4 >= flight.seen)
            << "drawn on the screen, yet seen steadily: in " << flight.seen << " of " << flight.looks
            << " looks, gone from sight in " << flight.gone;
    }
}

} // namespace
} // namespace tarvick::e2e
