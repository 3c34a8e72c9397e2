/*
 * Answers questions about the desktop through functions looked up by name at run time, so one the
 * system lacks counts as a no instead of keeping the program from starting. FlushDrawing asks
 * RunningOnWine whether a flush needs a screen read as well.
 */
#include "platform/win32/desktop_kind.h"

#include "platform/win32/win32.h"

namespace tarvick::platform::win32 {

namespace {

// Looked up rather than linked: neither is in every system's import library,
// and wine_get_version is Wine's alone.
template <typename Function>
Function* Find(const char* module, const char* name)
{
    HMODULE handle = GetModuleHandleA(module);
    // A module loaded here is never freed, so the pointer returned stays valid as long as the
    // process runs.
    if (!handle)
        handle = LoadLibraryA(module);
    if (!handle)
        return nullptr;
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

} // namespace

bool DesktopComposes()
{
    using GetVersionFunction = LONG WINAPI(OSVERSIONINFOW*);
    if (auto* getVersion = Find<GetVersionFunction>("ntdll.dll", "RtlGetVersion")) {
        OSVERSIONINFOW version {};
        version.dwOSVersionInfoSize = sizeof version;
        // Version 10.0 passes by its major number and 6.2 by its minor; 6.1 falls through to the
        // window manager's own answer.
        if (getVersion(&version) == 0
            && (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2)))
            return true;
    }
    using CompositionFunction = HRESULT WINAPI(BOOL*);
    auto* compositionEnabled = Find<CompositionFunction>("dwmapi.dll", "DwmIsCompositionEnabled");
    BOOL enabled = FALSE;
    return compositionEnabled && SUCCEEDED(compositionEnabled(&enabled)) && enabled;
}

bool RunningOnWine()
{
    using VersionFunction = const char* CDECL();
    static const bool wine = Find<VersionFunction>("ntdll.dll", "wine_get_version") != nullptr;
    return wine;
}

void FlushDrawing()
{
    GdiFlush();
    if (!RunningOnWine())
        return;
    if (HDC screen = GetDC(nullptr)) {
        GetPixel(screen, 0, 0);
        ReleaseDC(nullptr, screen);
    }
}

} // namespace tarvick::platform::win32
