// For the harness's own X code alone: it brings in Xlib.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace tarvick::e2e {

// A connection held as void* (x_connection.h), as Xlib takes it.
inline Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// A pixmap of `depth` holding `pixels` (0xAARRGGBB, `width` a row), drawn
// through `visual`; the caller frees it.
Pixmap PixmapOfPixels(Display* display, Window root, Visual* visual, int depth, std::vector<uint32_t> pixels,
    int width, int height);

} // namespace tarvick::e2e
