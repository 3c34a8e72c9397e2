// Tarvick on Linux as a whole: X11 for the screen, the pointer and the error
// box, epoll for the loop, libpulse for the sound (SDL straight on ALSA where
// no sound server answers).
#pragma once

#include "platform/x11/x11.h"

namespace tarvick::platform::x11 {

// How long a splat drawn in the overlay stays after the program's end,
// unless it is clicked first.
constexpr Milliseconds SplatLinger { 5000 };

// Runs the program on the X server named by DISPLAY; returns its exit status.
// The program passes Detect; its test build may pin a drawing mode down.
int RunTarvickOnX11(DrawingMode mode);
// The same with a random source of the caller's: the test build scripts the
// insect's moods with it.
int RunTarvickOnX11(DrawingMode mode, Random& random);

} // namespace tarvick::platform::x11
