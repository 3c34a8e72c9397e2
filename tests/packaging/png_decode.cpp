#include "png_decode.h"

#include <zlib.h>

#include <stdexcept>

namespace tarvick::png::test {
namespace {

uint32_t BigEndian(std::span<const uint8_t> bytes, size_t at)
{
    if (at + 4 > bytes.size())
        throw std::runtime_error("PNG cut short");
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

} // namespace

std::vector<Chunk> Chunks(std::span<const uint8_t> file)
{
    const Bytes signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin()))
        throw std::runtime_error("no PNG signature");
    std::vector<Chunk> chunks;
    size_t at = 8;
    while (at < file.size()) {
        uint32_t length = BigEndian(file, at);
        if (at + 12 + length > file.size())
            throw std::runtime_error("PNG chunk runs past the end");
        Chunk chunk;
        chunk.type.assign(file.begin() + std::ptrdiff_t(at + 4), file.begin() + std::ptrdiff_t(at + 8));
        chunk.data.assign(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(at + 8 + length));
        uint32_t crc = uint32_t(crc32(0, file.data() + at + 4, uInt(length + 4)));
        chunk.crcMatches = crc == BigEndian(file, at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

Bytes Inflate(std::span<const uint8_t> data, bool raw)
{
    z_stream stream {};
    if (inflateInit2(&stream, raw ? -15 : 15) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    Bytes out;
    int status = Z_OK;
    while (status == Z_OK) {
        uint8_t buffer[16384];
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    size_t left = stream.avail_in;
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("inflate failed: " + std::to_string(status));
    if (left != 0)
        throw std::runtime_error("bytes after the end of the stream");
    return out;
}

PixelRows DecodePng(std::span<const uint8_t> file)
{
    std::vector<Chunk> chunks = Chunks(file);
    if (chunks.empty() || chunks.front().type != "IHDR" || chunks.front().data.size() != 13)
        throw std::runtime_error("IHDR is not first");
    if (chunks.back().type != "IEND" || !chunks.back().data.empty())
        throw std::runtime_error("IEND is not last");
    const Bytes& header = chunks.front().data;
    PixelRows image;
    image.width = int(BigEndian(header, 0));
    image.height = int(BigEndian(header, 4));
    if (header[8] != 8 || (header[9] != 2 && header[9] != 6) || header[10] != 0 || header[11] != 0 || header[12] != 0)
        throw std::runtime_error("not 8-bit RGB(A) without interlacing");
    image.channels = header[9] == 6 ? Channels::Rgba : Channels::Rgb;
    Bytes compressed;
    for (const Chunk& chunk : chunks) {
        if (!chunk.crcMatches)
            throw std::runtime_error("bad CRC in " + chunk.type);
        if (chunk.type == "IDAT")
            compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
    }
    Bytes rows = Inflate(compressed);
    size_t stride = image.RowBytes() + 1;
    if (rows.size() != stride * size_t(image.height))
        throw std::runtime_error("image data of the wrong size");
    for (int y = 0; y < image.height; ++y) {
        if (rows[stride * size_t(y)] != 0)
            throw std::runtime_error("row filter other than 0");
        auto row = rows.begin() + std::ptrdiff_t(stride * size_t(y) + 1);
        image.bytes.insert(image.bytes.end(), row, row + std::ptrdiff_t(image.RowBytes()));
    }
    return image;
}

} // namespace tarvick::png::test
