// The program with the insect's moods scripted, for the tests only: it
// settles and takes off at the ticks TARVICK_MOOD_SCRIPT names ("never", or
// "40,100"), and at no others, so that a test can have it rest when it needs
// it and fly when it must; with TARVICK_RANDOM_SEED, its flight is the same at
// every run. The shipped program draws them from its clock's
// seed and reads no environment for it.
#include "platform/scripted_random.h"
#include "platform/x11/program.h"

#include <cstdlib>
#include <iostream>

int main()
{
    using namespace tarvick::platform;
    const char* text = std::getenv("TARVICK_MOOD_SCRIPT");
    auto script = ParseMoodScript(text ? text : "");
    if (!script) {
        std::cerr << "tarvick_with_moods: TARVICK_MOOD_SCRIPT must be \"never\" or ticks such as \"40,100\""
                  << std::endl;
        return 2;
    }
    SeedChoice seed = ParseSeed(std::getenv("TARVICK_RANDOM_SEED"));
    if (seed.bad) {
        std::cerr << "tarvick_with_moods: TARVICK_RANDOM_SEED must be a number below 2^32" << std::endl;
        return 2;
    }
    ScriptedMoodRandom random(*script, seed.seed);
    return x11::RunTarvickOnX11(x11::DrawingMode::Detect, random);
}
