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

// The form on the in-memory platform of `screen`'s size, its draws from
// `random`, the pointer far out of the insect's way.
struct FormOnMemory {
    FormOnMemory(Random& random, Size screen = { 640, 480 })
        : sized((p.screen.Resize(screen.width, screen.height), p.pointer.position = { 100000, 100000 }, true))
        , platform { p.screen, p.pointer, random, p.shell, p.errorBox, p.sound }
    {
    }
    memory::MemoryPlatform p;
    bool sized;
    Platform platform;
    std::ostringstream log;
    app::Application application { p.shell, p.errorBox, log };
    app::TForm1 form { application, platform };
};

// Through the form's own tick: the insect settles and takes off at the
// script's ticks, and at no others.
TEST(ScriptedMoodRandom, TheFormChangesItsMoodOnlyAtTheScriptsTicks)
{
    ScriptedMoodRandom moods({ 2, 5 });
    FormOnMemory on(moods);
    std::string flying;
    for (int tick = 1; tick <= 7; ++tick) {
        on.form.OnTimer();
        flying += on.form.insect.flying ? 'F' : 'r';
    }
    EXPECT_EQ(flying, "FrrrFFF");
}

// What the tests that watch a whole flight count on.
TEST(ScriptedMoodRandom, TheSteadySeedsFlightStaysInView)
{
    ScriptedMoodRandom random({}, SteadyFlightSeed);
    FormOnMemory on(random);
    std::optional<int> wellInside;
    for (int tick = 1; tick <= 575; ++tick) {
        on.form.OnTimer();
        const insect::InsectState& insect = on.form.insect;
        ASSERT_TRUE(insect.x >= 15 && insect.y >= 15 && insect.x + 20 + 15 <= 640 && insect.y + 20 + 15 <= 480)
            << "at tick " << tick << ": (" << insect.x << ", " << insect.y << ")";
        if (!wellInside && insect.x >= 200 && insect.y >= 200 && insect.x + 20 + 200 <= 1024)
            wellInside = tick;
    }
    ASSERT_TRUE(wellInside);
    EXPECT_LE(*wellInside, 30);
}

// What the flight test over a small screen's edges counts on.
TEST(ScriptedMoodRandom, TheEdgeSeedsFlightCrossesASmallScreensEdgesInSight)
{
    ScriptedMoodRandom random({}, EdgeFlightSeed);
    FormOnMemory on(random, { 160, 120 });
    int lastClipped = 0;
    for (int tick = 1; tick <= 600; ++tick) {
        on.form.OnTimer();
        const insect::InsectState& insect = on.form.insect;
        bool inSight = insect.x > -20 && insect.y > -20 && insect.x < 160 && insect.y < 120;
        bool whole = insect.x >= 0 && insect.y >= 0 && insect.x + 20 <= 160 && insect.y + 20 <= 120;
        if (inSight && !whole)
            lastClipped = tick;
        ASSERT_LE(tick - lastClipped, 60) << "no edge crossed in sight for 3 s, at tick " << tick;
    }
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

// Sets the variable, or with nullptr unsets it; on Windows too, which has
// no setenv.
void SetVariable(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : ""); // empty: unset
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

class TestBuildEnvironment : public testing::TestWithParam<EnvironmentCase> {
protected:
    ~TestBuildEnvironment() override
    {
        SetVariable("TARVICK_MOOD_SCRIPT", nullptr);
        SetVariable("TARVICK_RANDOM_SEED", nullptr);
    }
};

TEST_P(TestBuildEnvironment, GivesTheRandomSourceItNamesOrSaysWhatIsWrong)
{
    const EnvironmentCase& row = GetParam();
    SetVariable("TARVICK_MOOD_SCRIPT", row.script);
    SetVariable("TARVICK_RANDOM_SEED", row.seed);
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
