// Wave files for the sound back ends: read whole, decoded by libsndfile,
// and put in the format a stream plays. libsndfile's and libsamplerate's
// headers stay in the .cpp files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvick::platform::wave {

// A file bigger than this is refused before it is read.
constexpr int64_t MaxFileBytes = 64 * 1024 * 1024;

// Throws std::runtime_error("<what> <file>: <detail>").
[[noreturn]] void Fail(std::string_view what, const std::string& file, std::string_view detail);

// The whole of `file`. Refuses what is not a regular file (without blocking
// on a FIFO) and anything over MaxFileBytes: "cannot open <file>: ...".
std::vector<uint8_t> ReadWholeFile(const std::string& file);

// A sample of full scale 1.0 in 16 bits, clipped.
int16_t SampleOf(float sample);

// 16-bit samples, channels interleaved.
struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;

    int64_t Frames() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

// Any wave file libsndfile reads (RIFF, RIFX, RF64, Wave64; PCM, float,
// A-law, mu-law, ADPCM, GSM...), its sound whole. Throws "cannot load
// <file>: ..." for what is no wave file or cannot be decoded.
Pcm Decode(const std::string& file, std::span<const uint8_t> bytes);

// Read and decoded: what opening a player's file takes.
Pcm Load(const std::string& file);

} // namespace tarvick::platform::wave
