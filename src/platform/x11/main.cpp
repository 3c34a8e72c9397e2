// Tarvick on Linux: X11 for the screen, the pointer and the error box, a
// sound server (or SDL on ALSA) for the sound.
#include "platform/x11/program.h"

int main()
{
    return tarvick::platform::x11::RunTarvickOnX11(tarvick::platform::x11::DrawingMode::Detect);
}
