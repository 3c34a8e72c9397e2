// The program with its drawing mode pinned down, for the tests only: the
// shipped program always detects it.
#include "platform/x11/program.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    using tarvick::platform::x11::DrawingMode;
    std::string_view name = argc == 2 ? argv[1] : "";
    DrawingMode mode = DrawingMode::Detect;
    if (name == "root")
        mode = DrawingMode::Root;
    else if (name == "overlay")
        mode = DrawingMode::Overlay;
    else if (name == "xwayland")
        mode = DrawingMode::XWayland;
    else if (name != "detect") {
        std::cerr << "usage: tarvick_with_mode detect|root|overlay|xwayland" << std::endl;
        return 2;
    }
    return tarvick::platform::x11::RunTarvickOnX11(mode);
}
