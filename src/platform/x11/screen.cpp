// Every sprite operation stays in the server: bitmaps are pixmaps, copies are
// CopyArea requests, and none of them waits for a reply.
//
// On the root window the five operations of a move are carried out as they
// stand. In the overlay the same operations are read for what they mean: a
// bitmap read from the screen at (x, y) and not changed since holds what lies
// beneath (x, y), so copying it back there is the overlay leaving; any other
// copy to the screen shows that block at (x, y), in the overlay. A read of
// the screen sees the overlay too: where it falls under the overlay's square
// it takes what the overlay covers instead.
#include "platform/x11/x11_internal.h"

#include "platform/x11/desktop.h"
#include "platform/x11/overlay.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarvick::platform::x11 {

namespace {

class OwnedGc {
public:
    OwnedGc(Display* display, Drawable drawable, unsigned long mask, XGCValues values)
        : display_(display)
        , gc_(XCreateGC(display, drawable, mask, &values))
    {
    }
    ~OwnedGc() { XFreeGC(display_, gc_); }
    OwnedGc(const OwnedGc&) = delete;
    OwnedGc& operator=(const OwnedGc&) = delete;

    GC Get() const { return gc_; }

private:
    Display* display_;
    GC gc_;
};

XGCValues GcValues(int function)
{
    XGCValues values {};
    values.function = function;
    // Draw over the windows on the root, not under them.
    values.subwindow_mode = IncludeInferiors;
    // Copies from an obscured area need no repair: no GraphicsExpose.
    values.graphics_exposures = False;
    return values;
}

constexpr unsigned long GcMask = GCFunction | GCSubwindowMode | GCGraphicsExposures;

// 0xRRGGBB to the pixel value of a TrueColor visual.
class PixelFormat {
public:
    PixelFormat(const Visual& visual, int depth)
        : red_(visual.red_mask)
        , green_(visual.green_mask)
        , blue_(visual.blue_mask)
    {
        unsigned long planes = depth >= std::numeric_limits<unsigned long>::digits
            ? ~0ul
            : (1ul << depth) - 1;
        // Bits that are no colour (alpha, say) are all ones in every image, so
        // that the AND leaves them as the screen had them.
        spare_ = planes & ~(red_ | green_ | blue_);
    }

    unsigned long Pixel(Rgb rgb) const
    {
        return Channel(rgb >> 16, red_) | Channel(rgb >> 8, green_) | Channel(rgb, blue_) | spare_;
    }

private:
    static unsigned long Channel(Rgb value, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        unsigned long top = (1ul << std::popcount(mask)) - 1;
        unsigned long scaled = ((value & 0xFF) * top + 127) / 255;
        return scaled << std::countr_zero(mask);
    }

    unsigned long red_;
    unsigned long green_;
    unsigned long blue_;
    unsigned long spare_ = 0;
};

// The protocol carries coordinates in 16 bits. A block outside that range
// lies off every possible screen; sent as it is, it would wrap round onto it.
bool Reachable(int32_t x, int32_t y, int side)
{
    constexpr int32_t Limit = std::numeric_limits<int16_t>::max();
    return x > -side && y > -side && x <= Limit && y <= Limit;
}

struct ImageDeleter {
    void operator()(XImage* image) const
    {
        image->data = nullptr; // owned by a vector
        XDestroyImage(image);
    }
};

const X11Bitmap& Cast(const Bitmap& bitmap) { return static_cast<const X11Bitmap&>(bitmap); }

Mask Full(int side) { return Mask(size_t(side) * size_t(side), true); }

void Add(Mask& to, const Mask& more)
{
    size_t n = std::min(to.size(), more.size());
    for (size_t i = 0; i < n; ++i)
        to[i] |= more[i];
}

bool NoneSet(const Mask& mask)
{
    return std::find(mask.begin(), mask.end(), 1) == mask.end();
}

// In place: the tick reuses the masks it has.
void SetAll(Mask& mask, int side, bool set)
{
    mask.assign(size_t(side) * size_t(side), set ? 1 : 0);
}

// The part of a square block that lies within a rectangle.
struct Overlap {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

Overlap Intersect(Point a, int32_t aWidth, int32_t aHeight, Point b, int32_t bWidth, int32_t bHeight)
{
    int64_t left = std::max<int64_t>(a.x, b.x);
    int64_t top = std::max<int64_t>(a.y, b.y);
    int64_t right = std::min<int64_t>(int64_t { a.x } + aWidth, int64_t { b.x } + bWidth);
    int64_t bottom = std::min<int64_t>(int64_t { a.y } + aHeight, int64_t { b.y } + bHeight);
    if (right <= left || bottom <= top)
        return {};
    return { int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top) };
}

} // namespace

bool Provenance::Holds(Point at) const
{
    return readFrom == at && NoneSet(changed);
}

X11Bitmap::X11Bitmap(Display* display, Window root, int depth, int side)
    : display_(display)
    , side_(side)
    , pixmap_(XCreatePixmap(display, root, unsigned(side), unsigned(side), unsigned(depth)))
    , known_(std::make_shared<Provenance>(Provenance { pixmap_, side, std::nullopt, Full(side), Full(side), 0, 0 }))
{
}

X11Bitmap::~X11Bitmap()
{
    XFreePixmap(display_, pixmap_);
}

namespace {

// A block drawn on the screen and not erased, and what lay beneath it, as
// far as the bitmaps that held them still hold them.
struct Placement {
    Point at;
    int side = 0;
    std::weak_ptr<Provenance> content;
    unsigned long contentVersion = 0;
    std::weak_ptr<Provenance> beneath;
    unsigned long beneathVersion = 0;
    Mask opaque;

    // The pixmap of `held`, if it still has the pixels it had.
    static std::optional<Pixmap> Still(const std::weak_ptr<Provenance>& held, unsigned long version)
    {
        std::shared_ptr<Provenance> pixels = held.lock();
        if (!pixels || pixels->version != version)
            return std::nullopt;
        return pixels->pixmap;
    }
};

using SteadyClock = std::chrono::steady_clock;

// Where and how the program draws on a server.
struct Drawing {
    // XWayland: reads of the root show nothing, the background is white.
    bool whiteBackground = false;
    bool inOverlay = false;
    bool followCompositor = false;
    OverlayWindow::Kind overlay;
};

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
    drawing.overlay.visual = DefaultVisual(x.display, x.screen);
    drawing.overlay.depth = DefaultDepth(x.display, x.screen);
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
    }
    return drawing;
}

// A drawable of the given depth to make GCs for.
class DepthPixmap {
public:
    DepthPixmap(Display* display, Window root, int depth)
        : display_(display)
        , pixmap_(XCreatePixmap(display, root, 1, 1, unsigned(depth)))
    {
    }
    ~DepthPixmap() { XFreePixmap(display_, pixmap_); }
    DepthPixmap(const DepthPixmap&) = delete;
    DepthPixmap& operator=(const DepthPixmap&) = delete;
    Pixmap Get() const { return pixmap_; }

private:
    Display* display_;
    Pixmap pixmap_;
};

} // namespace

struct X11Screen::Impl final : ScreenEvents {
    Impl(Connection::State& x_, DrawingMode mode);
    ~Impl() override;

    std::unique_ptr<X11Bitmap> NewBitmap(int side);

    void Read(Point at, const X11Bitmap& dst);
    void ReadBeneathOverlay(Point at, Pixmap dst, int side);
    void FillWhite(Pixmap dst, int side);
    void NoteRead(Provenance& pixels, Point at);
    void NoteRootDrawing(const X11Bitmap& src, Point at);
    std::weak_ptr<Provenance> LatestRead(Point at) const;
    void ShowInOverlay(Pixmap content, int side, Point at, const Mask& opaque, std::optional<Pixmap> knownBeneath);
    OverlayWindow& Overlay(int side);
    void EnterOverlay();
    void LeaveOverlay();
    bool OverlayShows() const { return overlay && overlay->Mapped() && !leaving; }

    void Handle(const XEvent& event) override;
    void Settle() override;

    Connection::State& x;
    Drawing drawing;
    Visual& visual;
    int depth;
    PixelFormat format;
    DepthPixmap gcDrawable { x.display, x.root, depth };
    OwnedGc copy { x.display, gcDrawable.Get(), GcMask, GcValues(GXcopy) };
    OwnedGc bitwiseAnd { x.display, gcDrawable.Get(), GcMask, GcValues(GXand) };

    bool whiteBackground = drawing.whiteBackground;
    std::optional<OwnedGc> whiteFill;
    std::optional<CompositorWatch> compositor; // when the mode follows it
    bool inOverlay = drawing.inOverlay;

    // Every bitmap made, for finding the one that holds what lies beneath.
    std::vector<std::weak_ptr<Provenance>> bitmaps;
    unsigned long reads = 0;
    // On the root: the block drawn last, to carry over into the overlay.
    std::optional<Placement> onRoot;
    Mask spareOpaque;

    // Made the first time it is needed.
    std::unique_ptr<OverlayWindow> overlay;
    std::unique_ptr<X11Bitmap> beneath; // what the overlay covers
    std::unique_ptr<X11Bitmap> spare;
    bool leaving = false; // erased, but still mapped until the requests go
    bool clicked = false;
};

X11Screen::Impl::Impl(Connection::State& x_, DrawingMode mode)
    : x(x_)
    , drawing(ChooseDrawing(x_, mode))
    , visual(*drawing.overlay.visual)
    , depth(drawing.overlay.depth)
    , format(visual, depth)
{
    if (drawing.followCompositor) {
        compositor.emplace(x.display, x.root, x.screen);
        inOverlay = compositor->Present();
    }
    if (whiteBackground) {
        XGCValues values = GcValues(GXcopy);
        values.foreground = format.Pixel(0xFFFFFF);
        whiteFill.emplace(x.display, gcDrawable.Get(), GcMask | GCForeground, values);
    }
    x.screenEvents = this;
}

X11Screen::Impl::~Impl()
{
    if (x.screenEvents == this)
        x.screenEvents = nullptr;
}

std::unique_ptr<X11Bitmap> X11Screen::Impl::NewBitmap(int side)
{
    auto bitmap = std::make_unique<X11Bitmap>(x.display, x.root, depth, side);
    std::erase_if(bitmaps, [](const std::weak_ptr<Provenance>& held) { return held.expired(); });
    bitmaps.push_back(bitmap->Watch());
    return bitmap;
}

// The screen block at `at` as the user sees it, without the overlay.
void X11Screen::Impl::Read(Point at, const X11Bitmap& dst)
{
    unsigned side = unsigned(dst.Side());
    if (!inOverlay) {
        XCopyArea(x.display, x.root, dst.Handle(), copy.Get(), at.x, at.y, side, side, 0, 0);
        return;
    }
    ReadBeneathOverlay(at, dst.Handle(), dst.Side());
}

void X11Screen::Impl::ReadBeneathOverlay(Point at, Pixmap dst, int side)
{
    if (whiteBackground)
        FillWhite(dst, side);
    else
        XCopyArea(x.display, x.root, dst, copy.Get(), at.x, at.y, unsigned(side), unsigned(side), 0, 0);
    // The screen shows the overlay too; under it lies what it covers.
    if (!overlay || !overlay->Mapped())
        return;
    Point under = overlay->At();
    int overlaySide = beneath->Side();
    Overlap part = Intersect(at, side, side, under, overlaySide, overlaySide);
    if (part.Empty())
        return;
    XCopyArea(x.display, beneath->Handle(), dst, copy.Get(), part.left - under.x, part.top - under.y,
        unsigned(part.width), unsigned(part.height), part.left - at.x, part.top - at.y);
}

// The whole block, the part off the screen too: nothing lies there, and a
// compositor may show a pane's buffer a frame late, at another place, where
// pixels left over from an earlier frame would come into view.
void X11Screen::Impl::FillWhite(Pixmap dst, int side)
{
    XFillRectangle(x.display, dst, whiteFill->Get(), 0, 0, unsigned(side), unsigned(side));
}

void X11Screen::Impl::NoteRead(Provenance& pixels, Point at)
{
    pixels.readFrom = at;
    SetAll(pixels.changed, pixels.side, false);
    ++pixels.version;
    pixels.readOrder = ++reads;
}

// The bitmap read last from `at` and untouched since, if any.
std::weak_ptr<Provenance> X11Screen::Impl::LatestRead(Point at) const
{
    std::shared_ptr<Provenance> latest;
    for (const std::weak_ptr<Provenance>& held : bitmaps) {
        std::shared_ptr<Provenance> pixels = held.lock();
        if (pixels && pixels->Holds(at) && (!latest || pixels->readOrder > latest->readOrder))
            latest = pixels;
    }
    return latest;
}

// Only remembered: nothing goes to the server for it.
void X11Screen::Impl::NoteRootDrawing(const X11Bitmap& src, Point at)
{
    const Provenance& pixels = src.Known();
    if (pixels.Holds(at)) {
        if (onRoot && onRoot->at == at) {
            spareOpaque = std::move(onRoot->opaque);
            onRoot.reset();
        }
        return;
    }
    // Every tick erases one and draws the next: the mask's storage goes
    // from one to the next.
    Placement placement { at, src.Side(), src.Watch(), pixels.version, LatestRead(at), 0,
        std::move(onRoot ? onRoot->opaque : spareOpaque) };
    if (pixels.readFrom == at)
        placement.opaque = pixels.changed;
    else
        SetAll(placement.opaque, src.Side(), true);
    if (std::shared_ptr<Provenance> under = placement.beneath.lock())
        placement.beneathVersion = under->version;
    onRoot = std::move(placement);
}

// Square, of the side of the blocks it shows.
OverlayWindow& X11Screen::Impl::Overlay(int side)
{
    if (overlay && beneath->Side() != side) {
        overlay.reset();
        leaving = false;
    }
    if (!overlay) {
        overlay = std::make_unique<OverlayWindow>(x.display, x.root, drawing.overlay, side, copy.Get());
        beneath = std::make_unique<X11Bitmap>(x.display, x.root, depth, side);
        spare = std::make_unique<X11Bitmap>(x.display, x.root, depth, side);
    }
    return *overlay;
}

void X11Screen::Impl::ShowInOverlay(Pixmap content, int side, Point at, const Mask& opaque,
    std::optional<Pixmap> knownBeneath)
{
    OverlayWindow& window = Overlay(side);
    Size screen { DisplayWidth(x.display, x.screen), DisplayHeight(x.display, x.screen) };
    if (Intersect(at, side, side, Point {}, screen.width, screen.height).Empty()) {
        // Wholly off the screen: shown nowhere.
        leaving = window.Mapped();
        return;
    }
    // What the window is about to cover, before it moves there.
    if (knownBeneath)
        XCopyArea(x.display, *knownBeneath, spare->Handle(), copy.Get(), 0, 0, unsigned(side), unsigned(side), 0, 0);
    else
        ReadBeneathOverlay(at, spare->Handle(), side);
    NoteRead(spare->Known(), at);
    std::swap(beneath, spare);
    window.Show(content, at, opaque);
    leaving = false;
}

// The compositor came: the block drawn on the root is erased there and shown
// in the overlay instead.
void X11Screen::Impl::EnterOverlay()
{
    inOverlay = true;
    std::optional<Placement> shown = std::exchange(onRoot, std::nullopt);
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
    XCopyArea(x.display, picture.Handle(), x.root, copy.Get(), 0, 0, unsigned(side), unsigned(side), at.x, at.y);
    onRoot = Placement { at, side, picture.Watch(), picture.Known().version, beneath->Watch(),
        beneath->Known().version, overlay->Shape() };
}

void X11Screen::Impl::Handle(const XEvent& event)
{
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

namespace {

Connection::State& RequireTrueColor(Connection& connection)
{
    Connection::State& x = connection.Get();
    if (DefaultVisual(x.display, x.screen)->c_class != TrueColor)
        throw std::runtime_error("the X screen is not TrueColor; only TrueColor screens are supported");
    return x;
}

} // namespace

X11Screen::X11Screen(Connection& connection, DrawingMode mode)
    : impl_(std::make_unique<Impl>(RequireTrueColor(connection), mode))
{
}

X11Screen::~X11Screen() = default;

bool X11Screen::DrawsInOverlay() const
{
    return impl_->inOverlay;
}

bool X11Screen::PointerKnownOnlyOverWindows() const
{
    return impl_->drawing.overlay.pointerOverSquare;
}

bool X11Screen::PointerHeardOver(unsigned long child)
{
    return impl_->overlay && impl_->overlay->PointerHeardOver(Window(child));
}

Size X11Screen::ScreenSize()
{
    // Xlib's record, which the shell keeps current from the RandR events.
    Connection::State& x = impl_->x;
    return { DisplayWidth(x.display, x.screen), DisplayHeight(x.display, x.screen) };
}

std::unique_ptr<Bitmap> X11Screen::CreateBitmap(int side, std::span<const Rgb> pixels)
{
    if (pixels.size() != size_t(side) * size_t(side))
        throw std::invalid_argument("bitmap pixels do not match its side");
    Impl& s = *impl_;
    std::unique_ptr<XImage, ImageDeleter> image(XCreateImage(s.x.display, &s.visual, unsigned(s.depth),
        ZPixmap, 0, nullptr, unsigned(side), unsigned(side), 32, 0));
    if (!image)
        throw std::runtime_error("cannot make an image for the X screen");
    std::vector<char> data(size_t(image->bytes_per_line) * size_t(side));
    image->data = data.data();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            XPutPixel(image.get(), x, y, s.format.Pixel(pixels[size_t(y) * size_t(side) + size_t(x)]));
    auto bitmap = s.NewBitmap(side);
    XPutImage(s.x.display, bitmap->Handle(), s.copy.Get(), image.get(), 0, 0, 0, 0, unsigned(side), unsigned(side));
    Mask& ink = bitmap->Known().ink;
    for (size_t i = 0; i < pixels.size(); ++i)
        ink[i] = (pixels[i] & 0xFFFFFF) != 0xFFFFFF;
    return bitmap;
}

std::unique_ptr<Bitmap> X11Screen::CreateCompatibleBitmap(int side)
{
    return impl_->NewBitmap(side);
}

// What lies off the screen is not copied and the pixmap keeps its pixels there.
void X11Screen::CopyFromScreen(int32_t x, int32_t y, Bitmap& dst)
{
    const X11Bitmap& to = Cast(dst);
    if (!Reachable(x, y, to.Side()))
        return;
    Impl& s = *impl_;
    s.Read({ x, y }, to);
    s.NoteRead(to.Known(), { x, y });
}

void X11Screen::CopyToScreen(const Bitmap& src, int32_t x, int32_t y)
{
    const X11Bitmap& from = Cast(src);
    Impl& s = *impl_;
    Point at { x, y };
    if (!s.inOverlay) {
        if (Reachable(x, y, from.Side())) {
            unsigned side = unsigned(from.Side());
            XCopyArea(s.x.display, from.Handle(), s.x.root, s.copy.Get(), 0, 0, side, side, x, y);
        }
        s.NoteRootDrawing(from, at);
        return;
    }
    const Provenance& pixels = from.Known();
    if (pixels.Holds(at)) {
        // What lies beneath, put back: the overlay leaves. Anywhere else it
        // shows what the screen shows there already.
        if (s.OverlayShows() && s.overlay->At() == at)
            s.leaving = true;
        return;
    }
    // Pixels that are the background read there let the live desktop show.
    Mask opaque = pixels.readFrom == at ? pixels.changed : Full(from.Side());
    s.ShowInOverlay(from.Handle(), from.Side(), at, opaque, std::nullopt);
}

void X11Screen::AndInto(const Bitmap& src, Bitmap& dst)
{
    Impl& s = *impl_;
    const X11Bitmap& from = Cast(src);
    const X11Bitmap& to = Cast(dst);
    unsigned side = unsigned(to.Side());
    XCopyArea(s.x.display, from.Handle(), to.Handle(), s.bitwiseAnd.Get(), 0, 0, side, side, 0, 0);
    Provenance& pixels = to.Known();
    Add(pixels.changed, from.Known().ink);
    SetAll(pixels.ink, to.Side(), true);
    ++pixels.version;
}

void X11Screen::KeepOverlayShown(const CloseSignals& signals, Milliseconds limit)
{
    Impl& s = *impl_;
    s.clicked = false;
    if (s.overlay)
        s.overlay->TakeClicks();
    SteadyClock::time_point end = SteadyClock::now() + limit;
    for (;;) {
        // A click, or the compositor's going, may come with these.
        s.x.DrainEvents();
        if (!s.inOverlay || !s.OverlayShows() || s.clicked)
            return;
        s.x.Flush();
        auto left = std::chrono::ceil<Milliseconds>(end - SteadyClock::now());
        if (left <= Milliseconds::zero())
            return;
        pollfd fds[] = {
            { ConnectionNumber(s.x.display), POLLIN, 0 },
            { signals.Fd(), POLLIN, 0 },
        };
        if (poll(fds, 2, int(left.count())) > 0 && (fds[1].revents & POLLIN))
            return;
    }
}

} // namespace tarvick::platform::x11
