// A random source for the test builds of the program: the mood draws follow a
// script (the insect settles and takes off at the ticks it names, and never
// otherwise), every other draw comes from the ordinary generator. The shipped
// program never uses it.
#pragma once

#include "platform/lcg_random.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace tarvick::platform {

// The chance of a mood change is one draw below this a tick.
constexpr int32_t MoodDraw = 200;

class ScriptedMoodRandom final : public Random {
public:
    // Ticks are counted from 1, one mood draw a tick.
    explicit ScriptedMoodRandom(std::set<uint64_t> moodChangeTicks)
        : changes_(std::move(moodChangeTicks))
    {
    }
    void Seed() override { random_.Seed(); }
    int32_t Below(int32_t n) override;

private:
    std::set<uint64_t> changes_;
    uint64_t moodDraws_ = 0;
    LcgRandom random_;
};

// "never" or ticks separated by commas ("40,100"): the script; nullopt for
// anything else.
std::optional<std::set<uint64_t>> ParseMoodScript(std::string_view text);

} // namespace tarvick::platform
