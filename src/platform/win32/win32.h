// The system headers of the Win32 platform, included the same way everywhere.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <string>

namespace tarvick::platform::win32 {

// The system's text for GetLastError's code, on one line.
std::string LastErrorText();

} // namespace tarvick::platform::win32
