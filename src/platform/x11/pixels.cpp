/*
 * Turns 0xRRGGBB colours into server pixels and owns the GCs and pixmaps used in copying them. A
 * PixelFormat takes the masks from the visual once; PutPixels then asks it for each pixel, builds
 * the block in client memory and sends it in one XPutImage. The owners free their resources
 * through the display they were given, so they must go before it is closed.
 */
#include "platform/x11/pixels.h"

#include <X11/Xutil.h>

#include <bit>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarvick::platform::x11 {

namespace {

struct ImageDeleter {
    void operator()(XImage* image) const
    {
        // XDestroyImage frees the data too, which would be a second free of the vector's memory.
        image->data = nullptr; // owned by a vector
        XDestroyImage(image);
    }
};

unsigned long Channel(Rgb value, unsigned long mask)
{
    // Without this, countr_zero would give the full width, too far to shift.
    if (mask == 0)
        return 0;
    // Rounded to the nearest step of the mask's width: 0x80 under mask 0xF800 gives top 31, (128 *
    // 31 + 127) / 255 = 16, and 0x8000 once shifted.
    unsigned long top = (1ul << std::popcount(mask)) - 1;
    unsigned long scaled = ((value & 0xFF) * top + 127) / 255;
    return scaled << std::countr_zero(mask);
}

} // namespace

OwnedGc::OwnedGc(Display* display, Drawable drawable, int function, unsigned long extraMask, XGCValues extra)
    : display_(display)
{
    XGCValues values = extra;
    values.function = function;
    values.subwindow_mode = IncludeInferiors;
    values.graphics_exposures = False;
    gc_ = XCreateGC(display, drawable, GCFunction | GCSubwindowMode | GCGraphicsExposures | extraMask, &values);
}

OwnedGc::~OwnedGc()
{
    XFreeGC(display_, gc_);
}

DepthPixmap::DepthPixmap(Display* display, Window root, int depth)
    : display_(display)
    , pixmap_(XCreatePixmap(display, root, 1, 1, unsigned(depth)))
{
}

DepthPixmap::~DepthPixmap()
{
    XFreePixmap(display_, pixmap_);
}

PixelFormat::PixelFormat(const Visual& visual, int depth)
    : red_(visual.red_mask)
    , green_(visual.green_mask)
    , blue_(visual.blue_mask)
{
    // Shifting by the type's whole width is undefined, hence the separate case.
    unsigned long planes = depth >= std::numeric_limits<unsigned long>::digits ? ~0ul : (1ul << depth) - 1;
    // Bits that are no colour (alpha, say) are all ones in every image, so
    // that the AND leaves them as the screen had them.
    spare_ = planes & ~(red_ | green_ | blue_);
}

unsigned long PixelFormat::Pixel(Rgb rgb) const
{
    return Channel(rgb >> 16, red_) | Channel(rgb >> 8, green_) | Channel(rgb, blue_) | spare_;
}

void PutPixels(Display* display, Visual& visual, int depth, const PixelFormat& format, GC copy, Pixmap dst,
    int side, std::span<const Rgb> pixels)
{
    std::unique_ptr<XImage, ImageDeleter> image(
        XCreateImage(display, &visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(side), unsigned(side), 32, 0));
    if (!image)
        throw std::runtime_error("cannot make an image for the X screen");
    // Sized only now, since Xlib works out the padded row length when it makes the image.
    std::vector<char> data(size_t(image->bytes_per_line) * size_t(side));
    image->data = data.data();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            XPutPixel(image.get(), x, y, format.Pixel(pixels[size_t(y) * size_t(side) + size_t(x)]));
    XPutImage(display, dst, copy, image.get(), 0, 0, 0, 0, unsigned(side), unsigned(side));
}

} // namespace tarvick::platform::x11
