/*
 * Builds wave files as byte strings in memory and writes such strings to disk. Both container
 * builders share one "fmt " body and append numbers lowest byte first; the overload for samples
 * turns them into bytes and goes through the general RIFF builder. A tone from Sine can be fed to
 * that overload, and its result to WriteBytes.
 */
#include "harness/wave_file.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace tarvick::e2e {

namespace {

// Lowest byte first: 22050 is 0x5622, so with 4 bytes it becomes 22 56 00 00. Higher bytes of
// `value` beyond `bytes` are dropped.
void PutLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

void PutLe64(std::string& out, uint64_t value)
{
    PutLe(out, uint32_t(value), 4);
    PutLe(out, uint32_t(value >> 32), 4);
}

std::string FormatChunkBody(const WaveFormat& format)
{
    std::string fmt;
    PutLe(fmt, format.tag, 2);
    PutLe(fmt, format.channels, 2);
    PutLe(fmt, format.rate, 4);
    // Bytes per second: 22050 * 2 = 44100 for the default format.
    PutLe(fmt, format.rate * uint32_t(format.FrameBytes()), 4);
    PutLe(fmt, uint32_t(format.FrameBytes()), 2);
    PutLe(fmt, format.bits, 2);
    return fmt;
}

} // namespace

std::string WaveFileBytes(const WaveFormat& format, std::string_view data, std::optional<uint32_t> declaredData)
{
    std::string fmt = FormatChunkBody(format);

    uint32_t dataSize = declaredData.value_or(uint32_t(data.size()));
    std::string file = "RIFF";
    // Counts all that follows this field: with 100 data bytes, 4 + 8 + 16 + 8 + 100 = 136. A
    // larger `declaredData` raises this size too, so both headers agree.
    PutLe(file, uint32_t(4 + 8 + fmt.size() + 8 + dataSize), 4);
    file += "WAVEfmt ";
    PutLe(file, uint32_t(fmt.size()), 4);
    file += fmt;
    file += "data";
    PutLe(file, dataSize, 4);
    file += data;
    return file;
}

std::string Rf64FileBytes(const WaveFormat& format, std::string_view data)
{
    std::string fmt = FormatChunkBody(format);
    std::string ds64;
    // 28 is the ds64 body built here: three 8-byte numbers and a 4-byte table length.
    PutLe64(ds64, 4 + (8 + 28) + (8 + fmt.size()) + (8 + data.size())); // the RIFF size
    PutLe64(ds64, data.size());
    // The number of frames; FrameBytes() must not be 0.
    PutLe64(ds64, data.size() / size_t(format.FrameBytes()));
    PutLe(ds64, 0, 4); // no table
    std::string file = "RF64";
    PutLe(file, 0xFFFFFFFFu, 4);
    file += "WAVEds64";
    PutLe(file, uint32_t(ds64.size()), 4);
    file += ds64 + "fmt ";
    PutLe(file, uint32_t(fmt.size()), 4);
    file += fmt + "data";
    PutLe(file, 0xFFFFFFFFu, 4);
    file += data;
    return file;
}

std::string WaveFileBytes(const std::vector<int16_t>& samples, int rate)
{
    std::string data;
    for (int16_t sample : samples)
        PutLe(data, uint16_t(sample), 2);
    return WaveFileBytes(WaveFormat { .rate = uint32_t(rate) }, data);
}

std::vector<int16_t> Sine(double hertz, std::chrono::milliseconds length, int amplitude, int rate)
{
    // Rounds down to whole samples: 10 ms at 22050 is 220.5, so 220.
    std::vector<int16_t> samples(size_t(length.count()) * size_t(rate) / 1000);
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * double(n) / rate)));
    return samples;
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace tarvick::e2e
