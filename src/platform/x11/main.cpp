// Tarvick on Linux: X11 for the screen, the pointer and the loop, SDL for the
// sound and the error box.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/sdl/sdl.h"
#include "platform/x11/x11.h"

#include <exception>
#include <iostream>

using namespace tarvick::platform;

int main()
{
    try {
        // First, before any thread exists, so that no close signal is lost.
        x11::CloseSignals signals;
        // Outlives the form, which RunTarvick destroys; closing it last
        // flushes the splat to the screen.
        x11::Connection connection;
        x11::X11Screen screen(connection);
        x11::X11Pointer pointer(connection);
        x11::X11Shell shell(connection, signals);
        LcgRandom random;
        sdl::SdlErrorBox errorBox;
        sdl::SdlSound sound;
        Platform platform { screen, pointer, random, shell, errorBox, sound };
        return tarvick::app::RunTarvick(platform, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "tarvick: " << error.what() << std::endl;
        return 1;
    }
}
