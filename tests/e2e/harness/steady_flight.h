// The environment under which the test builds (tarvick_scripted, the
// Windows test build) fly the steady course: never resting, on the seed whose
// flight stays in sight. For tests that need the insect seen, not chance.
#pragma once

#include "harness/child_process.h"
#include "platform/scripted_random.h"

#include <string>

namespace tarvick::e2e {

inline EnvChanges SteadyFlightEnv()
{
    return { { "TARVICK_MOOD_SCRIPT", "never" },
        { "TARVICK_RANDOM_SEED", std::to_string(platform::SteadyFlightSeed) } };
}

} // namespace tarvick::e2e
