// Pictures as files: PNG (libpng) and binary PPM, both ways.
#pragma once

#include "harness/screen_analysis.h"

#include <filesystem>

namespace tarvick::e2e {

// Each throws std::runtime_error when the file cannot be read or written.
RgbImage ReadPng(const std::filesystem::path& file);
void WritePng(const RgbImage& image, const std::filesystem::path& file);
RgbImage ReadPpm(const std::filesystem::path& file);
void WritePpm(const RgbImage& image, const std::filesystem::path& file);

} // namespace tarvick::e2e
