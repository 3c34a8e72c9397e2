// The test build of Tarvick for Windows, never shipped: the tests force what
// chance decides in the real program, through its environment.
//   TARVICK_MOOD_SCRIPT  "never" (the insect never rests) or "40,100" (it
//                        settles or takes off at those ticks, and only then)
//   TARVICK_RANDOM_SEED  with a script, a number below 2^32: the same flight
//                        at every run
//   TARVICK_DRAWING      "screen" or "layered" pins the drawing mode down
#include "platform/lcg_random.h"
#include "platform/scripted_random.h"
#include "platform/win32/program.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

using namespace tarvick::platform;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    std::unique_ptr<Random> random;
    if (const char* script = std::getenv("TARVICK_MOOD_SCRIPT"); script && *script) {
        auto ticks = ParseMoodScript(script);
        if (!ticks) {
            std::cerr << "tarvick: TARVICK_MOOD_SCRIPT is neither \"never\" nor ticks: " << script << std::endl;
            return 2;
        }
        SeedChoice seed = ParseSeed(std::getenv("TARVICK_RANDOM_SEED"));
        if (seed.bad) {
            std::cerr << "tarvick: TARVICK_RANDOM_SEED is not a number below 2^32" << std::endl;
            return 2;
        }
        random = std::make_unique<ScriptedMoodRandom>(std::move(*ticks), seed.seed);
    } else {
        random = std::make_unique<LcgRandom>();
    }
    win32::DrawingMode mode = win32::DrawingMode::Detect;
    if (const char* drawing = std::getenv("TARVICK_DRAWING"); drawing && *drawing) {
        if (std::strcmp(drawing, "screen") == 0)
            mode = win32::DrawingMode::Screen;
        else if (std::strcmp(drawing, "layered") == 0)
            mode = win32::DrawingMode::Layered;
        else {
            std::cerr << "tarvick: TARVICK_DRAWING is neither \"screen\" nor \"layered\": " << drawing << std::endl;
            return 2;
        }
    }
    return win32::RunTarvickOnWin32(instance, *random, mode);
}
