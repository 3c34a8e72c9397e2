// The program's icon: the insect's own frame, blown up by whole pixels so it
// stays as crisp as it is on the screen, with its white made transparent
// (the white that leaves the screen showing through when the sprite is
// drawn).
#pragma once

#include "assets/images.h"
#include "png_file.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvick::icon {

// 0xAARRGGBB, top row first.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Half-open box of the frame's non-white pixels.
struct Bounds {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

Bounds DrawnBounds(const assets::Pixels& frame);

// Largest whole factor at which the drawn part fits in `size`; 0 if none.
int ScaleFor(const assets::Pixels& frame, int size);

// A `size` square holding the drawn part of `frame`, scaled by ScaleFor and
// centred (any odd pixel to the right and below). Throws
// std::invalid_argument if it does not fit even at 1:1.
RgbaImage DrawIcon(const assets::Pixels& frame, int size);

png::PixelRows ToPixelRows(const RgbaImage& image);

// A Windows icon file holding `images` (squares of 1 to 256 px): 256 px
// ones as PNG, smaller ones as 32-bit bitmaps with their AND mask, which
// every Windows version reads.
png::Bytes EncodeIco(std::span<const RgbaImage> images);

} // namespace tarvick::icon
