// For the harness's own X code: pixels put into a pixmap of the server's.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace tarvick::e2e {

// A pixmap of `depth` holding `pixels` (0xAARRGGBB, `width` a row), drawn
// through `visual`; the caller frees it.
Pixmap PixmapOfPixels(Display* display, Window root, Visual* visual, int depth, std::vector<uint32_t> pixels,
    int width, int height);

} // namespace tarvick::e2e
