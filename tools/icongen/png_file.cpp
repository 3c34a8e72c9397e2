/*
 * Encodes pixel rows to PNG in memory through libpng and writes byte buffers to disk. EncodePng
 * validates the dimensions, then calls the library twice, once to learn the size and once to fill
 * the buffer. Failures surface as exceptions, with libpng's own message where it has one.
 */
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvick::png {
namespace {

void CheckSize(const PixelRows& image)
{
    // PNG allows up to 2^31 - 1 a side; far less is ever needed here.
    constexpr int MaxSide = 1 << 16;
    if (image.width <= 0 || image.height <= 0 || image.width > MaxSide || image.height > MaxSide)
        throw std::invalid_argument("PNG size out of range");
    if (image.bytes.size() != image.RowBytes() * size_t(image.height))
        throw std::invalid_argument("PNG pixels do not match its size");
}

} // namespace

Bytes EncodePng(const PixelRows& image)
{
    // Must come first: libpng gets a bare pointer and reads as many rows as the height says, with
    // no buffer length to check against.
    CheckSize(image);
    // libpng's simplified API: no longjmp to mind, errors come back as a
    // flag and a message.
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = image.channels == Channels::Rgba ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // Positive, meaning rows run top first; the size limit keeps it at most 65536 * 4 = 262144.
    const png_int_32 stride = png_int_32(image.RowBytes());
    // With a null buffer libpng stores nothing and only reports the bytes needed in `size`.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.bytes.data(), stride, nullptr))
        throw std::runtime_error(std::string("libpng: ") + png.message);
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.bytes.data(), stride, nullptr))
        throw std::runtime_error(std::string("libpng: ") + png.message);
    // The second call sets `size` to the bytes really written, so the result is trimmed to that.
    out.resize(size);
    return out;
}

void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closed explicitly so that errors from the final flush are seen before returning.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

} // namespace tarvick::png
