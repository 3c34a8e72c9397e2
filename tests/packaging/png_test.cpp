// The PNG writer and its compressor, judged by zlib: every stream inflates
// to exactly its input, the checksums agree, and the files decode.
#include "png.h"
#include "png_decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

namespace tarvick::png {
namespace {

using test::DecodePng;
using test::Inflate;

struct Input {
    const char* name;
    std::function<Bytes()> make;
};
void PrintTo(const Input& input, std::ostream* out) { *out << input.name; }

Bytes Random(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(generator());
    return bytes;
}

// A random block repeated: matches at exactly `period` bytes back.
Bytes Repeating(size_t period, size_t size)
{
    Bytes block = Random(period, 7);
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = block[i % period];
    return bytes;
}

const Input Inputs[] = {
    { "Empty", [] { return Bytes {}; } },
    { "OneByte", [] { return Bytes { 0xFF }; } },
    { "TwoBytes", [] { return Bytes { 'a', 'b' }; } },
    { "EveryByteValue", [] { Bytes b; for (int i = 0; i < 256; ++i) b.push_back(uint8_t(i)); return b; } },
    { "LongRunOfZeros", [] { return Bytes(300000, 0); } },
    { "RunOf258", [] { return Bytes(259, 'x'); } },
    { "RunOf259", [] { return Bytes(260, 'x'); } },
    { "RepeatsOneWindowBack", [] { return Repeating(32768, 100000); } },
    { "RepeatsJustBeyondTheWindow", [] { return Repeating(32769, 100000); } },
    { "RepeatsShortPeriods", [] { return Repeating(5, 70000); } },
    { "NoiseOverSeveralStoredBlocks", [] { return Random(200000, 1); } },
    { "NoiseOfExactlyOneStoredBlock", [] { return Random(65535, 2); } },
    { "NoiseThenZeros", [] { Bytes b = Random(70000, 3); b.resize(140000, 0); return b; } },
};

class Compression : public testing::TestWithParam<Input> {};

TEST_P(Compression, ZlibStreamInflatesToTheInput)
{
    Bytes input = GetParam().make();
    EXPECT_EQ(Inflate(ZlibCompress(input)), input);
}

TEST_P(Compression, StoredBlocksInflateToTheInput)
{
    Bytes input = GetParam().make();
    EXPECT_EQ(Inflate(DeflateStored(input), true), input);
}

TEST_P(Compression, NeverGrowsMoreThanStoredBlocksDo)
{
    Bytes input = GetParam().make();
    EXPECT_LE(Deflate(input).size(), DeflateStored(input).size());
}

TEST_P(Compression, ChecksumsAgreeWithZlib)
{
    Bytes input = GetParam().make();
    EXPECT_EQ(Adler32(input), uint32_t(adler32(1, input.data(), uInt(input.size()))));
    EXPECT_EQ(Crc32(input), uint32_t(crc32(0, input.data(), uInt(input.size()))));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Compression, testing::ValuesIn(Inputs),
    [](const testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

TEST(Compression, RepeatedRowsShrinkToAFraction)
{
    // A screenshot scaled by two: every row twice, long flat stretches.
    Bytes row = Random(2400, 9);
    for (size_t i = 600; i < 2000; ++i)
        row[i] = 0x80;
    Bytes image;
    for (int y = 0; y < 300; ++y)
        image.insert(image.end(), row.begin(), row.end());
    EXPECT_LT(ZlibCompress(image).size(), image.size() / 50);
}

PixelRows Gradient(int width, int height, Channels channels)
{
    PixelRows image { width, height, channels, {} };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < int(channels); ++c)
                image.bytes.push_back(uint8_t(x * 7 + y * 13 + c * 50));
    return image;
}

struct Shape {
    const char* name;
    int width;
    int height;
    Channels channels;
};
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class PngFile : public testing::TestWithParam<Shape> {};

TEST_P(PngFile, DecodesToTheSamePixels)
{
    PixelRows image = Gradient(GetParam().width, GetParam().height, GetParam().channels);
    PixelRows decoded = DecodePng(EncodePng(image));
    EXPECT_EQ(decoded.width, image.width);
    EXPECT_EQ(decoded.height, image.height);
    EXPECT_EQ(decoded.channels, image.channels);
    EXPECT_EQ(decoded.bytes, image.bytes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PngFile,
    testing::Values(Shape { "OnePixelRgba", 1, 1, Channels::Rgba }, Shape { "OnePixelRgb", 1, 1, Channels::Rgb },
        Shape { "OneRow", 300, 1, Channels::Rgb }, Shape { "OneColumn", 1, 300, Channels::Rgba },
        Shape { "IconSize", 256, 256, Channels::Rgba }, Shape { "Picture", 400, 300, Channels::Rgb }),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(PngFile, RefusesPixelsThatDoNotMatchTheSize)
{
    PixelRows image = Gradient(4, 4, Channels::Rgb);
    PixelRows shortOne = image;
    shortOne.bytes.pop_back();
    EXPECT_THROW(EncodePng(shortOne), std::invalid_argument);
    PixelRows wrongChannels = image;
    wrongChannels.channels = Channels::Rgba;
    EXPECT_THROW(EncodePng(wrongChannels), std::invalid_argument);
    PixelRows empty { 0, 0, Channels::Rgb, {} };
    EXPECT_THROW(EncodePng(empty), std::invalid_argument);
}

} // namespace
} // namespace tarvick::png
