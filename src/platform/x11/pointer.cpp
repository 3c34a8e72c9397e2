#include "platform/x11/x11_internal.h"

namespace tarvick::platform::x11 {

X11Pointer::X11Pointer(Connection& connection, bool knownOnlyOverWindows)
    : connection_(connection)
    , knownOnlyOverWindows_(knownOnlyOverWindows)
{
}

// The one request of a tick that waits for a reply.
Point X11Pointer::CursorPos()
{
    Connection::State& x = connection_.Get();
    Window root = None;
    Window child = None;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    // On another screen it is nowhere near: where it was on this one is
    // no longer where it is.
    if (!XQueryPointer(x.display, x.root, &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons))
        return FarAway;
    // Over the root alone under XWayland: the pointer has left every X
    // window, and an insect flying into its last place would meet nothing.
    if (knownOnlyOverWindows_ && child == None)
        return FarAway;
    return { rootX, rootY };
}

} // namespace tarvick::platform::x11
