#include "platform/x11/overlay.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "insect/insect.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvick::platform::x11 {

namespace {

// The opaque pixels as rectangles, a row at a time: YX-banded.
std::vector<XRectangle> Rows(const Mask& opaque, int side)
{
    std::vector<XRectangle> rows;
    for (int y = 0; y < side; ++y) {
        int x = 0;
        while (x < side) {
            if (!opaque[size_t(y * side + x)]) {
                ++x;
                continue;
            }
            int start = x;
            while (x < side && opaque[size_t(y * side + x)])
                ++x;
            rows.push_back({ short(start), short(y), static_cast<unsigned short>(x - start), 1 });
        }
    }
    return rows;
}

XRectangle WholeSquare(int side)
{
    return { 0, 0, static_cast<unsigned short>(side), static_cast<unsigned short>(side) };
}

Mask Inverse(const Mask& mask)
{
    Mask inverse(mask.size());
    for (size_t i = 0; i < mask.size(); ++i)
        inverse[i] = !mask[i];
    return inverse;
}

// The farthest a pointer can stand from the insect's centre along an axis
// and still wake it.
constexpr int Reach = [] {
    int reach = 0;
    while (int64_t { reach + 1 } * (reach + 1) < insect::WakeDistance2)
        ++reach;
    return reach;
}();
constexpr int AroundSide = 2 * Reach + 1;

// The points within the waking distance of the square's centre.
Mask WakingDisk()
{
    Mask disk(size_t(AroundSide) * AroundSide);
    for (int y = 0; y < AroundSide; ++y)
        for (int x = 0; x < AroundSide; ++x) {
            int64_t dx = x - Reach;
            int64_t dy = y - Reach;
            disk[size_t(y * AroundSide + x)] = dx * dx + dy * dy < insect::WakeDistance2;
        }
    return disk;
}

constexpr long HeardEvents = ButtonPressMask | PointerMotionMask;

void SetShape(Display* display, Window window, int kind, const std::vector<XRectangle>& rectangles)
{
    XShapeCombineRectangles(display, window, kind, 0, 0, const_cast<XRectangle*>(rectangles.data()),
        int(rectangles.size()), ShapeSet, YXBanded);
}

// What a window manager or a compositor may ask of a window: a dock (no
// decoration, no effects, no focus), above the others, on no taskbar.
void Describe(Display* display, Window window)
{
    const char* names[] = { "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" };
    Atom atoms[std::size(names)] {};
    XInternAtoms(display, const_cast<char**>(names), int(std::size(names)), False, atoms);
    XChangeProperty(display, window, atoms[0], XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&atoms[1]), 1);
    XChangeProperty(display, window, atoms[2], XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&atoms[3]), 3);

    XWMHints hints {};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(display, window, &hints);
    char name[] = "tarvick";
    char className[] = "Tarvick";
    XClassHint classHint { name, className };
    XSetClassHint(display, window, &classHint);
    XStoreName(display, window, "Tarvick");
}

} // namespace

OverlayWindow::Pane::Pane(Display* display, Window root, const Kind& kind, Colormap colormap, int side)
    : picture(display, root, kind.depth, side)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixmap = picture.Handle();
    attributes.border_pixel = 0;
    attributes.colormap = colormap;
    // A click on the splat takes it away; a motion says the pointer is here.
    attributes.event_mask = HeardEvents;
    window = XCreateWindow(display, root, 0, 0, unsigned(side), unsigned(side), 0, kind.depth, InputOutput,
        kind.visual, CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    Describe(display, window);
}

OverlayWindow::OverlayWindow(Display* display, Window root, const Kind& kind, int side, GC copy)
    : display_(display)
    , kind_(kind)
    , side_(side)
    , copy_(copy)
    , colormap_(XCreateColormap(display, root, kind.visual, AllocNone))
    , panes_ { Pane(display, root, kind, colormap_, side), Pane(display, root, kind, colormap_, side) }
    , away_ { -2 * side, -2 * side }
{
    int eventBase = 0;
    int errorBase = 0;
    shapes_ = XShapeQueryExtension(display, &eventBase, &errorBase);
    if (kind.alpha) {
        XGCValues values {};
        values.foreground = 0; // no colour, no alpha: clear
        values.graphics_exposures = False;
        clear_ = XCreateGC(display, panes_[0].picture.Handle(), GCForeground | GCGraphicsExposures, &values);
    }
    if (kind.converts) {
        paneFormat_ = XRenderFindVisualFormat(display, kind.visual);
        screenFormat_ = XRenderFindVisualFormat(display, DefaultVisual(display, DefaultScreen(display)));
    }
    for (Pane& pane : panes_)
        Place(pane, away_);
    SetInput(kind.pointerOverSquare);
    // Clear only with an alpha channel of its own; cut to the disk.
    if (kind.pointerOverSquare && kind.alpha && shapes_) {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.colormap = colormap_;
        attributes.event_mask = HeardEvents;
        around_ = XCreateWindow(display, root, away_.x, away_.y, AroundSide, AroundSide, 0, kind.depth, InputOutput,
            kind.visual, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
        Describe(display, around_);
        std::vector<XRectangle> disk = Rows(WakingDisk(), AroundSide);
        SetShape(display, around_, ShapeBounding, disk);
        SetShape(display, around_, ShapeInput, disk);
    }
}

OverlayWindow::~OverlayWindow()
{
    for (Pane& pane : panes_)
        XDestroyWindow(display_, pane.window);
    if (around_ != None)
        XDestroyWindow(display_, around_);
    if (clear_)
        XFreeGC(display_, clear_);
    XFreeColormap(display_, colormap_);
}

void OverlayWindow::SetInput(bool square)
{
    if (!shapes_)
        return;
    std::vector<XRectangle> region;
    if (square)
        region.push_back(WholeSquare(side_));
    for (Pane& pane : panes_)
        SetShape(display_, pane.window, ShapeInput, region);
}

void OverlayWindow::TakeClicks()
{
    SetInput(true);
}

bool OverlayWindow::Owns(Window window) const
{
    return window == panes_[0].window || window == panes_[1].window;
}

// Unseen while the pane is away or unmapped.
void OverlayWindow::Prepare(Pane& pane, Pixmap content, const Mask& opaque)
{
    unsigned side = unsigned(side_);
    if (kind_.converts)
        Copy(content, pane.picture.Handle(), true, {});
    else
        XCopyArea(display_, content, pane.picture.Handle(), copy_, 0, 0, side, side, 0, 0);
    if (clear_) {
        std::vector<XRectangle> clear = Rows(Inverse(opaque), side_);
        XFillRectangles(display_, pane.picture.Handle(), clear_, clear.data(), int(clear.size()));
    }
    ++pane.picture.Known().version;
    XClearWindow(display_, pane.window);
    // With an alpha channel of its own the pixels cut the picture, and the
    // window stays whole: mutter picks the window under the pointer by its
    // bounding shape, and the whole square takes the pointer.
    if (shapes_ && opaque != pane.shape) {
        if (!kind_.alpha)
            SetShape(display_, pane.window, ShapeBounding, Rows(opaque, side_));
        pane.shape = opaque;
    }
}

// On the screen, raised above every window; away, wherever it stacks.
void OverlayWindow::Place(Pane& pane, Point at)
{
    XWindowChanges changes {};
    changes.x = at.x;
    changes.y = at.y;
    changes.stack_mode = Above;
    unsigned mask = CWX | CWY | (at == away_ ? 0 : CWStackMode);
    XConfigureWindow(display_, pane.window, mask, &changes);
}

// Between the screen's depth and the panes': a picture of a pane's own is of
// theirs, any other of the screen's. On the root, over its windows too.
void OverlayWindow::Copy(Pixmap from, Drawable to, bool intoPane, Point at)
{
    bool fromPane = from == panes_[0].picture.Handle() || from == panes_[1].picture.Handle();
    XRenderPictureAttributes over {};
    over.subwindow_mode = IncludeInferiors;
    ::Picture source = XRenderCreatePicture(display_, from, fromPane ? paneFormat_ : screenFormat_, 0, nullptr);
    ::Picture target = XRenderCreatePicture(display_, to, intoPane ? paneFormat_ : screenFormat_, CPSubwindowMode, &over);
    XRenderComposite(display_, PictOpSrc, source, None, target, 0, 0, 0, 0, at.x, at.y, unsigned(side_),
        unsigned(side_));
    XRenderFreePicture(display_, source);
    XRenderFreePicture(display_, target);
}

void OverlayWindow::CopyShownTo(Drawable target, Point at)
{
    Pixmap shown = Front().picture.Handle();
    if (kind_.converts)
        Copy(shown, target, false, at);
    else
        XCopyArea(display_, shown, target, copy_, 0, 0, unsigned(side_), unsigned(side_), at.x, at.y);
}

void OverlayWindow::Show(Pixmap content, Point at, const Mask& opaque)
{
    // The hidden pane. The frames alternate as the panes do, so each keeps
    // its shape: a shape is the one thing a compositor may take in late.
    // Shown anew, the pane that has the shape already.
    size_t next = 1 - front_;
    if (!mapped_ && panes_[next].shape != opaque)
        next = front_;
    Pane& pane = panes_[next];
    Prepare(pane, content, opaque);
    // The two moves back to back, so that they reach the compositor together.
    bool swap = next != front_;
    if (swap && kind_.leaveFirst)
        Place(panes_[front_], away_);
    Place(pane, at);
    if (swap && !kind_.leaveFirst)
        Place(panes_[front_], away_);
    if (!mapped_) {
        for (Pane& each : panes_)
            XMapWindow(display_, each.window);
    }
    front_ = next;
    mapped_ = true;
    at_ = at;
    shownSinceRead_ = true;
    StopWatching();
}

void OverlayWindow::Hide()
{
    if (mapped_) {
        // Off the screen first: weston shows an unmapped window's last
        // picture for a second or two more, a moved one it takes away at once.
        Place(panes_[front_], away_);
        for (Pane& pane : panes_)
            XUnmapWindow(display_, pane.window);
    }
    mapped_ = false;
    StopWatching();
}

bool OverlayWindow::Hears(const XEvent& event) const
{
    if (event.type != MotionNotify && event.type != ButtonPress)
        return false;
    Window window = event.xany.window;
    return Owns(window) || (window != None && window == around_);
}

void OverlayWindow::Note(const XEvent& event)
{
    if (Hears(event) && event.xany.serial > counted_)
        heard_ = true;
}

bool OverlayWindow::PointerHeardOver(Window child)
{
    if (around_ != None) {
        if (mapped_ && !shownSinceRead_ && !watching_)
            WatchAround(at_);
        shownSinceRead_ = false;
    }
    bool heard = std::exchange(heard_, false);
    if (!Owns(child) && (child == None || child != around_))
        return false;
    if (!heard) {
        // A motion the reply of the pointer's query brought, not yet handled:
        // looked at where it waits, left there, and not counted again.
        struct Scan {
            const OverlayWindow* overlay;
            unsigned long last;
        } scan { this, 0 };
        XEvent unused;
        XCheckIfEvent(display_, &unused,
            [](Display*, XEvent* event, XPointer arg) {
                auto* scan = reinterpret_cast<Scan*>(arg);
                if (scan->overlay->Hears(*event))
                    scan->last = event->xany.serial;
                return False;
            },
            reinterpret_cast<XPointer>(&scan));
        heard = scan.last != 0;
        counted_ = std::max(counted_, scan.last);
    }
    return heard;
}

// Beneath the insect, so that its square is still the insect's.
void OverlayWindow::WatchAround(Point corner)
{
    XWindowChanges changes {};
    changes.x = corner.x + insect::HalfSprite - Reach;
    changes.y = corner.y + insect::HalfSprite - Reach;
    changes.sibling = panes_[front_].window;
    changes.stack_mode = Below;
    XConfigureWindow(display_, around_, CWX | CWY | CWSibling | CWStackMode, &changes);
    XMapWindow(display_, around_);
    watching_ = true;
}

void OverlayWindow::StopWatching()
{
    if (!watching_)
        return;
    XUnmapWindow(display_, around_);
    watching_ = false;
}

} // namespace tarvick::platform::x11
