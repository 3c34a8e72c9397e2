// Reads back what the PNG writer writes, with zlib as the independent judge.
#pragma once

#include "png.h"

#include <string>
#include <vector>

namespace tarvick::png::test {

struct Chunk {
    std::string type;
    Bytes data;
    bool crcMatches = false;
};

// Throws std::runtime_error unless `file` is a PNG signature and chunks.
std::vector<Chunk> Chunks(std::span<const uint8_t> file);

// zlib's inflate of a zlib stream (or, with `raw`, of bare deflate data);
// throws on any error or trailing garbage.
Bytes Inflate(std::span<const uint8_t> data, bool raw = false);

// The image of an 8-bit RGB or RGBA PNG without interlacing whose rows all
// use filter 0, as the writer makes them; throws on anything else.
PixelRows DecodePng(std::span<const uint8_t> file);

} // namespace tarvick::png::test
