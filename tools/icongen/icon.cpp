/*
 * Turns a frame of colours into square icon images and packs such images into one icon file.
 * DrawIcon gets a whole factor from ScaleFor, crops to DrawnBounds and copies each kept pixel as a
 * block into a transparent square. EncodeIco encodes the images first, by size either through
 * ToPixelRows and the PNG encoder or through EncodeBitmap, then writes a directory of sizes and
 * offsets ahead of their data. No state outlives a call.
 */
#include "icon.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarvick::icon {
namespace {

constexpr int Side = assets::ImageSide;
constexpr int PngFromSide = 256;
constexpr size_t IcoHeaderBytes = 6;
constexpr size_t IcoEntryBytes = 16;
constexpr uint32_t BitmapInfoBytes = 40;

bool Drawn(platform::Rgb colour) { return colour != assets::White; }

// Appends the low `bytes` bytes of value, lowest first, whatever the host's byte order. More than
// 4 would shift a 32-bit value out of range.
void PutLittleEndian(png::Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// BITMAPINFOHEADER, colours bottom row first as B, G, R, A, then the AND
// mask (1 where transparent), each mask row padded to 32 bits.
png::Bytes EncodeBitmap(const RgbaImage& image)
{
    // One bit a pixel, rounded up to whole 32-bit words: 16 pixels take 4 bytes, 48 take 8.
    size_t maskRowBytes = size_t((image.width + 31) / 32) * 4;
    size_t colourBytes = size_t(image.width) * size_t(image.height) * 4;
    size_t maskBytes = maskRowBytes * size_t(image.height);
    png::Bytes out;
    PutLittleEndian(out, BitmapInfoBytes, 4);
    PutLittleEndian(out, uint32_t(image.width), 4);
    // The height field counts both stacked parts, so a 16-pixel icon says 32.
    PutLittleEndian(out, uint32_t(image.height * 2), 4); // colours and mask
    PutLittleEndian(out, 1, 2); // planes
    PutLittleEndian(out, 32, 2); // bits a pixel
    PutLittleEndian(out, 0, 4); // BI_RGB
    // For 16 pixels this is 1024 + 64 = 1088.
    PutLittleEndian(out, uint32_t(colourBytes + maskBytes), 4);
    // These four zero fields bring the header to the 40 bytes it declares.
    for (int i = 0; i < 4; ++i)
        PutLittleEndian(out, 0, 4); // resolution, palette
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x)
            PutLittleEndian(out, image.At(x, y), 4); // 0xAARRGGBB is B, G, R, A in memory
    }
    for (int y = image.height - 1; y >= 0; --y) {
        png::Bytes row(maskRowBytes, 0);
        for (int x = 0; x < image.width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Only alpha 0
            // counts as transparent here.
            if ((image.At(x, y) >> 24) == 0)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

png::Bytes EncodeEntry(const RgbaImage& image)
{
    if (image.width != image.height || image.width < 1 || image.width > PngFromSide)
        throw std::invalid_argument("icon images are squares of 1 to 256 pixels");
    if (image.width >= PngFromSide)
        return png::EncodePng(ToPixelRows(image));
    return EncodeBitmap(image);
}

} // namespace

// The box starts inside out, so the first drawn pixel sets all four edges. Any drawn pixel makes
// right at least 1, hence right == 0 means a blank frame, returned as an empty box.
Bounds DrawnBounds(const assets::Pixels& frame)
{
    Bounds box { Side, Side, 0, 0 };
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            if (!Drawn(frame[size_t(y * Side + x)]))
                continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    if (box.right == 0)
        return {};
    return box;
}

// Rounds down on both axes and takes the tighter one: a 20 by 12 box in 48 pixels gives min(2, 4)
// = 2. The blank case must leave first, or the divisions would be by zero.
int ScaleFor(const assets::Pixels& frame, int size)
{
    Bounds box = DrawnBounds(frame);
    if (box.Width() == 0)
        return 0;
    return std::min(size / box.Width(), size / box.Height());
}

RgbaImage DrawIcon(const assets::Pixels& frame, int size)
{
    int scale = ScaleFor(frame, size);
    // Zero stands for a blank frame as well as one too large; past this check the divisions by
    // scale are sound.
    if (scale == 0)
        throw std::invalid_argument("the insect does not fit in " + std::to_string(size) + " pixels");
    Bounds box = DrawnBounds(frame);
    // A 20 by 12 box at scale 2 in 48 pixels covers 40 by 24, so left is 4 and top is 12.
    int left = (size - box.Width() * scale) / 2;
    int top = (size - box.Height() * scale) / 2;
    RgbaImage icon { size, size, std::vector<uint32_t>(size_t(size) * size_t(size), 0) };
    for (int y = 0; y < box.Height() * scale; ++y) {
        for (int x = 0; x < box.Width() * scale; ++x) {
            // Dividing by scale maps each scale by scale block back to one source pixel, offset by
            // the box's corner.
            platform::Rgb colour = frame[size_t((box.top + y / scale) * Side + box.left + x / scale)];
            // White pixels keep the initial 0, which EncodeBitmap's mask test relies on; the
            // others become fully opaque.
            if (Drawn(colour))
                icon.pixels[size_t(top + y) * size_t(size) + size_t(left + x)] = 0xFF000000u | colour;
        }
    }
    return icon;
}

// Shifts rather than copying memory, so the order holds on any host: 0xFF112233 becomes 11 22 33
// FF.
png::PixelRows ToPixelRows(const RgbaImage& image)
{
    png::PixelRows rows { image.width, image.height, png::Channels::Rgba, {} };
    rows.bytes.reserve(image.pixels.size() * 4);
    for (uint32_t pixel : image.pixels) {
        rows.bytes.push_back(uint8_t(pixel >> 16));
        rows.bytes.push_back(uint8_t(pixel >> 8));
        rows.bytes.push_back(uint8_t(pixel));
        rows.bytes.push_back(uint8_t(pixel >> 24));
    }
    return rows;
}

png::Bytes EncodeIco(std::span<const RgbaImage> images)
{
    if (images.empty() || images.size() > 0xFFFF)
        throw std::invalid_argument("an icon file holds 1 to 65535 images");
    // Encoded before anything is written, because the directory needs every entry's length to work
    // out the offsets.
    std::vector<png::Bytes> entries;
    for (const RgbaImage& image : images)
        entries.push_back(EncodeEntry(image));

    png::Bytes out;
    PutLittleEndian(out, 0, 2); // reserved
    PutLittleEndian(out, 1, 2); // an icon, not a cursor
    PutLittleEndian(out, uint32_t(images.size()), 2);
    // Offsets count from the start of the file, and the first image follows the whole directory:
    // with six images, 6 + 16 * 6 = 102.
    size_t offset = IcoHeaderBytes + IcoEntryBytes * images.size();
    for (size_t i = 0; i < images.size(); ++i) {
        int side = images[i].width;
        out.push_back(uint8_t(side >= 256 ? 0 : side)); // 0 stands for 256
        out.push_back(uint8_t(side >= 256 ? 0 : side));
        out.push_back(0); // no palette
        out.push_back(0); // reserved
        PutLittleEndian(out, 1, 2); // planes
        PutLittleEndian(out, 32, 2); // bits a pixel
        PutLittleEndian(out, uint32_t(entries[i].size()), 4);
        PutLittleEndian(out, uint32_t(offset), 4);
        offset += entries[i].size();
    }
    // Must keep the directory's order, since the offsets were summed in it.
    for (const png::Bytes& entry : entries)
        out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

} // namespace tarvick::icon
