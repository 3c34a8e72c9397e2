// Tarvick on Linux: X11 for the screen, the pointer and the loop, SDL for the
// sound and the error box.
#include "platform/x11/program.h"

int main()
{
    return tarvick::platform::x11::RunTarvickOnX11(tarvick::platform::x11::DrawingMode::Detect);
}
