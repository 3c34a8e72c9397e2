/*
 * Builds a PNG file in memory and writes byte buffers to disk. EncodePng checks the pixel buffer
 * against its dimensions, then emits the signature and three chunks: the header, the filtered rows
 * compressed by ZlibCompress, and an empty end marker. PutChunk frames each one and seals it with
 * Crc32, which reads a table computed at compile time.
 */
#include "png.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvick::png {
namespace {

// Entry n is the CRC register after byte n has been shifted through bit by bit, low bit first. For
// n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> CrcTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> Crc = CrcTable();

void PutBigEndian(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// Length, type, data, and the CRC of type and data.
void PutChunk(Bytes& out, const char (&type)[5], std::span<const uint8_t> data)
{
    PutBigEndian(out, uint32_t(data.size()));
    // Marks where the CRC's range begins, leaving out the length field just written.
    size_t typeAt = out.size();
    // Takes four characters, dropping the literal's terminating zero.
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC is computed before the append starts, so growth of `out` can't invalidate the span
    // being read.
    PutBigEndian(out, Crc32(std::span<const uint8_t>(out).subspan(typeAt)));
}

void CheckSize(const PixelRows& image)
{
    // PNG allows up to 2^31 - 1 a side; far less is ever needed here.
    constexpr int MaxSide = 1 << 16;
    if (image.width <= 0 || image.height <= 0 || image.width > MaxSide || image.height > MaxSide)
        throw std::invalid_argument("PNG size out of range");
    // FilteredRows walks the buffer by RowBytes without further checks, so the length must match
    // exactly.
    if (image.bytes.size() != image.RowBytes() * size_t(image.height))
        throw std::invalid_argument("PNG pixels do not match its size");
}

Bytes Header(const PixelRows& image)
{
    Bytes header;
    PutBigEndian(header, uint32_t(image.width));
    PutBigEndian(header, uint32_t(image.height));
    header.push_back(8); // bits a channel
    header.push_back(image.channels == Channels::Rgba ? 6 : 2); // colour type
    header.push_back(0); // deflate
    header.push_back(0); // adaptive filtering
    header.push_back(0); // not interlaced
    return header;
}

// Each row behind filter type 0: a repeated row then matches the one above
// it, which is what the compressor looks for.
Bytes FilteredRows(const PixelRows& image)
{
    Bytes rows;
    // One extra byte a row for the filter type: 16 by 16 RGBA needs 65 * 16 = 1040.
    rows.reserve((image.RowBytes() + 1) * size_t(image.height));
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(0);
        auto row = image.bytes.begin() + std::ptrdiff_t(image.RowBytes() * size_t(y));
        rows.insert(rows.end(), row, row + std::ptrdiff_t(image.RowBytes()));
    }
    return rows;
}

} // namespace

// Starting from all ones makes leading zero bytes affect the result. Empty input returns 0.
uint32_t Crc32(std::span<const uint8_t> data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t byte : data)
        c = Crc[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

Bytes EncodePng(const PixelRows& image)
{
    CheckSize(image);
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    PutChunk(out, "IHDR", Header(image));
    PutChunk(out, "IDAT", ZlibCompress(FilteredRows(image)));
    PutChunk(out, "IEND", {});
    return out;
}

void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes buffered data, so a late write failure shows up in the check below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

} // namespace tarvick::png
