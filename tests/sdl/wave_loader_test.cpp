// The conversion that runs when a device takes another format than the
// file's; the disk driver takes every format as it is, so it is tried here.
#include "platform/sdl/wave_loader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvick::platform::sdl {
namespace {

DecodedWave Decode(const std::string& file)
{
    return DecodeWave("mous.wav", Bytes(file.begin(), file.end()));
}

TEST(WaveLoader, ConvertsToTheDeviceRateFormatAndChannels)
{
    DecodedWave wave = Decode(sdltest::WaveFile({}, sdltest::Pcm16Pattern(2205)));
    ASSERT_EQ(wave.format.freq, 22050);
    SDL_AudioSpec device {};
    device.freq = 44100;
    device.format = AUDIO_F32SYS;
    device.channels = 2;

    Bytes converted = ConvertForDevice("mous.wav", wave, device);
    constexpr size_t FrameBytes = 2 * sizeof(float);
    ASSERT_EQ(converted.size() % FrameBytes, 0u);
    size_t frames = converted.size() / FrameBytes;
    EXPECT_NEAR(double(frames), 4410.0, 4410 * 0.01) << "twice the rate, twice the frames";
    float loudest = 0;
    for (size_t i = 0; i < frames; ++i) {
        float left, right;
        std::memcpy(&left, &converted[i * FrameBytes], sizeof left);
        std::memcpy(&right, &converted[i * FrameBytes + sizeof left], sizeof right);
        ASSERT_EQ(left, right) << "mono goes to both channels, frame " << i;
        loudest = std::max(loudest, std::abs(left));
    }
    EXPECT_GT(loudest, 0.1f) << "the sound was lost on the way";
    EXPECT_LE(loudest, 1.0f);
}

TEST(WaveLoader, DataChunkSizeThatIsNotWholeFramesIsRefused)
{
    std::string data = sdltest::Pcm16Pattern(100) + '\x01';
    EXPECT_THROW(Decode(sdltest::WaveFile({}, data)), std::runtime_error);
}


std::string DecodeError(const std::string& file)
{
    try {
        Decode(file);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(decoded)";
}

// SDL would first allocate what the chunk claims: 4 GiB for these few bytes.
TEST(WaveLoader, ChunkClaimingMoreThanTheFileHoldsIsRefusedBeforeSdlAllocatesIt)
{
    std::string data = sdltest::Pcm16Pattern(100);
    EXPECT_EQ(DecodeError(sdltest::WaveFile({}, data, 0xF0000000u)),
        "cannot load mous.wav: the data chunk claims more than the file holds");
    std::string format = sdltest::WaveFile({}, data);
    format[16] = '\xFF'; // the format chunk's size
    format[19] = '\x7F';
    EXPECT_EQ(DecodeError(format), "cannot load mous.wav: the format chunk claims more than the file holds");
}

// What follows the data chunk is not read: a bad claim there changes nothing.
TEST(WaveLoader, ChunkAfterTheDataMayClaimAnything)
{
    std::string file = sdltest::WaveFile({}, sdltest::Pcm16Pattern(100)) + "LIST" + std::string("\xFF\xFF\xFF\x7F", 4);
    DecodedWave wave = Decode(file);
    EXPECT_EQ(wave.length, 200u);
}

} // namespace
} // namespace tarvick::platform::sdl
