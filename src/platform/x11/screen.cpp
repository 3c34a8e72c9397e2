// Every sprite operation stays in the server: bitmaps are pixmaps, copies are
// CopyArea requests, and none of them waits for a reply.
#include "platform/x11/x11_internal.h"

#include <X11/Xutil.h>

#include <bit>
#include <limits>
#include <stdexcept>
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

} // namespace

X11Bitmap::X11Bitmap(Display* display, Window root, int depth, int side)
    : display_(display)
    , side_(side)
    , pixmap_(XCreatePixmap(display, root, unsigned(side), unsigned(side), unsigned(depth)))
{
}

X11Bitmap::~X11Bitmap()
{
    XFreePixmap(display_, pixmap_);
}

struct X11Screen::Impl {
    explicit Impl(Connection::State& x_)
        : x(x_)
        , visual(*DefaultVisual(x.display, x.screen))
        , depth(DefaultDepth(x.display, x.screen))
        , format(visual, depth)
    {
    }

    std::unique_ptr<X11Bitmap> NewBitmap(int side) const
    {
        return std::make_unique<X11Bitmap>(x.display, x.root, depth, side);
    }

    Connection::State& x;
    Visual& visual;
    int depth;
    PixelFormat format;
    OwnedGc copy { x.display, x.root, GcMask, GcValues(GXcopy) };
    OwnedGc bitwiseAnd { x.display, x.root, GcMask, GcValues(GXand) };
};

namespace {

Connection::State& RequireTrueColor(Connection& connection)
{
    Connection::State& x = connection.Get();
    if (DefaultVisual(x.display, x.screen)->c_class != TrueColor)
        throw std::runtime_error("the X screen is not TrueColor; only TrueColor screens are supported");
    return x;
}

} // namespace

X11Screen::X11Screen(Connection& connection)
    : impl_(std::make_unique<Impl>(RequireTrueColor(connection)))
{
}

X11Screen::~X11Screen() = default;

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
    unsigned side = unsigned(to.Side());
    XCopyArea(s.x.display, s.x.root, to.Handle(), s.copy.Get(), x, y, side, side, 0, 0);
}

void X11Screen::CopyToScreen(const Bitmap& src, int32_t x, int32_t y)
{
    const X11Bitmap& from = Cast(src);
    if (!Reachable(x, y, from.Side()))
        return;
    Impl& s = *impl_;
    unsigned side = unsigned(from.Side());
    XCopyArea(s.x.display, from.Handle(), s.x.root, s.copy.Get(), 0, 0, side, side, x, y);
}

void X11Screen::AndInto(const Bitmap& src, Bitmap& dst)
{
    Impl& s = *impl_;
    const X11Bitmap& from = Cast(src);
    unsigned side = unsigned(Cast(dst).Side());
    XCopyArea(s.x.display, from.Handle(), Cast(dst).Handle(), s.bitwiseAnd.Get(), 0, 0, side, side, 0, 0);
}

} // namespace tarvick::platform::x11
