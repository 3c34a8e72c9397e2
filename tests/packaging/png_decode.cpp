/*
 * Decodes a PNG through libpng's simplified read calls: the first takes size and format from the
 * file, the second fills a buffer sized from them. The file variant loads all the bytes and hands
 * them to the memory one.
 */
#include "png_decode.h"

#include <png.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvick::png::test {

PixelRows DecodePng(std::span<const uint8_t> file)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size()))
        throw std::runtime_error(std::string("libpng: ") + png.message);
    // Frees libpng's state on each way out, the throws below included.
    std::unique_ptr<png_image, decltype(&png_image_free)> release(&png, png_image_free);
    // The format is left as libpng set it, so nothing is converted: grey, palette and 16-bit files
    // end here.
    if (png.format != PNG_FORMAT_RGB && png.format != PNG_FORMAT_RGBA)
        throw std::runtime_error("not an 8-bit RGB or RGBA PNG: format " + std::to_string(png.format));
    PixelRows image { int(png.width), int(png.height), png.format == PNG_FORMAT_RGBA ? Channels::Rgba : Channels::Rgb, {} };
    image.bytes.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.bytes.data(), 0, nullptr))
        throw std::runtime_error(std::string("libpng: ") + png.message);
    return image;
}

PixelRows DecodePngFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    return DecodePng(bytes);
}

} // namespace tarvick::png::test
