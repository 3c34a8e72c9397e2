/*
 * Opens X connections that close themselves, and reads, moves and clicks the pointer through them.
 * The pointer functions need an open connection, and a click lands wherever the last move left the
 * pointer.
 */
#include "harness/x_connection.h"

#include "harness/x_internal.h"

#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace tarvick::e2e {

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

} // namespace

void XConnectionCloser::operator()(void* display) const
{
    if (display)
        XCloseDisplay(AsDisplay(display));
}

XConnection TryXConnection(const std::string& name)
{
    // The handler counts for every connection of the process. It covers protocol errors alone: a
    // lost connection still ends the process through Xlib's I/O handler.
    XSetErrorHandler(IgnoreXError);
    return XConnection(XOpenDisplay(name.c_str()));
}

XConnection OpenXConnection(const std::string& name)
{
    XConnection connection = TryXConnection(name);
    if (!connection)
        throw std::runtime_error("cannot open display " + name);
    return connection;
}

std::optional<std::pair<int, int>> PointerPositionOn(void* connection)
{
    Display* display = AsDisplay(connection);
    Window root = 0;
    Window child = 0;
    int onRoot[2] {};
    int inChild[2] {};
    unsigned buttons = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &onRoot[0], &onRoot[1], &inChild[0],
            &inChild[1], &buttons))
        return std::nullopt;
    return std::pair { onRoot[0], onRoot[1] };
}

void MovePointerOn(void* connection, int x, int y)
{
    Display* display = AsDisplay(connection);
    // XTest's last argument is a delay in milliseconds; CurrentTime is 0, so there is none.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    // Sends the buffered request and waits until the server has handled it, so a position read
    // next sees the move.
    XSync(display, False);
}

void ClickOn(void* connection, int button)
{
    Display* display = AsDisplay(connection);
    XTestFakeButtonEvent(display, unsigned(button), True, CurrentTime);
    // Without the release the button would stay held down for what follows.
    XTestFakeButtonEvent(display, unsigned(button), False, CurrentTime);
    XSync(display, False);
}

} // namespace tarvick::e2e
