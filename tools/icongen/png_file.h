// Writes PNG files through libpng: 8 bits a channel, RGB or RGBA, no
// interlacing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace tarvick::png {

using Bytes = std::vector<uint8_t>;

enum class Channels { Rgb = 3, Rgba = 4 };

// Rows top first, each `width` pixels of R, G, B (and A), nothing between.
struct PixelRows {
    int width = 0;
    int height = 0;
    Channels channels = Channels::Rgba;
    Bytes bytes;

    size_t RowBytes() const { return size_t(width) * size_t(channels); }
};

// Throws std::invalid_argument when the rows do not match their size, and
// std::runtime_error when libpng fails.
Bytes EncodePng(const PixelRows& image);

// Writes `bytes` to `file` whole, or throws std::runtime_error with a line
// that names the file.
void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

} // namespace tarvick::png
