// The X side of the X11 platform, shared by its .cpp files (and its tests).
#pragma once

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
    // nothing is read from the connection.
    void HandleQueued();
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

// One pixel per entry (0 or 1), top row first: a byte each, not a bit, so
// that the tick's bookkeeping is plain loops over bytes.
using Mask = std::vector<unsigned char>;

// What the screen knows of a bitmap's pixels: enough to tell the erase (a
// block read from the screen, copied back where it came from) from a drawing,
// and which pixels of a drawing are more than the background.
struct Provenance {
    Pixmap pixmap = 0;
    int side = 0;
    // The screen block the pixels were read from...
    std::optional<Point> readFrom;
    // ...but for these, changed since; all of them when not read.
    Mask changed;
    // Its non-white pixels, the only ones an AND into another bitmap changes.
    Mask ink;
    // Bumped by every change of the pixels.
    unsigned long version = 0;
    // Which of the screen's reads filled it last: the higher, the later.
    unsigned long readOrder = 0;

    // The pixels are the screen block at `at`, untouched.
    bool Holds(Point at) const;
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
    std::weak_ptr<Provenance> Watch() const { return known_; }

private:
    Display* display_;
    int side_;
    Pixmap pixmap_;
    std::shared_ptr<Provenance> known_;
};

} // namespace tarvick::platform::x11
