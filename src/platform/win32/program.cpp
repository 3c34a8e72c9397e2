#include "platform/win32/program.h"

#include "app/form1.h"
#include "platform/win32/mci_sound.h"
#include "platform/win32/win32_shell.h"

#include <exception>
#include <iostream>

namespace tarvick::platform::win32 {

int RunTarvickOnWin32(HINSTANCE instance, Random& random, DrawingMode mode)
{
    Win32ErrorBox errorBox;
    try {
        Win32Shell shell(instance);
        Win32Screen screen(instance, mode);
        int status = 0;
        bool squashed = false;
        {
            Win32Pointer pointer;
            MciSound sound(shell.FormWindow());
            status = app::RunTarvick({ screen, pointer, random, shell, errorBox, sound }, std::cerr);
            squashed = status == 0 && !shell.CloseRequested();
        }
        // The players are closed by now. A splat on the screen stays by
        // itself; one in the layered window goes with the process, so the
        // process stays a little, with nothing but it.
        if (squashed)
            screen.KeepLayeredShown(SplatLinger);
        return status;
    } catch (const std::exception& error) {
        // The platform itself failed (no window, no message queue).
        app::ReportError(std::cerr, &errorBox, app::ApplicationTitle, error.what());
        return 1;
    }
}

} // namespace tarvick::platform::win32
