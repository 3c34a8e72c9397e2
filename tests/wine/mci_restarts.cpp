// Plays a wave file over and over on one multimedia command device, each
// time again the moment the device says it has ended, as fast as the device
// allows:
//   mci_restarts FILE PLAYS
// What is heard between two plays is the device's own restart, with nothing
// of a program's pace in it. Status 0 after PLAYS plays.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool Failed(MCIERROR error, const char* what)
{
    if (!error)
        return false;
    char text[256] = {};
    mciGetErrorStringA(error, text, sizeof text);
    std::fprintf(stderr, "mci_restarts: cannot %s: %s\n", what, text);
    return true;
}

bool Play(MCIDEVICEID device, HWND window)
{
    MCI_SEEK_PARMS seek {};
    if (Failed(mciSendCommandA(device, MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&seek)),
            "rewind"))
        return false;
    MCI_PLAY_PARMS play {};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
    return !Failed(mciSendCommandA(device, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), "play");
}

} // namespace

int main(int argc, char** argv)
{
    int plays = argc == 3 ? std::atoi(argv[2]) : 0;
    if (plays < 1) {
        std::fprintf(stderr, "usage: mci_restarts FILE PLAYS\n");
        return 2;
    }
    // The device's notifications come to a window that is never shown.
    HWND window = CreateWindowExA(0, "STATIC", "mci_restarts", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "mci_restarts: no window (%lu)\n", GetLastError());
        return 1;
    }
    MCI_OPEN_PARMSA open {};
    open.lpstrDeviceType = "waveaudio";
    open.lpstrElementName = argv[1];
    if (Failed(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_WAIT,
                   reinterpret_cast<DWORD_PTR>(&open)),
            "open the file"))
        return 1;
    int status = Play(open.wDeviceID, window) ? 0 : 1;
    for (int played = 1; status == 0 && played < plays;) {
        MSG message {};
        if (GetMessageA(&message, nullptr, 0, 0) <= 0)
            break;
        if (message.message != MM_MCINOTIFY) {
            DispatchMessageA(&message);
            continue;
        }
        if (message.wParam != MCI_NOTIFY_SUCCESSFUL) {
            std::fprintf(stderr, "mci_restarts: the device ended a play with notification %lu\n",
                static_cast<unsigned long>(message.wParam));
            status = 1;
        } else if (Play(open.wDeviceID, window))
            ++played;
        else
            status = 1;
    }
    // The last play is heard to its end.
    for (MSG message {}; status == 0 && GetMessageA(&message, nullptr, 0, 0) > 0;)
        if (message.message == MM_MCINOTIFY)
            break;
    MCI_GENERIC_PARMS close {};
    mciSendCommandA(open.wDeviceID, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&close));
    return status;
}
