// Tarvick on Windows: a GUI program with no window to show. Screen, pointer
// and screen size are in physical pixels, whatever each monitor's scaling:
// the manifest declares per-monitor DPI awareness, so the insect is 20 real
// pixels and meets the pointer where it is drawn.
#include "platform/lcg_random.h"
#include "platform/win32/program.h"

using namespace tarvick::platform;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    LcgRandom random;
    return win32::RunTarvickOnWin32(instance, random, win32::DrawingMode::Detect);
}
