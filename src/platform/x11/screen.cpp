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
#include "platform/x11/screen_impl.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tarvick::platform::x11 {

static_assert(std::is_same_v<Pixmap, DrawableId>);

namespace {

const X11Bitmap& Cast(const Bitmap& bitmap) { return static_cast<const X11Bitmap&>(bitmap); }

} // namespace

X11Bitmap::X11Bitmap(Display* display, Window root, int depth, int side)
    : display_(display)
    , side_(side)
    , pixmap_(XCreatePixmap(display, root, unsigned(side), unsigned(side), unsigned(depth)))
    , known_(std::make_shared<Provenance>(Provenance::Unread(pixmap_, side)))
{
}

X11Bitmap::~X11Bitmap()
{
    XFreePixmap(display_, pixmap_);
}

X11Screen::Impl::Impl(Connection::State& x_, DrawingMode mode)
    : x(x_)
    , drawing(ChooseDrawing(x_, mode))
    , visual(*drawing.visual)
    , depth(drawing.depth)
    , format(visual, depth)
{
    monitor = PrimaryMonitor(x.display, x.root, x.screen);
    if (drawing.followCompositor) {
        compositor.emplace(x.display, x.root, x.screen);
        inOverlay = compositor->Present();
    }
    if (whiteBackground) {
        XGCValues values {};
        values.foreground = format.Pixel(0xFFFFFF);
        whiteFill.emplace(x.display, gcDrawable.Get(), GXcopy, GCForeground, values);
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
    ledger.Track(bitmap->Watch());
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
    ledger.NoteRead(spare->Known(), at);
    std::swap(beneath, spare);
    window.Show(content, at, opaque);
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

// Kept current from the RandR events: no request a tick.
Size X11Screen::ScreenSize()
{
    return impl_->monitor.size;
}

Point X11Screen::Origin() const
{
    return impl_->monitor.origin;
}

namespace {

// A corner in the program's coordinates, in the root's; one that lies
// beyond what 32 bits hold lies off every screen.
Point InRoot(const Monitor& monitor, int32_t x, int32_t y)
{
    auto shift = [](int32_t value, int32_t by) {
        int64_t moved = int64_t { value } + by;
        return int32_t(std::clamp<int64_t>(moved, std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max()));
    };
    return { shift(x, monitor.origin.x), shift(y, monitor.origin.y) };
}

} // namespace

std::unique_ptr<Bitmap> X11Screen::CreateBitmap(int side, std::span<const Rgb> pixels)
{
    if (pixels.size() != size_t(side) * size_t(side))
        throw std::invalid_argument("bitmap pixels do not match its side");
    Impl& s = *impl_;
    auto bitmap = s.NewBitmap(side);
    PutPixels(s.x.display, s.visual, s.depth, s.format, s.copy.Get(), bitmap->Handle(), side, pixels);
    bitmap->Known().Painted(pixels);
    return bitmap;
}

std::unique_ptr<Bitmap> X11Screen::CreateCompatibleBitmap(int side)
{
    return impl_->NewBitmap(side);
}

// What lies off the screen is not copied and the pixmap keeps its pixels there.
void X11Screen::CopyFromScreen(int32_t atX, int32_t atY, Bitmap& dst)
{
    auto [x, y] = InRoot(impl_->monitor, atX, atY);
    const X11Bitmap& to = Cast(dst);
    if (!Reachable(x, y, to.Side()))
        return;
    Impl& s = *impl_;
    s.Read({ x, y }, to);
    s.ledger.NoteRead(to.Known(), { x, y });
}

void X11Screen::CopyToScreen(const Bitmap& src, int32_t atX, int32_t atY)
{
    auto [x, y] = InRoot(impl_->monitor, atX, atY);
    const X11Bitmap& from = Cast(src);
    Impl& s = *impl_;
    Point at { x, y };
    if (!s.inOverlay) {
        if (Reachable(x, y, from.Side())) {
            unsigned side = unsigned(from.Side());
            XCopyArea(s.x.display, from.Handle(), s.x.root, s.copy.Get(), 0, 0, side, side, x, y);
        }
        // Only remembered: nothing goes to the server for it.
        s.ledger.NoteRootDrawing(from.Record(), at);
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
    s.ShowInOverlay(from.Handle(), from.Side(), at, pixels.OpaqueAt(at), std::nullopt);
}

void X11Screen::AndInto(const Bitmap& src, Bitmap& dst)
{
    Impl& s = *impl_;
    const X11Bitmap& from = Cast(src);
    const X11Bitmap& to = Cast(dst);
    unsigned side = unsigned(to.Side());
    XCopyArea(s.x.display, from.Handle(), to.Handle(), s.bitwiseAnd.Get(), 0, 0, side, side, 0, 0);
    to.Known().AndedWith(from.Known());
}

} // namespace tarvick::platform::x11
