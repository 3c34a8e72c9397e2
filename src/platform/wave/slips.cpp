/*
 * Walks the chunks of a RIFF/WAVE file and, where it meets a slip it can mend, lays out a new file
 * of just the format and data chunks. MendSlips notes where the first of each lies, and only after
 * the walk does Append copy them, format first. nullopt means nothing was mended, which covers
 * both a file without slips and bytes that are no RIFF/WAVE at all. What cannot be mended goes to
 * Fail.
 */
#include "platform/wave/slips.h"

#include "platform/wave/wave.h"

#include <algorithm>
#include <cstring>

namespace tarvick::platform::wave {

namespace {

constexpr size_t Header = 12; // "RIFF", its size, "WAVE"

uint32_t Le32At(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
        | uint32_t(bytes[at + 3]) << 24;
}

void PutLe32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

bool IsChunkId(std::span<const uint8_t> bytes, size_t at)
{
    // Too near the end for four bytes counts as no id, so callers may ask about any position.
    return at + 4 <= bytes.size()
        && std::all_of(bytes.begin() + long(at), bytes.begin() + long(at + 4), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

bool Is(std::span<const uint8_t> bytes, size_t at, const char* id)
{
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id, 4) == 0;
}

// Chunks wave files are seen to hold.
bool IsKnownChunk(std::span<const uint8_t> bytes, size_t at)
{
    for (const char* id : { "fmt ", "data", "fact", "LIST", "JUNK", "PAD ", "bext", "cue ", "smpl", "inst", "acid",
             "cart", "iXML", "PEAK", "DISP", "id3 ", "ID3 " })
        if (Is(bytes, at, id))
            return true;
    return false;
}

// "the LIST chunk", or "a chunk" when its id is junk.
std::string ChunkName(std::span<const uint8_t> bytes, size_t at)
{
    if (Is(bytes, at, "fmt "))
        return "the format chunk";
    if (!IsChunkId(bytes, at))
        return "a chunk";
    std::string name(reinterpret_cast<const char*>(bytes.data() + at), 4);
    return "the " + name.substr(0, name.find_last_not_of(' ') + 1) + " chunk";
}

// A place in the input: body is the offset just past the chunk's 8-byte header, and length leaves
// out the pad byte.
struct Chunk {
    size_t body = 0;
    size_t length = 0;
};

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes, const char* id, const Chunk& chunk)
{
    out.insert(out.end(), id, id + 4);
    PutLe32(out, uint32_t(chunk.length));
    out.insert(out.end(), bytes.begin() + long(chunk.body), bytes.begin() + long(chunk.body + chunk.length));
    // The pad is not counted in the length written above: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
    if (chunk.length & 1)
        out.push_back(0);
}

} // namespace

std::optional<std::vector<uint8_t>> MendSlips(const std::string& file, std::span<const uint8_t> bytes)
{
    if (bytes.size() < Header || !Is(bytes, 0, "RIFF") || !Is(bytes, 8, "WAVE"))
        return std::nullopt;
    std::optional<Chunk> format;
    std::optional<Chunk> data;
    bool slipped = false;
    // The condition keeps the subtraction for `left` from wrapping; fewer than 8 bytes at the end
    // are passed over.
    for (size_t at = Header; at + 8 <= bytes.size();) {
        size_t length = Le32At(bytes, at + 4);
        size_t left = bytes.size() - (at + 8);
        bool isData = Is(bytes, at, "data");
        if (length > left) {
            if (!isData)
                Fail("cannot load", file, ChunkName(bytes, at) + " claims more than the file holds");
            length = left; // the file was cut short: what is there plays
            slipped = true;
        }
        if (Is(bytes, at, "fmt ")) {
            // A second format chunk, or one after the data, is a slip; the first one found is
            // kept.
            slipped = slipped || format || data;
            if (!format)
                format = Chunk { at + 8, length };
        } else if (isData && !data) {
            data = Chunk { at + 8, length };
        }
        size_t next = at + 8 + length;
        // A 5-byte chunk at 12 ends at 25, so the next begins at 26, or at 25 if the pad was left
        // out.
        if (length & 1) {
            // The pad byte, unless plainly left out: a chunk begins where
            // it should have been, and none after it (a chunk wave files
            // hold, or one of printable letters otherwise).
            bool leftOut = IsKnownChunk(bytes, next) ? !IsKnownChunk(bytes, next + 1)
                                                     : !IsChunkId(bytes, next + 1) && IsChunkId(bytes, next);
            slipped = slipped || leftOut;
            next += leftOut ? 0 : 1;
        }
        at = next;
    }
    if (!format)
        Fail("cannot load", file, "no format chunk");
    if (!data)
        Fail("cannot load", file, "no data chunk");
    // The RIFF size is never compared with the chunks, so a wrong one alone is no slip.
    if (!slipped)
        return std::nullopt;
    std::vector<uint8_t> mended(bytes.begin(), bytes.begin() + long(Header));
    Append(mended, bytes, "fmt ", *format);
    Append(mended, bytes, "data", *data);
    // The header's old size no longer fits, as other chunks were dropped. With 16 bytes of format
    // and 600 of data the file is 12 + 24 + 608 = 644 bytes, and the size 636.
    std::vector<uint8_t> riff;
    PutLe32(riff, uint32_t(mended.size() - 8));
    std::copy(riff.begin(), riff.end(), mended.begin() + 4);
    return mended;
}

} // namespace tarvick::platform::wave
