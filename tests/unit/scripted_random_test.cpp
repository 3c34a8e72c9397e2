#include "platform/scripted_random.h"

#include "app/form1.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace tarvick::platform {
namespace {

struct ScriptCase {
    std::string text;
    std::optional<std::set<uint64_t>> ticks;
};

class MoodScripts : public testing::TestWithParam<ScriptCase> { };

TEST_P(MoodScripts, ParseToTheirTicksOrAreRefused)
{
    EXPECT_EQ(ParseMoodScript(GetParam().text), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Table, MoodScripts,
    testing::Values(ScriptCase { "never", std::set<uint64_t> {} },
        ScriptCase { "40", std::set<uint64_t> { 40 } },
        ScriptCase { "40,100,7", std::set<uint64_t> { 7, 40, 100 } },
        ScriptCase { "", std::nullopt },
        ScriptCase { "0", std::nullopt },
        ScriptCase { "4x", std::nullopt },
        ScriptCase { "40,", std::nullopt },
        ScriptCase { ",40", std::nullopt },
        ScriptCase { "-3", std::nullopt },
        ScriptCase { "99999999999999999999999", std::nullopt }));

// Through the form's own tick: the insect settles and takes off at the
// script's ticks, and at no others.
TEST(ScriptedMoodRandom, TheFormChangesItsMoodOnlyAtTheScriptsTicks)
{
    memory::MemoryPlatform p;
    p.pointer.position = { 630, 470 }; // out of the way
    ScriptedMoodRandom moods({ 2, 5 });
    Platform platform { p.screen, p.pointer, moods, p.shell, p.errorBox, p.sound };
    std::ostringstream log;
    app::Application application { p.shell, p.errorBox, log };
    app::TForm1 form(application, platform);
    std::string flying;
    for (int tick = 1; tick <= 7; ++tick) {
        form.OnTimer();
        flying += form.insect.flying ? 'F' : 'r';
    }
    EXPECT_EQ(flying, "FrrrFFF");
}

// What the tests that watch a whole flight count on.
TEST(ScriptedMoodRandom, TheSteadySeedsFlightStaysInView)
{
    memory::MemoryPlatform p;
    p.pointer.position = { 100000, 100000 }; // out of the way
    ScriptedMoodRandom random({}, SteadyFlightSeed);
    Platform platform { p.screen, p.pointer, random, p.shell, p.errorBox, p.sound };
    std::ostringstream log;
    app::Application application { p.shell, p.errorBox, log };
    app::TForm1 form(application, platform);
    std::optional<int> wellInside;
    for (int tick = 1; tick <= 575; ++tick) {
        form.OnTimer();
        const insect::InsectState& insect = form.insect;
        ASSERT_TRUE(insect.x >= 15 && insect.y >= 15 && insect.x + 20 + 15 <= 640 && insect.y + 20 + 15 <= 480)
            << "at tick " << tick << ": (" << insect.x << ", " << insect.y << ")";
        if (!wellInside && insect.x >= 200 && insect.y >= 200 && insect.x + 20 + 200 <= 1024)
            wellInside = tick;
    }
    ASSERT_TRUE(wellInside);
    EXPECT_LE(*wellInside, 30);
}

// Two runs of one seed are one flight.
TEST(ScriptedMoodRandom, ASeedGivesTheSameDrawsAtEverySeeding)
{
    ScriptedMoodRandom first({}, 12345), second({}, 12345);
    first.Seed();
    second.Seed();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(first.Below(1000), second.Below(1000));
    EXPECT_EQ(ParseSeed("4294967295").seed, 4294967295u);
    EXPECT_FALSE(ParseSeed(nullptr).seed || ParseSeed(nullptr).bad);
    for (const char* bad : { "4294967296", "12a", "-1", " 1" })
        EXPECT_TRUE(ParseSeed(bad).bad) << bad;
}

} // namespace
} // namespace tarvick::platform
