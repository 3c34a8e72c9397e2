/*
 * Builds a random source from two environment variables, with the mood draws taken from a set of
 * tick numbers instead of chance. RandomOfTheEnvironment has ParseMoodScript and ParseSeed read
 * the variables and hands both results to a ScriptedMoodRandom, which passes its other draws on to
 * its own generator. A value that does not parse ends in an exception, not in a fall back to
 * chance.
 */
#include "platform/scripted_random.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarvick::platform {

void ScriptedMoodRandom::Seed()
{
    // moodDraws_ is left alone, so seeding again does not start the script over.
    if (seed_)
        random_ = LcgRandom(*seed_);
    else
        random_.Seed();
}

int32_t ScriptedMoodRandom::Below(int32_t n)
{
    // A mood draw is known by its bound alone: any call of Below(200) uses up a tick.
    if (n != MoodDraw)
        return random_.Below(n);
    // The tick changes the mood on a draw of 1, as the program's odds have it.
    return changes_.contains(++moodDraws_) ? 1 : 0;
}

std::optional<std::set<uint64_t>> ParseMoodScript(std::string_view text)
{
    std::set<uint64_t> ticks;
    if (text == "never")
        return ticks;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        uint64_t tick = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), tick);
        // The whole item must be one number: "4x" leaves end short, and the gap in "40,,100" is an
        // error.
        if (error != std::errc {} || end != item.data() + item.size() || tick == 0)
            return std::nullopt;
        ticks.insert(tick);
        if (comma == std::string_view::npos)
            return ticks;
        text.remove_prefix(comma + 1);
        // A comma at the end, as in "40,".
        if (text.empty())
            return std::nullopt;
    }
    // Reached only when the text was empty from the start.
    return std::nullopt;
}

SeedChoice ParseSeed(const char* text)
{
    if (!text || !*text)
        return {};
    std::string_view digits(text);
    uint32_t seed = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
    if (error != std::errc {} || end != digits.data() + digits.size())
        return { std::nullopt, true };
    return { seed, false };
}

std::unique_ptr<Random> RandomOfTheEnvironment()
{
    const char* script = std::getenv("TARVICK_MOOD_SCRIPT");
    if (!script || !*script)
        return std::make_unique<LcgRandom>();
    std::optional<std::set<uint64_t>> ticks = ParseMoodScript(script);
    if (!ticks)
        throw std::invalid_argument(std::string("TARVICK_MOOD_SCRIPT is neither \"never\" nor ticks: ") + script);
    // Read only once there is a script; without one the seed variable has no effect.
    SeedChoice seed = ParseSeed(std::getenv("TARVICK_RANDOM_SEED"));
    if (seed.bad)
        throw std::invalid_argument("TARVICK_RANDOM_SEED is not a number below 2^32");
    return std::make_unique<ScriptedMoodRandom>(std::move(*ticks), seed.seed);
}

} // namespace tarvick::platform
