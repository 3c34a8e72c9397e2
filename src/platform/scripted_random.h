// A random source for the test builds of the program: the mood draws follow a
// script (the insect settles and takes off at the ticks it names, and never
// otherwise), every other draw comes from the ordinary generator, seeded from
// the clock or, given a seed, the same flight at every run. The shipped
// program never uses it.
#pragma once

#include "platform/lcg_random.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace tarvick::platform {

// The chance of a mood change is one draw below this a tick.
constexpr int32_t MoodDraw = 200;

// A seed whose never-resting flight, from the insect's start, is 200 px
// inside a 1024 × 768 screen by its 30th tick and stays wholly on a 640 × 480
// one, 15 px from its edges, for 575 ticks (28 s): a flight the tests can
// watch. Seeded from the clock, one flight in forty has not come 200 px
// inside within 20 s, and it may leave the screen for good.
constexpr uint32_t SteadyFlightSeed = 1086045;

// A seed whose never-resting flight on a 160 × 120 screen crosses its edges
// in sight again and again: for 600 ticks (30 s) it is never more than 60
// ticks without a frame clipped by an edge.
constexpr uint32_t EdgeFlightSeed = 19577;

class ScriptedMoodRandom final : public Random {
public:
    // Ticks are counted from 1, one mood draw a tick.
    explicit ScriptedMoodRandom(std::set<uint64_t> moodChangeTicks, std::optional<uint32_t> seed = {})
        : changes_(std::move(moodChangeTicks))
        , seed_(seed)
    {
    }
    void Seed() override;
    int32_t Below(int32_t n) override;

private:
    std::set<uint64_t> changes_;
    std::optional<uint32_t> seed_;
    uint64_t moodDraws_ = 0;
    LcgRandom random_;
};

// "never" or ticks separated by commas ("40,100"): the script; nullopt for
// anything else.
std::optional<std::set<uint64_t>> ParseMoodScript(std::string_view text);

// The seed of TARVICK_RANDOM_SEED: unset or empty, none (the clock's);
// "bad" for anything but a number below 2^32.
struct SeedChoice {
    std::optional<uint32_t> seed;
    bool bad = false;
};
SeedChoice ParseSeed(const char* text);

// The random source of a test build, on every platform, as its environment
// says: with TARVICK_MOOD_SCRIPT ("never", or ticks such as "40,100") the
// script, on TARVICK_RANDOM_SEED's seed if set; without it, chance as in the
// shipped program. Throws std::invalid_argument, saying which variable is
// wrong and how, for a value it cannot take.
std::unique_ptr<Random> RandomOfTheEnvironment();

} // namespace tarvick::platform
