// The test build of Tarvick for Linux, never shipped: the tests force what
// chance decides in the real program, through its environment, as they do
// with Windows' test build.
//   TARVICK_MOOD_SCRIPT  "never" (the insect never rests) or "40,100" (it
//                        settles or takes off at those ticks, and only then)
//   TARVICK_RANDOM_SEED  with a script, a number below 2^32: the same flight
//                        at every run
//   TARVICK_DRAWING      "root", "overlay" or "xwayland" pins the drawing
//                        mode down
#include "platform/scripted_random.h"
#include "platform/x11/program.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using tarvick::platform::x11::DrawingMode;

DrawingMode DrawingOfTheEnvironment()
{
    const char* drawing = std::getenv("TARVICK_DRAWING");
    std::string name = drawing ? drawing : "";
    if (name.empty())
        return DrawingMode::Detect;
    if (name == "root")
        return DrawingMode::Root;
    if (name == "overlay")
        return DrawingMode::Overlay;
    if (name == "xwayland")
        return DrawingMode::XWayland;
    throw std::invalid_argument("TARVICK_DRAWING is neither \"root\", \"overlay\" nor \"xwayland\": " + name);
}

} // namespace

int main()
{
    using namespace tarvick::platform;
    try {
        std::unique_ptr<Random> random = RandomOfTheEnvironment();
        return x11::RunTarvickOnX11(DrawingOfTheEnvironment(), *random);
    } catch (const std::invalid_argument& error) {
        std::cerr << "tarvick: " << error.what() << std::endl;
        return 2;
    }
}
