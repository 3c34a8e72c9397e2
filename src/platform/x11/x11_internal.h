// The X side of the X11 platform, shared by its .cpp files (and its tests).
#pragma once

#include "platform/x11/block_ledger.h"
#include "platform/x11/x11.h"

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace tarvick::platform::x11 {

// What the screen hears from the loop: the events of its own windows and of
// the compositor's selection, and the moment before requests go out.
class ScreenEvents {
public:
    virtual ~ScreenEvents() = default;
    virtual void Handle(const XEvent& event) = 0;
    // Work put off until the requests leave (the overlay leaving the screen).
    virtual void Settle() = 0;
};

struct Connection::State {
    Display* display = nullptr;
    int screen = 0;
    Window root = None;
    // First RandR event code, or -1 without RandR.
    int randrEventBase = -1;
    ScreenEvents* screenEvents = nullptr; // while an X11Screen exists
    ScreenEvents* boxEvents = nullptr;    // while an error box is up

    // Handles every event queued or readable now, without blocking: keeps
    // the screen size current and hands the rest to the screen.
    void DrainEvents();
    // The same for the events Xlib holds already (read with a reply, say):
    // nothing is read from the connection. True if there were any.
    bool HandleQueued();
    // Reads what the connection has (when a poll says it is readable) and
    // handles every event then held.
    void ReadEvents();
    // Xlib holds events not yet handled.
    bool Queued() const;
    // Settles the screen's work and sends out whatever is still unsent,
    // reading the connection only when there was something. Events it reads
    // are left queued (see Queued).
    void Flush();

    // The request that came next at the last flush.
    unsigned long flushedBefore = 0;

private:
    void Handle(XEvent& event);
};

// The connection as one of a loop's sources, for as long as it lives: what
// the server sends is read when the connection is readable, the events
// Xlib holds already are handled, and what is unsent goes out before every
// wait. A turn that handled events does not sleep, so that whoever turns
// the loop sees what they did.
class ConnectionSource {
public:
    ConnectionSource(Connection::State& x, EventLoop& loop);

private:
    EventLoop::Owned<EventLoop::Io> readable_;
    EventLoop::Owned<EventLoop::Hook> beforeWait_;
};

// A square Pixmap of the root's depth.
class X11Bitmap final : public Bitmap {
public:
    X11Bitmap(Display* display, Window root, int depth, int side);
    ~X11Bitmap() override;
    X11Bitmap(const X11Bitmap&) = delete;
    X11Bitmap& operator=(const X11Bitmap&) = delete;

    int Side() const override { return side_; }
    Pixmap Handle() const { return pixmap_; }
    Provenance& Known() const { return *known_; }
    const std::shared_ptr<Provenance>& Record() const { return known_; }
    std::weak_ptr<Provenance> Watch() const { return known_; }

private:
    Display* display_;
    int side_;
    Pixmap pixmap_;
    std::shared_ptr<Provenance> known_;
};

} // namespace tarvick::platform::x11
