// Reads PNG files back through libpng's own reader, whatever filters and
// chunks the writer chose.
#pragma once

#include "png_file.h"

#include <filesystem>

namespace tarvick::png::test {

// The image of an 8-bit RGB or RGBA PNG, in the file's own channels; throws
// std::runtime_error on anything else.
PixelRows DecodePng(std::span<const uint8_t> file);
PixelRows DecodePngFile(const std::filesystem::path& file);

} // namespace tarvick::png::test
