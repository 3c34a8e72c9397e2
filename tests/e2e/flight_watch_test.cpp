// The flight's judge on made-up watches: a steady flight, with the looks a
// loaded desktop takes between two drawings, and with the pictures that are
// wrong. Each watch must be judged as it is, the wrong ones failed.
#include "harness/flight_watch.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int Width = 240;
constexpr int Height = 180;
constexpr int Looks = 60;

// Tick k of the flight: a step of (6, 3) from (40, 60), the wings flapping.
Sighting AtTick(int tick)
{
    return { 40 + 6 * tick, 60 + 3 * tick, tick % 2 ? Frame::Image1 : Frame::Image };
}

// Looks every 20 ms, ticks every 50 ms.
int TickOfLook(int look) { return look * 20 / 50; }

// What one look shows, against the steady flight's frame at that look.
enum class Shows {
    TwoTicks,    // this tick's frame above the last one's
    OlderAbove,  // the last tick's frame above this one's
    Late,        // this tick's picture where its pane stood two ticks back
    LateAbove,   // the same, above the last tick's frame
    LateBelow,   // the same, below it
    FarAway,     // this tick's picture far from the flight
    OnePixelOff, // this tick's picture one pixel right of its place
    Trail,       // this tick's frame, and one of eight ticks back still there
    Background,
    AtTheEdge,   // this tick's picture near the screen's edge
};

// `sighting`'s frame shape at `shownAt` over `image`, in the colours of the
// background at the frame's own place.
RgbImage LatePicture(const RgbImage& background, const Sighting& sighting, const Sighting& shownAt,
    RgbImage image)
{
    const assets::Pixels& pixels = PixelsOf(sighting.frame);
    for (int j = 0; j < SpriteSide; ++j)
        for (int i = 0; i < SpriteSide; ++i)
            if (uint32_t ink = pixels[size_t(j * SpriteSide + i)]; ink != 0xFFFFFF)
                image.At(shownAt.x + i, shownAt.y + j) = background.At(sighting.x + i, sighting.y + j) & ink;
    return image;
}

RgbImage LatePicture(const RgbImage& background, const Sighting& sighting, const Sighting& shownAt)
{
    return LatePicture(background, sighting, shownAt, background);
}

RgbImage Picture(const RgbImage& background, int look, std::optional<Shows> shows)
{
    int tick = TickOfLook(look);
    Sighting now = AtTick(tick);
    if (!shows)
        return Compose(background, now.frame, now.x, now.y);
    switch (*shows) {
    case Shows::TwoTicks: return ComposeAbove(background, AtTick(tick - 1), now);
    case Shows::OlderAbove: return ComposeAbove(background, now, AtTick(tick - 1));
    case Shows::Late: return LatePicture(background, now, AtTick(tick - 2));
    case Shows::LateAbove: {
        Sighting last = AtTick(tick - 1);
        return LatePicture(background, now, AtTick(tick - 2), Compose(background, last.frame, last.x, last.y));
    }
    case Shows::LateBelow: {
        Sighting last = AtTick(tick - 1);
        return LatePicture(background, last, last, LatePicture(background, now, AtTick(tick - 2)));
    }
    case Shows::OnePixelOff: return LatePicture(background, now, { now.x + 1, now.y, now.frame });
    case Shows::Trail: return ComposeAbove(background, AtTick(tick - 8), now);
    case Shows::FarAway: return LatePicture(background, now, { now.x, now.y - 60, now.frame });
    case Shows::Background: return background;
    case Shows::AtTheEdge: return LatePicture(background, now, { Width - SpriteSide - 4, 10, now.frame });
    }
    return background;
}

// How many looks of each kind the judge must find.
struct Counts {
    int doubled = 0;
    int late = 0;
    int gone = 0;
    int atEdge = 0;
    int faults = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Counts& counts)
    {
        return out << counts.doubled << " doubled, " << counts.late << " late, " << counts.gone << " gone, "
                   << counts.atEdge << " at the edge, " << counts.faults << " faults";
    }
};

struct Watch {
    const char* name;
    bool inWindow;
    // Looks that are not the steady flight's, by their number.
    std::map<int, Shows> odd;
    Counts counts;
    // Seen exactly, or a failure saying this.
    const char* fails = nullptr;
    friend void PrintTo(const Watch& watch, std::ostream* out) { *out << watch.name; }
};

std::map<int, Shows> Run(int from, int to, Shows shows)
{
    std::map<int, Shows> looks;
    for (int look = from; look < to; ++look)
        looks[look] = shows;
    return looks;
}

std::map<int, Shows> EveryOther(Shows shows)
{
    std::map<int, Shows> looks;
    for (int look = 1; look < Looks; look += 2)
        looks[look] = shows;
    return looks;
}

const Watch Watches[] = {
    { "steadyOnTheScreen", false, {}, {} },
    { "steadyInAWindow", true, {}, {} },
    { "erasesCaughtOnTheScreen", false, { { 7, Shows::Background }, { 23, Shows::Background } }, { .gone = 2 } },
    { "goneInHalfTheLooks", false, EveryOther(Shows::Background), { .gone = 29 }, "gone from sight" },
    { "twoTicksAtOnceInAWindow", true, { { 10, Shows::TwoTicks }, { 31, Shows::TwoTicks } }, { .doubled = 2 } },
    { "twoTicksAtOnceOnTheScreen", false, { { 10, Shows::TwoTicks } }, { .doubled = 1 }, "drawn on the screen" },
    { "olderAboveNewerInAWindow", true, { { 10, Shows::OlderAbove }, { 33, Shows::OlderAbove } }, { .doubled = 2 } },
    { "pictureBeforeItsPlaceBesideTheLastFrame", true, { { 17, Shows::LateAbove }, { 44, Shows::LateAbove } },
        { .doubled = 2 } },
    { "pictureBeforeItsPlaceUnderTheLastFrame", true, { { 26, Shows::LateBelow } }, { .doubled = 1 } },
    // Where the pane stood, the insect was seen only in looks half-way.
    { "pictureBeforeItsPlaceSeenThereHalfWay", true,
        { { 25, Shows::TwoTicks }, { 26, Shows::TwoTicks }, { 27, Shows::TwoTicks }, { 30, Shows::Late } },
        { .doubled = 3, .late = 1 } },
    { "picturesBeforeTheirPlaceWhileItFliesOn", true, Run(20, 36, Shows::Late), { .late = 16 } },
    // Where the pane stood, the insect was never seen: its looks there
    // caught the erase.
    { "pictureBeforeItsPlaceNeverSeenThere", true,
        { { 25, Shows::Background }, { 26, Shows::Background }, { 27, Shows::Background }, { 30, Shows::Late } },
        { .late = 1, .gone = 1 } },
    { "pictureBeforeItsPlaceNeverSeenThereBesideTheLastFrame", true,
        { { 25, Shows::Background }, { 26, Shows::Background }, { 27, Shows::Background }, { 30, Shows::LateAbove } },
        { .doubled = 1, .gone = 1 } },
    { "pictureFarFromTheFlight", true, { { 30, Shows::FarAway } }, { .faults = 1 }, "1 faults" },
    { "pictureBeforeItsPlaceInAWindow", true, { { 20, Shows::Late }, { 41, Shows::Late } }, { .late = 2 } },
    { "twoTicksAndALatePictureInARow", true, { { 20, Shows::TwoTicks }, { 21, Shows::Late } },
        { .doubled = 1, .late = 1 } },
    { "halfWayInHalfTheLooks", true, EveryOther(Shows::TwoTicks), { .doubled = 29 }, "half-way" },
    { "frameOnePixelOff", true, { { 15, Shows::OnePixelOff } }, { .faults = 1 }, "1 faults" },
    { "trailBehindTheInsect", true, Run(20, 40, Shows::Trail), { .faults = 20 }, "lasting" },
    { "twoTicksAtOnceWhileItFliesOn", true, Run(20, 36, Shows::TwoTicks), { .doubled = 16 }, "lasting" },
    { "wrongAtTheEdgeInAWindow", true, { { 12, Shows::AtTheEdge } }, { .atEdge = 1 } },
    { "wrongAtTheEdgeOnTheScreen", false, { { 12, Shows::AtTheEdge } }, { .atEdge = 1 }, "drawn on the screen" },
    { "twoTicksAtOnceToTheEnd", true, Run(Looks - 10, Looks, Shows::TwoTicks), { .doubled = 9 }, "lasting" },
};

class JudgedWatch : public testing::TestWithParam<Watch> { };

TEST_P(JudgedWatch, IsJudgedAsItIs)
{
    const Watch& watch = GetParam();
    RgbImage background = PatternedImage(Width, Height, 5);
    std::vector<Shot> shots;
    Clock::time_point start = Clock::now();
    for (int look = 0; look < Looks; ++look) {
        auto odd = watch.odd.find(look);
        RgbImage image = Picture(background, look, odd == watch.odd.end() ? std::nullopt : std::optional(odd->second));
        ScreenReading reading = ReadScreen(background, image);
        bool fault = reading.kind == ScreenReading::Kind::Fault;
        shots.push_back({ start + look * 20ms, reading, fault ? std::move(image) : RgbImage {} });
    }
    std::vector<std::string> kept;
    FlightSeen flight = JudgeFlight(shots, background, [&](const std::string& name, const RgbImage&) {
        kept.push_back(name);
        return "artifacts/" + name;
    });
    testing::AssertionResult exact = SeenExactly(flight, watch.inWindow);
    EXPECT_EQ(flight.looks, Looks - 1);
    EXPECT_EQ((Counts { flight.doubled, flight.late, flight.gone, flight.atEdge, int(flight.faults.size()) }),
        watch.counts);
    if (watch.fails)
        EXPECT_NE(std::string(exact.message()).find(watch.fails), std::string::npos) << exact.message();
    else
        EXPECT_TRUE(exact);
    // The pictures of what is wrong are kept, and said where.
    if (!flight.faults.empty() || !flight.lasting.empty()) {
        EXPECT_FALSE(kept.empty());
        EXPECT_NE(std::string(exact.message()).find("kept in artifacts/"), std::string::npos) << exact.message();
    }
}

INSTANTIATE_TEST_SUITE_P(Watches, JudgedWatch, testing::ValuesIn(Watches),
    [](const testing::TestParamInfo<Watch>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
