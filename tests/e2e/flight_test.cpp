// The insect in flight, as the screen shows it: painted straight onto the
// root, one exact frame at a time, erased behind itself, with no window.
#include "platform/scripted_random.h"
#include "tarvick_run.h"

#include <optional>
#include <set>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

struct FlightScreen {
    const char* name;
    int width;
    int height;
    // Small enough that the insect keeps crossing the edges.
    bool edges;
    // The shipped program's chance flight, or the test build's never-resting
    // flight on this seed.
    std::optional<uint32_t> seed;
};

void PrintTo(const FlightScreen& screen, std::ostream* out) { *out << screen.name; }

class Flight : public testing::TestWithParam<FlightScreen> { };

// Snapshots every 37 ms, out of step with the 50 ms tick, so that both wing
// frames come up and the moments between erase and draw are sampled too.
constexpr milliseconds LookInterval { 37 };

// What the looks so far have shown of the flight.
struct FlightSeen {
    std::set<std::pair<int, int>> places;
    std::set<Frame> frames;
    bool clipped = false;

    void Add(const Look& look)
    {
        if (look.reading.kind != Kind::Insect)
            return;
        places.insert({ look.reading.insect.x, look.reading.insect.y });
        frames.insert(look.reading.insect.frame);
        clipped = clipped || look.reading.insect.clipped;
    }
    bool Enough(bool edges) const { return places.size() >= 3 && frames.size() == 2 && (clipped || !edges); }
};

TEST_P(Flight, EverySnapshotIsTheBackgroundOrOneExactFrame)
{
    const FlightScreen& screen = GetParam();
    DesktopOptions options = ScreenOf(screen.width, screen.height);
    // Out of reach: on a small screen the insect can fly into any corner.
    options.parkOffScreen = screen.edges;
    TarvickRun run(options);
    ChildProcess& tarvick = screen.seed
        ? run.StartWithMoods("never", { { "TARVICK_RANDOM_SEED", std::to_string(*screen.seed) } })
        : run.Start();

    FlightSeen seen;
    auto watch = [&](milliseconds duration, bool untilEnough) {
        return run.Screen().Watch(duration, LookInterval, [&](const Look& look) {
            seen.Add(look);
            return untilEnough && seen.Enough(screen.edges);
        });
    };
    std::vector<Look> looks = watch(5s, false);
    // Off the small screen the insect may stay away for a loop or two.
    if (!seen.Enough(screen.edges)) {
        std::vector<Look> more = watch(10s, true);
        looks.insert(looks.end(), more.begin(), more.end());
    }

    EXPECT_TRUE(NoFaults(looks));
    EXPECT_GE(seen.places.size(), 3u) << "the insect was not seen moving";
    EXPECT_EQ(seen.frames.size(), 2u) << "both wing frames should show";
    if (screen.edges) {
        EXPECT_TRUE(seen.clipped) << "the insect never crossed an edge";
    }
    for (const MappedWindow& window : run.Screen().X().MappedChildren())
        ADD_FAILURE() << "the program mapped a " << window.Describe();
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    EXPECT_TRUE(tarvick.Stop().ExitedWith(0));
}

// A chance flight leaves a small screen within a few ticks of its start, as
// often as not for longer than the watch if the first look comes late, as
// on a loaded machine (one in ten, by a simulation, when it comes 200 ms
// late): the edges are flown on a seed that crosses them in sight every 3 s.
INSTANTIATE_TEST_SUITE_P(Screens, Flight,
    testing::Values(FlightScreen { "Desktop1024x768", 1024, 768, false, std::nullopt },
        FlightScreen { "Edges160x120", 160, 120, true, platform::EdgeFlightSeed }),
    [](const testing::TestParamInfo<FlightScreen>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
