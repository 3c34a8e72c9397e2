// Tarvick on Linux: X11 for the screen, the pointer, the loop and the error
// box, SDL for the sound.
#include "platform/x11/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Started with a standard stream closed, the first connection would take
// its number, and an error line would go into the X stream. Each missing one
// is taken by /dev/null first: in order, so that open gives it its number.
void OpenMissingStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
}

// Nothing of Tarvick's needs a session bus, but a library may ask for one;
// without an address libdbus would start a bus of its own (dbus-launch
// --autolaunch) that outlives the program. An address of no known kind
// fails at once instead.
void NeverAutolaunchABus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0')
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

} // namespace

int main()
{
    OpenMissingStandardStreams();
    NeverAutolaunchABus();
    return tarvick::platform::x11::RunTarvickOnX11(tarvick::platform::x11::DrawingMode::Detect);
}
