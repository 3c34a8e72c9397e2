/*
 * Reads and writes images as PNG and binary PPM, in memory one 0xRRGGBB value per pixel with the
 * top byte clear. The alpha that PNG carries is dropped on reading and made opaque on writing, so
 * pixels can be compared as plain integers. Failures are thrown with the file's name.
 */
#include "harness/picture_file.h"

#include <png.h>

#include <fstream>
#include <stdexcept>

namespace tarvick::e2e {

namespace fs = std::filesystem;

RgbImage ReadPng(const fs::path& file)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        throw std::runtime_error("cannot read " + file.string() + ": " + image.message);
    image.format = PNG_FORMAT_BGRA; // as a little-endian 0xAARRGGBB
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    // A row stride of 0 means tightly packed rows, which is how the vector is sized. libpng frees
    // its own state here, whether or not the read succeeds.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + file.string() + ": " + image.message);
    // Clears alpha without blending: a transparent pixel keeps the colour stored in the file.
    for (uint32_t& pixel : pixels)
        pixel &= 0xFFFFFF;
    return { int(image.width), int(image.height), std::move(pixels) };
}

void WritePng(const RgbImage& image, const fs::path& file)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels = image.pixels;
    // With the top byte left at 0, the file would hold a fully transparent picture.
    for (uint32_t& pixel : pixels)
        pixel |= 0xFF000000;
    if (!png_image_write_to_file(&png, file.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + file.string() + ": " + png.message);
}

RgbImage ReadPpm(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow a first pixel whose value happens to be that of a space or newline.
    in.get();
    if (magic != "P6" || max != 255 || width <= 0 || height <= 0)
        throw std::runtime_error("not a PPM: " + file.string());
    // Widened before multiplying, so that the product is not computed in int.
    std::vector<unsigned char> bytes(size_t(width) * height * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!in)
        throw std::runtime_error("short PPM: " + file.string());
    RgbImage shot { width, height, std::vector<uint32_t>(size_t(width) * height) };
    // Red comes first in the file and ends up highest: the bytes 18, 52, 86 become 0x123456.
    for (size_t i = 0; i < shot.pixels.size(); ++i)
        shot.pixels[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    return shot;
}

void WritePpm(const RgbImage& image, const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    for (uint32_t pixel : image.pixels) {
        char rgb[3] = { char(pixel >> 16), char(pixel >> 8), char(pixel) };
        out.write(rgb, 3);
    }
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace tarvick::e2e
