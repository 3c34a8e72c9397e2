#include "platform/x11/x11_internal.h"

namespace tarvick::platform::x11 {

X11Pointer::X11Pointer(Connection& connection, X11Screen& screen)
    : connection_(connection)
    , screen_(screen)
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
    // Under XWayland the place may be one the pointer left long ago, over
    // any window: only the insect's own windows can tell.
    if (screen_.PointerKnownOnlyOverWindows() && !screen_.PointerHeardOver(child))
        return FarAway;
    Point origin = screen_.Origin();
    return { rootX - origin.x, rootY - origin.y };
}

} // namespace tarvick::platform::x11
