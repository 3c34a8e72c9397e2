#include "platform/scripted_random.h"

#include "app/form1.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// What a test build's environment gives, on every platform: chance without a
// script, the script (on its seed) with one, and a refusal naming the
// variable for anything else.
struct EnvironmentCase {
    const char* name;
    const char* script; // nullptr: unset
    const char* seed;
    // Five ticks' mood draws ('1' a change), or "chance"; or the refusal.
    std::string moods;
    std::string refusal;
};

void PrintTo(const EnvironmentCase& row, std::ostream* out) { *out << row.name; }

class TestBuildEnvironment : public testing::TestWithParam<EnvironmentCase> {
protected:
    ~TestBuildEnvironment() override
    {
        unsetenv("TARVICK_MOOD_SCRIPT");
        unsetenv("TARVICK_RANDOM_SEED");
    }
};

TEST_P(TestBuildEnvironment, GivesTheRandomSourceItNamesOrSaysWhatIsWrong)
{
    const EnvironmentCase& row = GetParam();
    for (auto [variable, value] : { std::pair { "TARVICK_MOOD_SCRIPT", row.script },
             std::pair { "TARVICK_RANDOM_SEED", row.seed } }) {
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }
    if (!row.refusal.empty()) {
        try {
            RandomOfTheEnvironment();
            FAIL() << "taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), row.refusal);
        }
        return;
    }
    std::unique_ptr<Random> random = RandomOfTheEnvironment();
    if (row.moods == "chance") {
        EXPECT_NE(dynamic_cast<LcgRandom*>(random.get()), nullptr);
        return;
    }
    random->Seed();
    std::string moods;
    for (int tick = 0; tick < 5; ++tick)
        moods += char('0' + random->Below(MoodDraw));
    EXPECT_EQ(moods, row.moods);
    if (row.seed) {
        LcgRandom same(uint32_t(std::stoul(row.seed)));
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(random->Below(1000), same.Below(1000)) << "draw " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TestBuildEnvironment,
    testing::Values(EnvironmentCase { "Unset", nullptr, "12", "chance", "" },
        EnvironmentCase { "Empty", "", nullptr, "chance", "" },
        EnvironmentCase { "Never", "never", nullptr, "00000", "" },
        EnvironmentCase { "TicksOnASeed", "2,4", "12345", "01010", "" },
        EnvironmentCase { "BadScript", "sometimes", "12", "",
            "TARVICK_MOOD_SCRIPT is neither \"never\" nor ticks: sometimes" },
        EnvironmentCase { "BadSeed", "never", "12a", "", "TARVICK_RANDOM_SEED is not a number below 2^32" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::platform
