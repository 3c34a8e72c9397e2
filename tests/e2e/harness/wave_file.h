// Wave files made to order, byte by byte: any format tag, channels, rate and
// bits, a data chunk that may claim more than it holds; and 16-bit tones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvick::e2e {

struct WaveFormat {
    uint16_t tag = 1; // PCM
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    int FrameBytes() const { return channels * bits / 8; }
};

// A RIFF WAVE file: "fmt " and "data" chunks. The data chunk declares
// `declaredData` bytes (by default what is there), so it can claim more
// than it holds.
std::string WaveFileBytes(const WaveFormat& format, std::string_view data, std::optional<uint32_t> declaredData = {});
// The same as an RF64 file (the 64-bit wave of EBU Tech 3306): sizes of
// 0xFFFFFFFF in the RIFF header and the data chunk, the real ones in a ds64
// chunk.
std::string Rf64FileBytes(const WaveFormat& format, std::string_view data);
// 16-bit mono PCM at `rate`.
std::string WaveFileBytes(const std::vector<int16_t>& samples, int rate = 22050);

// A whole number of cycles of a sine, `amplitude` of full scale 32767.
std::vector<int16_t> Sine(double hertz, std::chrono::milliseconds length, int amplitude, int rate = 22050);

// Throws if the file cannot be written whole.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);

} // namespace tarvick::e2e
