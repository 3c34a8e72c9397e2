#include "platform/scripted_random.h"

#include "app/form1.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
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

// The form's own tick reads the draws: the insect flies until the script's
// tick, rests from it on, and never changes its mood otherwise.
TEST(ScriptedMoodRandom, TheInsectSettlesAndTakesOffAtItsTicksOnly)
{
    for (const auto& [script, expected] : { std::pair<std::set<uint64_t>, std::string> { {}, std::string(60, 'f') },
             { { 20, 45 }, std::string(19, 'f') + std::string(25, 'r') + std::string(16, 'f') } }) {
        memory::MemoryPlatform p;
        p.pointer.position = { 630, 470 }; // far from the insect
        ScriptedMoodRandom random(script);
        Platform platform { p.screen, p.pointer, random, p.shell, p.errorBox, p.sound };
        std::ostringstream log;
        app::Application application(p.shell, p.errorBox, log);
        app::TForm1 form(application, platform);
        std::string moods;
        for (int tick = 1; tick <= 60; ++tick) {
            form.OnTimer();
            moods += form.insect.flying ? 'f' : 'r';
        }
        EXPECT_EQ(moods, expected);
    }
}

} // namespace
} // namespace tarvick::platform
