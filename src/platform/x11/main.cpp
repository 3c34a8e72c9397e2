// Tarvick on Linux: X11 for the screen, the pointer, the loop and the error
// box, SDL for the sound.
#include "platform/x11/program.h"

int main()
{
    return tarvick::platform::x11::RunTarvickOnX11(tarvick::platform::x11::DrawingMode::Detect);
}
