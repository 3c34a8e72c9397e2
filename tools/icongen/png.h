// Writes PNG files: 8 bits a channel, RGB or RGBA, no interlacing.
#pragma once

#include "deflate.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace tarvick::png {

enum class Channels { Rgb = 3, Rgba = 4 };

// Rows top first, each `width` pixels of R, G, B (and A), nothing between.
struct PixelRows {
    int width = 0;
    int height = 0;
    Channels channels = Channels::Rgba;
    Bytes bytes;

    size_t RowBytes() const { return size_t(width) * size_t(channels); }
};

uint32_t Crc32(std::span<const uint8_t> data);

// Throws std::invalid_argument when the rows do not match their size.
Bytes EncodePng(const PixelRows& image);

// Writes `bytes` to `file` whole, or throws std::runtime_error with a line
// that names the file.
void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

} // namespace tarvick::png
