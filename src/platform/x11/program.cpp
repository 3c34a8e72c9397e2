#include "platform/x11/program.h"

#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/sdl/sdl.h"

#include <exception>
#include <optional>
#include <iostream>

namespace tarvick::platform::x11 {

namespace {

struct Outcome {
    int status = 0;
    // Ended by the insect's squash, not by a request to close.
    bool squashed = false;
};

// The form and everything it uses but the screen, the shell and the box:
// gone, players and timer with them, once this returns.
Outcome RunForm(Connection& connection, X11Shell& shell, ErrorBox& errorBox, X11Screen& screen)
{
    X11Pointer pointer(connection, screen.PointerKnownOnlyOverWindows());
    LcgRandom random;
    sdl::SdlSound sound;
    Platform platform { screen, pointer, random, shell, errorBox, sound };
    int status = app::RunTarvick(platform, std::cerr);
    return { status, status == 0 && !shell.CloseRequested() };
}

// Started from a menu, a line on stderr is seen by no one: the box too.
int RefuseToStart(ErrorBox& errorBox, const std::exception& error)
{
    std::cerr << "tarvick: " << error.what() << std::endl;
    try {
        errorBox.Show(app::ApplicationTitle, app::ErrorBoxText(error.what()));
    } catch (const std::exception& boxError) {
        std::cerr << "tarvick: cannot show the error box: " << boxError.what() << std::endl;
    }
    return 1;
}

} // namespace

int RunTarvickOnX11(DrawingMode mode)
{
    try {
        // First, before any thread exists, so that no close signal is lost.
        CloseSignals signals;
        signals.GuardTheClose();
        // Outlives the form, which RunTarvick destroys; closing it last
        // flushes the splat to the screen.
        Connection connection;
        std::optional<X11Screen> screen;
        Outcome outcome;
        {
            X11Shell shell(connection, signals);
            X11ErrorBox errorBox(connection, shell);
            try {
                screen.emplace(connection, mode);
            } catch (const std::exception& error) {
                return RefuseToStart(errorBox, error);
            }
            outcome = RunForm(connection, shell, errorBox, *screen);
        }
        // A splat on the root stays by itself; one in the overlay goes with
        // the process, so the process stays a little, with nothing but it.
        if (outcome.squashed)
            screen->KeepOverlayShown(signals, SplatLinger);
        return outcome.status;
    } catch (const std::exception& error) {
        std::cerr << "tarvick: " << error.what() << std::endl;
        return 1;
    }
}

} // namespace tarvick::platform::x11
