// The overlay: a small window of the insect's own, for desktops whose screen
// is not the root window. It never takes the focus, has no frame and no
// taskbar entry, and stays above the other windows.
//
// A compositor sees a window's pixels change at once, but hears of its moves
// and shapes only through events; a window redrawn and moved could be painted
// for a frame with its new pixels at its old place. So the overlay is two
// panes: the hidden one waits off the screen, gets the next block and its
// shape there, unseen, and then the two swap places, two moves that the
// compositor takes in together.
//
// Under XWayland the compositor tells X of the pointer only while it is over
// an X window, and X keeps its last place once it has left them all: a place
// X reports may be one the pointer left long ago. The compositor moves X's
// pointer (with a motion) whenever it brings the pointer over an X window,
// the overlay's own included, whether the pointer or the window moved; a
// window that comes over X's stale place gets only a crossing. So there only
// a motion heard over the overlay's windows says where the pointer is, and
// while the insect rests, a window of its own takes the pointer within the
// waking distance around it, clear, beneath the insect.
#pragma once

#include "platform/x11/x11_internal.h"

#include <X11/extensions/Xrender.h>

#include <array>

namespace tarvick::platform::x11 {

class OverlayWindow {
public:
    // How it shows and what of it takes the pointer.
    struct Kind {
        Visual* visual = nullptr;
        int depth = 0;
        // The visual has an alpha channel: what is not shown is made clear
        // in the pixels themselves, not only cut out by the shape. XWayland
        // hands a compositor the window's pixels whole.
        bool alpha = false;
        // The pointer over the whole square is over the insect (XWayland
        // reports the pointer only over X windows); otherwise the overlay
        // takes no pointer at all, and clicks reach the window beneath.
        bool pointerOverSquare = false;
        // The panes' visual has an alpha channel that the screen's lacks
        // (mutter draws a soft shadow round every opaque override-redirect
        // window): what they show comes in through Render, every pixel
        // opaque, and the shape alone cuts.
        bool converts = false;
        // The shown pane moves away before the other comes. Xwayland's
        // window manager may hear of the two moves apart and its compositor
        // paint in between: better no insect for a frame than two. An X
        // compositor hears of them together; there the new pane comes first.
        bool leaveFirst = false;
    };

    // Of side × side pixels, not yet mapped. copy is a GXcopy GC for the
    // kind's depth.
    OverlayWindow(Display* display, Window root, const Kind& kind, int side, GC copy);
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    bool Owns(Window window) const;
    bool Mapped() const { return mapped_; }
    // Its corner, while mapped.
    Point At() const { return at_; }
    // What it shows, as a bitmap of the screen, and which pixels of it.
    const X11Bitmap& Picture() const { return Front().picture; }
    const Mask& Shape() const { return Front().shape; }

    // Shows the block `content` with its corner at `at`, only its `opaque`
    // pixels (the rest lets the desktop through), raised above every window.
    void Show(Pixmap content, Point at, const Mask& opaque);
    // What it shows, put on `target` (of the screen's depth) at `at`.
    void CopyShownTo(Drawable target, Point at);
    void Hide();
    // From now on a click on the square is heard (the splat's).
    void TakeClicks();

    // The server's events, to hear the pointer over the overlay's windows.
    void Note(const XEvent& event);
    // At each read of the pointer: whether a motion over one of the
    // overlay's windows came since the last read and the pointer is still
    // over `child` of them (where the server reports it). A read with no
    // showing since the one before finds the insect at rest, and the area
    // around it takes the pointer until the next showing.
    bool PointerHeardOver(Window child);

private:
    struct Pane {
        Pane(Display* display, Window root, const Kind& kind, Colormap colormap, int side);
        X11Bitmap picture; // the window's background: the server repaints from it
        Window window = None;
        Mask shape;
    };
    const Pane& Front() const { return panes_[front_]; }
    void Prepare(Pane& pane, Pixmap content, const Mask& opaque);
    void Place(Pane& pane, Point at);
    void SetInput(bool square);
    void Copy(Pixmap from, Drawable to, bool intoPane, Point at);
    bool Hears(const XEvent& event) const;
    void WatchAround(Point corner);
    void StopWatching();

    Display* display_;
    Kind kind_;
    int side_;
    GC copy_;
    GC clear_ = nullptr; // paints see-through pixels, with alpha
    XRenderPictFormat* paneFormat_ = nullptr; // where the kind converts
    XRenderPictFormat* screenFormat_ = nullptr;
    Colormap colormap_ = None;
    std::array<Pane, 2> panes_;
    size_t front_ = 0;
    bool shapes_ = false; // the server has the SHAPE extension
    bool mapped_ = false;
    Point away_; // where the hidden pane waits
    Point at_;
    // The resting insect's surroundings, under XWayland only.
    Window around_ = None;
    bool watching_ = false;
    bool heard_ = false;
    unsigned long counted_ = 0; // the last event heard before it was handled
    bool shownSinceRead_ = false;
};

} // namespace tarvick::platform::x11
