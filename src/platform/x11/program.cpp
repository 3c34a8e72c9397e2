#include "platform/x11/program.h"

#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/sdl/sdl.h"

#include <exception>
#include <iostream>

namespace tarvick::platform::x11 {

namespace {

struct Outcome {
    int status = 0;
    // Ended by the insect's squash, not by a request to close.
    bool squashed = false;
};

// The form and everything it uses but the screen: gone, players and timer
// with them, once this returns.
Outcome RunForm(Connection& connection, CloseSignals& signals, X11Screen& screen, Random& random)
{
    X11Pointer pointer(connection);
    X11Shell shell(connection, signals);
    sdl::SdlErrorBox errorBox;
    sdl::SdlSound sound;
    Platform platform { screen, pointer, random, shell, errorBox, sound };
    int status = app::RunTarvick(platform, std::cerr);
    return { status, status == 0 && !shell.CloseRequested() };
}

} // namespace

int RunTarvickOnX11(DrawingMode mode)
{
    LcgRandom random;
    return RunTarvickOnX11(mode, random);
}

int RunTarvickOnX11(DrawingMode mode, Random& random)
{
    try {
        // First, before any thread exists, so that no close signal is lost.
        CloseSignals signals;
        // Outlives the form, which RunTarvick destroys; closing it last
        // flushes the splat to the screen.
        Connection connection;
        X11Screen screen(connection, mode);
        Outcome outcome = RunForm(connection, signals, screen, random);
        // A splat on the root stays by itself; one in the overlay goes with
        // the process, so the process stays a little, with nothing but it.
        if (outcome.squashed)
            screen.KeepOverlayShown(signals, SplatLinger);
        return outcome.status;
    } catch (const std::exception& error) {
        std::cerr << "tarvick: " << error.what() << std::endl;
        return 1;
    }
}

} // namespace tarvick::platform::x11
