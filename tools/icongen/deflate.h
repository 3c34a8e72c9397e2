// A small zlib (RFC 1950) compressor: greedy LZ77 with fixed Huffman codes,
// or stored blocks when that comes out smaller. Enough for icons and
// screenshots, which are mostly long runs and repeated rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarvick::png {

using Bytes = std::vector<uint8_t>;

uint32_t Adler32(std::span<const uint8_t> data);

// Raw deflate (RFC 1951) data, one or more blocks, the last one final.
Bytes Deflate(std::span<const uint8_t> data);
Bytes DeflateStored(std::span<const uint8_t> data);

// The zlib stream: header, deflate data, Adler-32 of `data`.
Bytes ZlibCompress(std::span<const uint8_t> data);

} // namespace tarvick::png
