// The test build of Tarvick for Windows, never shipped: the tests force what
// chance decides in the real program, through its environment.
//   TARVICK_MOOD_SCRIPT  "never" (the insect never rests) or "40,100" (it
//                        settles or takes off at those ticks, and only then)
//   TARVICK_RANDOM_SEED  with a script, a number below 2^32: the same flight
//                        at every run
//   TARVICK_DRAWING      "screen" or "layered" pins the drawing mode down
#include "platform/scripted_random.h"
#include "platform/win32/program.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using tarvick::platform::win32::DrawingMode;

DrawingMode DrawingOfTheEnvironment()
{
    const char* drawing = std::getenv("TARVICK_DRAWING");
    std::string name = drawing ? drawing : "";
    if (name.empty())
        return DrawingMode::Detect;
    if (name == "screen")
        return DrawingMode::Screen;
    if (name == "layered")
        return DrawingMode::Layered;
    throw std::invalid_argument("TARVICK_DRAWING is neither \"screen\" nor \"layered\": " + name);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    using namespace tarvick::platform;
    try {
        std::unique_ptr<Random> random = RandomOfTheEnvironment();
        return win32::RunTarvickOnWin32(instance, *random, DrawingOfTheEnvironment());
    } catch (const std::invalid_argument& error) {
        std::cerr << "tarvick: " << error.what() << std::endl;
        return 2;
    }
}
