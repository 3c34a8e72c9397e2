// Tarvick on Windows as a whole: GDI or a layered window for the screen,
// user32 for the pointer and the loop, MCI for the sound.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_screen.h"

namespace tarvick::platform::win32 {

// How long a splat shown in the layered window stays after the program's
// end, unless it is clicked first: as long as the X11 overlay keeps its own.
constexpr Milliseconds SplatLinger { 5000 };

// Runs the program; returns its exit status. The program passes its clock-
// seeded random source and Detect; test builds may pass others.
int RunTarvickOnWin32(HINSTANCE instance, Random& random, DrawingMode mode);

} // namespace tarvick::platform::win32
