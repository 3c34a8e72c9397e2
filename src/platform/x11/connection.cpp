#include "platform/x11/x11_internal.h"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace tarvick::platform::x11 {

namespace {

// A failed request is reported and the program goes on: drawing off the
// screen, say, must never end it.
int OnXError(Display* display, XErrorEvent* error)
{
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::string code = std::to_string(error->request_code);
    char request[256] = "";
    XGetErrorDatabaseText(display, "XRequest", code.c_str(), code.c_str(), request, sizeof request);
    std::cerr << "tarvick: X error: " << text << " (request " << request << ")" << std::endl;
    return 0;
}

// Xlib gives up the process when the server goes away; do it at once, with
// one line and without a core.
int OnXConnectionLost(Display*)
{
    std::cerr << "tarvick: lost the connection to the X server" << std::endl;
    std::_Exit(1);
}

Display* OpenDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        throw std::runtime_error("DISPLAY is not set");
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        throw std::runtime_error(std::string("cannot open display ") + name);
    return display;
}

} // namespace

Connection::Connection()
    : state_(std::make_unique<State>())
{
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXConnectionLost);
    State& x = *state_;
    x.display = OpenDisplay();
    x.screen = DefaultScreen(x.display);
    x.root = RootWindow(x.display, x.screen);
    // The size comes with the events: no request per tick.
    XSelectInput(x.display, x.root, StructureNotifyMask);
    int errorBase = 0;
    if (XRRQueryExtension(x.display, &x.randrEventBase, &errorBase))
        XRRSelectInput(x.display, x.root, RRScreenChangeNotifyMask);
    else
        x.randrEventBase = -1;
}

Connection::~Connection()
{
    XCloseDisplay(state_->display);
}

void Connection::State::Handle(XEvent& event)
{
    bool rootResized = event.type == ConfigureNotify && event.xconfigure.window == root;
    bool screenChanged = randrEventBase >= 0 && event.type == randrEventBase + RRScreenChangeNotify;
    // Both bring the display's record of the screen size up to date.
    if (rootResized || screenChanged)
        XRRUpdateConfiguration(&event);
    if (screenEvents)
        screenEvents->Handle(event);
    if (boxEvents)
        boxEvents->Handle(event);
}

void Connection::State::DrainEvents()
{
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Handle(event);
    }
}

// QLength and NextRequest read the display's record without taking its lock,
// as the Xlib calls would at every turn: only this thread speaks X.
bool Connection::State::HandleQueued()
{
    bool any = false;
    while (QLength(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Handle(event);
        any = true;
    }
    return any;
}

void Connection::State::ReadEvents()
{
    XEventsQueued(display, QueuedAfterReading);
    HandleQueued();
}

bool Connection::State::Queued() const
{
    return QLength(display) > 0;
}

// XFlush reads the connection as well, which costs a call into the kernel
// or two; a tick that only asked for the pointer has nothing left to send.
// Every request up to the last one answered has gone out, and so has every
// one up to the last flush.
void Connection::State::Flush()
{
    if (screenEvents)
        screenEvents->Settle();
    unsigned long next = NextRequest(display);
    if (next == flushedBefore || next - 1 == LastKnownRequestProcessed(display))
        return;
    XFlush(display);
    flushedBefore = NextRequest(display);
}

// The connection is read only when it is readable: the tick's pointer reply
// brings whatever came before it anyway.
ConnectionSource::ConnectionSource(Connection::State& x, EventLoop& loop)
    : readable_(loop, loop.Add(ConnectionNumber(x.display), EventLoop::Readable, [&x](uint32_t) { x.ReadEvents(); }))
    , beforeWait_(loop, loop.AddHook([&x] {
        bool handled = x.HandleQueued();
        x.Flush();
        // Events the flush read are handled at once, not after the wait.
        return handled || x.Queued();
    }))
{
}

} // namespace tarvick::platform::x11
