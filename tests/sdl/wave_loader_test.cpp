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

std::string Le32(uint32_t v) { return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; }

// A plain file's chunks: "fmt " at 12, "data" at 36.
std::string PlainWave() { return sdltest::WaveFile({}, sdltest::Pcm16Pattern(100)); }

struct MendedWave {
    const char* name;
    std::string file;
    uint32_t dataBytes; // what plays
};

void PrintTo(const MendedWave& row, std::ostream* out) { *out << row.name; }

// Faults of the writer, not of the sound: played as the chunks say.
const MendedWave MendedWaves[] = {
    { "RiffSizeOfFour", PlainWave().replace(4, 4, Le32(4)), 200 },
    { "RiffSizeOfZero", PlainWave().replace(4, 4, Le32(0)), 200 },
    // Short of a frame: dropped.
    { "DataChunkWithAStrayByte", sdltest::WaveFile({}, sdltest::Pcm16Pattern(100) + '\x01'), 200 },
    { "OddChunkWithoutItsPadByte",
        PlainWave().insert(36, std::string("LIST") + Le32(3) + "abc").replace(4, 4, Le32(36 + 11 + 8 + 200)), 200 },
    { "OddChunkWithItsPadByte",
        PlainWave().insert(36, std::string("LIST") + Le32(3) + "abc" + '\0').replace(4, 4, Le32(36 + 12 + 8 + 200)),
        200 },
    // The chunk after it is the data, whose id shifted by one ("ata" and
    // the size's first byte) reads as a chunk id too.
    { "OddChunkWithoutItsPadByteBeforeASizeThatReadsAsALetter",
        sdltest::WaveFile({}, sdltest::Pcm16Pattern(0x22))
            .insert(36, std::string("LIST") + Le32(3) + "abc")
            .replace(4, 4, Le32(36 + 11 + 8 + 0x44)),
        0x44 },
    // A pad byte that happens to look like the start of a chunk id.
    { "OddChunkWhosePadByteIsALetter",
        PlainWave().insert(36, std::string("LIST") + Le32(3) + "abcd").replace(4, 4, Le32(36 + 12 + 8 + 200)), 200 },
};

class Mended : public testing::TestWithParam<MendedWave> { };

TEST_P(Mended, PlaysAsTheChunksSay)
{
    const MendedWave& row = GetParam();
    DecodedWave wave = Decode(row.file);
    EXPECT_EQ(wave.length, row.dataBytes);
    EXPECT_EQ(wave.format.freq, 22050);
}

INSTANTIATE_TEST_SUITE_P(WaveLoader, Mended, testing::ValuesIn(MendedWaves),
    [](const testing::TestParamInfo<MendedWave>& info) { return std::string(info.param.name); });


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

struct RefusedWave {
    const char* name;
    std::string file;
    std::string error;
};

void PrintTo(const RefusedWave& row, std::ostream* out) { *out << row.name; }

// What cannot be played, named for what is wrong.
const RefusedWave RefusedWaves[] = {
    { "NoFormatChunk", "RIFF" + Le32(4 + 8 + 200) + "WAVE" + "data" + Le32(200) + sdltest::Pcm16Pattern(100),
        "cannot load mous.wav: Missing fmt chunk in WAVE file" },
    { "NoDataChunk", PlainWave().substr(0, 36).replace(4, 4, Le32(28)), "cannot load mous.wav: Missing data chunk in WAVE file" },
    { "ChunkBeforeTheDataClaimingTooMuch", PlainWave().insert(36, std::string("LIST") + Le32(0x7FFFFFFF) + "abcd"),
        "cannot load mous.wav: the LIST chunk claims more than the file holds" },
    { "JunkBeforeTheDataClaimingTooMuch", PlainWave().insert(36, std::string("\x01\x02\x03\x04") + Le32(0x7FFFFFFF)),
        "cannot load mous.wav: a chunk claims more than the file holds" },
};

class Refused : public testing::TestWithParam<RefusedWave> { };

TEST_P(Refused, SaysWhatIsWrong)
{
    EXPECT_EQ(DecodeError(GetParam().file), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(WaveLoader, Refused, testing::ValuesIn(RefusedWaves),
    [](const testing::TestParamInfo<RefusedWave>& info) { return std::string(info.param.name); });

// What follows the data chunk is not read: a bad claim there changes nothing.
TEST(WaveLoader, ChunkAfterTheDataMayClaimAnything)
{
    std::string file = sdltest::WaveFile({}, sdltest::Pcm16Pattern(100)) + "LIST" + std::string("\xFF\xFF\xFF\x7F", 4);
    DecodedWave wave = Decode(file);
    EXPECT_EQ(wave.length, 200u);
}

} // namespace
} // namespace tarvick::platform::sdl
