/*
 * Compresses bytes into a zlib stream. ZlibCompress puts a two-byte header before the output of
 * Deflate and a checksum after it. Deflate encodes the whole input with DeflateFixed and falls
 * back to DeflateStored when that is smaller. In DeflateFixed, MatchFinder looks for earlier
 * repeats, PutMatch and PutLiteralOrLength turn them and the remaining bytes into codes, and
 * BitWriter packs the bits. Each position must be searched first and inserted afterwards, in
 * increasing order.
 */
#include "deflate.h"

#include <algorithm>
#include <array>

namespace tarvick::png {
namespace {

constexpr int MinMatch = 3;
constexpr int MaxMatch = 258;
constexpr int WindowSize = 32768;
constexpr int HashBits = 15;
// Candidates tried per position: plenty for rows that repeat.
constexpr int MaxChain = 48;
constexpr size_t MaxStoredBlock = 65535;

constexpr std::array<uint16_t, 29> LengthBase {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
constexpr std::array<uint8_t, 29> LengthExtra {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr std::array<uint16_t, 30> DistanceBase {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
constexpr std::array<uint8_t, 30> DistanceExtra {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };

// Deflate packs bits from the least significant end of each byte.
class BitWriter {
public:
    // Fewer than 8 bits are left over between calls, so up to 32 more fit in the 64-bit buffer.
    // Bits of value at or above count must be zero, or they would be ORed into what the next call
    // writes.
    void Put(uint32_t value, int count)
    {
        buffer_ |= uint64_t(value) << filled_;
        filled_ += count;
        while (filled_ >= 8) {
            out_.push_back(uint8_t(buffer_));
            buffer_ >>= 8;
            filled_ -= 8;
        }
    }

    // Huffman codes go most significant bit first.
    void PutCode(uint32_t code, int length)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < length; ++i)
            reversed |= ((code >> i) & 1u) << (length - 1 - i);
        Put(reversed, length);
    }

    void AlignToByte()
    {
        if (filled_ > 0)
            Put(0, 8 - filled_);
    }

    void PutByte(uint8_t byte) { Put(byte, 8); }

    Bytes Finish()
    {
        AlignToByte();
        return std::move(out_);
    }

private:
    Bytes out_;
    uint64_t buffer_ = 0;
    int filled_ = 0;
};

// The fixed literal/length code of RFC 1951, 3.2.6.
void PutLiteralOrLength(BitWriter& bits, int symbol)
{
    // Symbol 65 becomes 0x71 in 8 bits, 255 becomes 0x1FF in 9, and 256 is seven zero bits.
    if (symbol < 144)
        bits.PutCode(0x30 + symbol, 8);
    else if (symbol < 256)
        bits.PutCode(0x190 + symbol - 144, 9);
    else if (symbol < 280)
        bits.PutCode(symbol - 256, 7);
    else
        bits.PutCode(0xC0 + symbol - 280, 8);
}

template <size_t N>
int CodeFor(const std::array<uint16_t, N>& base, int value)
{
    int code = 0;
    while (code + 1 < int(N) && base[code + 1] <= value)
        ++code;
    return code;
}

// Each code stands for a range's lowest value, and the extra bits give the offset in it. Length 20
// falls under base 19 at index 12, so it is symbol 269 plus 1 in two bits; distance 100 falls
// under base 97 at index 13, so it is code 13 plus 3 in five bits.
void PutMatch(BitWriter& bits, int length, int distance)
{
    int lengthCode = CodeFor(LengthBase, length);
    PutLiteralOrLength(bits, 257 + lengthCode);
    bits.Put(uint32_t(length - LengthBase[lengthCode]), LengthExtra[lengthCode]);
    int distanceCode = CodeFor(DistanceBase, distance);
    bits.PutCode(uint32_t(distanceCode), 5);
    bits.Put(uint32_t(distance - DistanceBase[distanceCode]), DistanceExtra[distanceCode]);
}

// Needs three readable bytes at `at`, which both callers check. The shift keeps the top 15 bits,
// so the result is a valid index into head_.
uint32_t HashAt(std::span<const uint8_t> data, size_t at)
{
    uint32_t key = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16;
    return (key * 2654435761u) >> (32 - HashBits);
}

// Recent positions with the same three bytes, newest first.
class MatchFinder {
public:
    explicit MatchFinder(std::span<const uint8_t> data)
        : data_(data)
        , previous_(data.size(), -1)
    {
    }

    void Insert(size_t at)
    {
        if (at + MinMatch > data_.size())
            return;
        uint32_t hash = HashAt(data_, at);
        // Links to the previous position with the same hash; -1 ends the chain. Different bytes
        // can share a hash, so Longest compares from the first byte.
        previous_[at] = head_[hash];
        head_[hash] = int32_t(at);
    }

    // Longest earlier match at `at` within the window: {length, distance}.
    std::pair<int, int> Longest(size_t at) const
    {
        if (at + MinMatch > data_.size())
            return { 0, 0 };
        int limit = int(std::min<size_t>(MaxMatch, data_.size() - at));
        int bestLength = 0;
        int bestDistance = 0;
        int32_t candidate = head_[HashAt(data_, at)];
        for (int tries = 0; candidate >= 0 && tries < MaxChain; ++tries) {
            int distance = int(at - size_t(candidate));
            if (distance > WindowSize)
                break;
            int length = 0;
            // The match may run past `at` into bytes it produces itself: in five equal bytes,
            // position 1 matches position 0 at distance 1 for length 4. limit keeps the reads
            // inside the data.
            while (length < limit && data_[size_t(candidate) + length] == data_[at + length])
                ++length;
            if (length > bestLength) {
                bestLength = length;
                bestDistance = distance;
                if (length == limit)
                    break;
            }
            candidate = previous_[size_t(candidate)];
        }
        if (bestLength < MinMatch)
            return { 0, 0 };
        return { bestLength, bestDistance };
    }

private:
    std::span<const uint8_t> data_;
    std::vector<int32_t> head_ = std::vector<int32_t>(size_t(1) << HashBits, -1);
    std::vector<int32_t> previous_;
};

Bytes DeflateFixed(std::span<const uint8_t> data)
{
    BitWriter bits;
    bits.Put(1, 1); // final block
    bits.Put(1, 2); // fixed Huffman codes
    MatchFinder finder(data);
    size_t at = 0;
    while (at < data.size()) {
        auto [length, distance] = finder.Longest(at);
        if (length == 0) {
            PutLiteralOrLength(bits, data[at]);
            finder.Insert(at);
            ++at;
            continue;
        }
        PutMatch(bits, length, distance);
        // Bytes inside the match are inserted too, so later matches can start at them.
        for (size_t end = at + size_t(length); at < end; ++at)
            finder.Insert(at);
    }
    PutLiteralOrLength(bits, 256); // end of block
    return bits.Finish();
}

void PutBigEndian(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

} // namespace

uint32_t Adler32(std::span<const uint8_t> data)
{
    constexpr uint32_t Modulus = 65521;
    // 5552 bytes is the most that cannot overflow 32 bits before the modulo.
    constexpr size_t Run = 5552;
    uint32_t a = 1;
    uint32_t b = 0;
    for (size_t start = 0; start < data.size(); start += Run) {
        size_t end = std::min(data.size(), start + Run);
        for (size_t i = start; i < end; ++i) {
            a += data[i];
            b += a;
        }
        a %= Modulus;
        b %= Modulus;
    }
    // A single byte 97 gives a = b = 98, hence 0x00620062; empty input gives 1.
    return b << 16 | a;
}

Bytes DeflateStored(std::span<const uint8_t> data)
{
    Bytes out;
    size_t at = 0;
    // The body runs at least once, so empty input still yields a final block, of length 0. 70000
    // bytes give blocks of 65535 and 4465; the second stores its length as 71 11 and the
    // complement as 8E EE.
    do {
        size_t length = std::min(MaxStoredBlock, data.size() - at);
        bool last = at + length == data.size();
        out.push_back(last ? 1 : 0); // BFINAL, BTYPE 00, then byte-aligned
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
        at += length;
    } while (at < data.size());
    return out;
}

Bytes Deflate(std::span<const uint8_t> data)
{
    Bytes fixed = DeflateFixed(data);
    // Noise grows under the fixed codes; stored blocks cap that at 5 bytes
    // per 64 KiB.
    size_t storedSize = data.size() + 5 * std::max<size_t>(1, (data.size() + MaxStoredBlock - 1) / MaxStoredBlock);
    // Equal sizes go to the fixed form. Empty input takes it too, with 2 bytes against 5.
    if (fixed.size() <= storedSize)
        return fixed;
    return DeflateStored(data);
}

Bytes ZlibCompress(std::span<const uint8_t> data)
{
    // Deflate with a 32 KiB window, no dictionary; 0x7801 is a multiple of 31.
    Bytes out { 0x78, 0x01 };
    Bytes body = Deflate(data);
    out.insert(out.end(), body.begin(), body.end());
    // The checksum covers the input, not the compressed body, and goes most significant byte
    // first, unlike the stored block lengths. Empty input gives 78 01 03 00 00 00 00 01 in all.
    PutBigEndian(out, Adler32(data));
    return out;
}

} // namespace tarvick::png
