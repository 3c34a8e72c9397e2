// The screen's modes: on the root, or in the overlay while a compositor paints
// the screen (and always under XWayland), and the switch from one to the
// other as a compositor comes and goes, with the block shown carried over.
#include "platform/x11/screen_impl.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include <utility>

namespace tarvick::platform::x11 {

Drawing ChooseDrawing(Connection::State& x, DrawingMode mode)
{
    Drawing drawing;
    if (mode == DrawingMode::Detect && IsXWayland(x.display, x.root, x.randrEventBase >= 0))
        mode = DrawingMode::XWayland;
    switch (mode) {
    case DrawingMode::Detect:
        drawing.followCompositor = true;
        break;
    case DrawingMode::Root:
        break;
    case DrawingMode::Overlay:
        drawing.inOverlay = true;
        break;
    case DrawingMode::XWayland:
        drawing.whiteBackground = true;
        drawing.inOverlay = true;
        drawing.overlay.pointerOverSquare = true;
        drawing.overlay.leaveFirst = true;
        break;
    }
    drawing.visual = DefaultVisual(x.display, x.screen);
    drawing.depth = DefaultDepth(x.display, x.screen);
    drawing.overlay.visual = drawing.visual;
    drawing.overlay.depth = drawing.depth;
    // The root is neither read nor drawn on under XWayland, so every bitmap
    // can take the overlay's depth. Its window needs an alpha channel there:
    // a compositor shows an override-redirect window of depth 24 from
    // XWayland as a blank square (weston) and ignores its shape.
    XVisualInfo argb {};
    if (drawing.whiteBackground && drawing.overlay.depth != 32
        && XMatchVisualInfo(x.display, x.screen, 32, TrueColor, &argb)) {
        drawing.overlay.visual = argb.visual;
        drawing.overlay.depth = 32;
        drawing.overlay.alpha = true;
        drawing.visual = argb.visual;
        drawing.depth = 32;
    }
    // Under an X compositor the bitmaps keep the screen's depth, which the
    // root is read and drawn in, and the panes take an alpha channel.
    int renderEvent = 0;
    int renderError = 0;
    if (!drawing.whiteBackground && (drawing.inOverlay || drawing.followCompositor) && drawing.depth != 32
        && XRenderQueryExtension(x.display, &renderEvent, &renderError)
        && XMatchVisualInfo(x.display, x.screen, 32, TrueColor, &argb)) {
        drawing.overlay.visual = argb.visual;
        drawing.overlay.depth = 32;
        drawing.overlay.converts = true;
    }
    return drawing;
}

// The compositor came: the block drawn on the root is erased there and shown
// in the overlay instead.
void X11Screen::Impl::EnterOverlay()
{
    inOverlay = true;
    std::optional<Placement> shown = ledger.TakeRootDrawing();
    if (!shown)
        return;
    std::optional<Pixmap> content = Placement::Still(shown->content, shown->contentVersion);
    std::optional<Pixmap> under = Placement::Still(shown->beneath, shown->beneathVersion);
    if (!content)
        return;
    Point at = shown->at;
    unsigned side = unsigned(shown->side);
    if (under && Reachable(at.x, at.y, shown->side))
        XCopyArea(x.display, *under, x.root, copy.Get(), 0, 0, side, side, at.x, at.y);
    ShowInOverlay(*content, shown->side, at, shown->opaque, under);
}

// The compositor went: the overlay's block is drawn on the root instead.
void X11Screen::Impl::LeaveOverlay()
{
    inOverlay = false;
    if (!overlay || !overlay->Mapped())
        return;
    bool shown = !leaving;
    overlay->Hide();
    leaving = false;
    if (!shown)
        return;
    Point at = overlay->At();
    const X11Bitmap& picture = overlay->Picture();
    int side = picture.Side();
    overlay->CopyShownTo(x.root, at);
    ledger.SetRootDrawing(Placement { at, side, picture.Watch(), picture.Known().version, beneath->Watch(),
        beneath->Known().version, overlay->Shape() });
}

void X11Screen::Impl::Handle(const XEvent& event)
{
    // Monitors come, go and move with the screen's changes; a monitor set
    // on its own comes with the root's ConfigureNotify alone.
    bool rootChanged = event.type == ConfigureNotify && event.xconfigure.window == x.root;
    if (rootChanged || (x.randrEventBase >= 0 && event.type == x.randrEventBase + RRScreenChangeNotify))
        monitor = PrimaryMonitor(x.display, x.root, x.screen);
    if (overlay && event.type == ButtonPress && overlay->Owns(event.xbutton.window))
        clicked = true;
    if (overlay)
        overlay->Note(event);
    if (compositor && compositor->Handle(event)) {
        if (compositor->Present())
            EnterOverlay();
        else
            LeaveOverlay();
    }
}

void X11Screen::Impl::Settle()
{
    if (leaving)
        overlay->Hide();
    leaving = false;
}

void X11Screen::KeepOverlayShown(EventLoop& loop, const CloseSignals& signals, Milliseconds limit)
{
    Impl& s = *impl_;
    s.clicked = false;
    if (s.overlay)
        s.overlay->TakeClicks();
    ConnectionSource connection(s.x, loop);
    bool closing = false;
    EventLoop::Owned<EventLoop::Io> close { loop,
        loop.Add(signals.Fd(), EventLoop::Readable, [&closing](uint32_t) { closing = true; }) };
    EventLoop::Clock::time_point until = EventLoop::Clock::now() + limit;
    // A click, or the compositor's going, comes with the events.
    while (!closing && s.inOverlay && s.OverlayShows() && !s.clicked && EventLoop::Clock::now() < until)
        loop.Turn(until);
}

} // namespace tarvick::platform::x11
