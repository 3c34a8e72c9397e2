// What kind of Windows desktop the program draws on, asked of the system
// itself: the version ntdll reports (no manifest or compatibility shim
// changes it) and the desktop window manager's own answer.
#pragma once

namespace tarvick::platform::win32 {

// The desktop window manager composes the screen: always from Windows 8, on
// Windows Vista and 7 while composition is on (Aero).
bool DesktopComposes();

// Under Wine, whose X11 driver holds screen drawing back until it is flushed.
bool RunningOnWine();

// Wine draws on its X server through a connection of its own and hands the
// pictures of windows to it when it gets round to it: what was drawn shows
// when this returns. It takes a read of the screen, a round trip to the X
// server, done under Wine alone; on Windows it is GdiFlush.
void FlushDrawing();

} // namespace tarvick::platform::win32
