#include "platform/scripted_random.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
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

TEST(ScriptedMoodRandom, ChangesTheMoodOnlyAtItsTicks)
{
    ScriptedMoodRandom random({ 2, 5 });
    std::string moods;
    for (int tick = 1; tick <= 6; ++tick) {
        moods += random.Below(MoodDraw) == 0 ? 'x' : '-';
        // The flight's draws in between do not count as ticks.
        int32_t steer = random.Below(30);
        EXPECT_GE(steer, 0);
        EXPECT_LT(steer, 30);
    }
    EXPECT_EQ(moods, "-x--x-");
}

} // namespace
} // namespace tarvick::platform
