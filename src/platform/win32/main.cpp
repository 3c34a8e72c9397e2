// Tarvick on Windows: a GUI program with no window to show.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/win32/mci_sound.h"
#include "platform/win32/win32_screen.h"
#include "platform/win32/win32_shell.h"

#include <iostream>

using namespace tarvick;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Screen, pointer and screen size all in device pixels, whatever the
    // display's scaling: the insect is 20 real pixels and meets the pointer
    // where it is drawn.
    SetProcessDPIAware();
    platform::win32::Win32ErrorBox errorBox;
    try {
        platform::win32::Win32Shell shell(instance);
        platform::win32::Win32Screen screen;
        platform::win32::Win32Pointer pointer;
        platform::LcgRandom random;
        platform::win32::MciSound sound(shell.FormWindow());
        return app::RunTarvick({ screen, pointer, random, shell, errorBox, sound }, std::cerr);
    } catch (const std::exception& error) {
        // The platform itself failed (no window, no message queue).
        std::cerr << "tarvick: " << error.what() << std::endl;
        try {
            errorBox.Show("Tarvick", app::ErrorBoxText(error.what()));
        } catch (const std::exception&) {
        }
        return 1;
    }
}
