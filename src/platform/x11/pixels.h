// The plumbing under the screen's copies: GCs, colours as pixel values, and
// pixels put into a pixmap.
#pragma once

#include "platform/platform.h"

#include <X11/Xlib.h>

#include <span>

namespace tarvick::platform::x11 {

// A GC that draws over the windows on the root, not under them, and asks
// for no GraphicsExpose: copies from an obscured area need no repair.
class OwnedGc {
public:
    // `function`: GXcopy, GXand; `extraMask` and `extra`, more of the GC.
    OwnedGc(Display* display, Drawable drawable, int function, unsigned long extraMask = 0, XGCValues extra = {});
    ~OwnedGc();
    OwnedGc(const OwnedGc&) = delete;
    OwnedGc& operator=(const OwnedGc&) = delete;

    GC Get() const { return gc_; }

private:
    Display* display_;
    GC gc_;
};

// A drawable of the given depth to make GCs for.
class DepthPixmap {
public:
    DepthPixmap(Display* display, Window root, int depth);
    ~DepthPixmap();
    DepthPixmap(const DepthPixmap&) = delete;
    DepthPixmap& operator=(const DepthPixmap&) = delete;
    Pixmap Get() const { return pixmap_; }

private:
    Display* display_;
    Pixmap pixmap_;
};

// 0xRRGGBB to the pixel value of a TrueColor visual.
class PixelFormat {
public:
    PixelFormat(const Visual& visual, int depth);

    unsigned long Pixel(Rgb rgb) const;

private:
    unsigned long red_;
    unsigned long green_;
    unsigned long blue_;
    unsigned long spare_ = 0;
};

// `pixels` (side × side, top row first) into `dst`, of the visual's depth.
// Throws std::runtime_error when Xlib makes no image.
void PutPixels(Display* display, Visual& visual, int depth, const PixelFormat& format, GC copy, Pixmap dst,
    int side, std::span<const Rgb> pixels);

} // namespace tarvick::platform::x11
