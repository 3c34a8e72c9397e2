// Tarvick on Linux: X11 for the screen, the pointer and the error box, a
// sound server (or SDL on bare ALSA) for the sound.
#include "platform/x11/command_line.h"
#include "platform/x11/program.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace tarvick::platform::x11;
    std::span<const char* const> arguments(argv + 1, argv + argc);
    if (std::optional<int> status = AnswerCommandLine(arguments, std::cout, std::cerr))
        return *status;
    return RunTarvickOnX11(DrawingMode::Detect);
}
