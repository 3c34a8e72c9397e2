// The PNG writer: what it writes through libpng reads back as exactly the
// pixels it was given, in the channels it was given.
#include "png_file.h"
#include "png_decode.h"

#include <gtest/gtest.h>

namespace tarvick::png {
namespace {

using test::DecodePng;

// Neighbouring pixels and channels get different bytes, so swapped rows or channels would show in
// a comparison. Pixel (1, 2) has 83 in channel 1: 7 + 26 + 50. Sums over 255 wrap in the cast.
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
// gtest finds this by argument-dependent lookup and prints the name for the parameter, in place of
// its raw bytes.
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

// The lambda's names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Shapes, PngFile,
    testing::Values(Shape { "OnePixelRgba", 1, 1, Channels::Rgba }, Shape { "OnePixelRgb", 1, 1, Channels::Rgb },
        Shape { "OneRow", 300, 1, Channels::Rgb }, Shape { "OneColumn", 1, 300, Channels::Rgba },
        Shape { "IconSize", 256, 256, Channels::Rgba }, Shape { "Picture", 400, 300, Channels::Rgb }),
    [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(PngFile, RefusesPixelsThatDoNotMatchTheSize)
{
    PixelRows image = Gradient(4, 4, Channels::Rgb);
    // A 4 × 4 RGB image is 48 bytes; this one has 47.
    PixelRows shortOne = image;
    shortOne.bytes.pop_back();
    EXPECT_THROW(EncodePng(shortOne), std::invalid_argument);
    // Still 48 bytes, but RGBA would need 64.
    PixelRows wrongChannels = image;
    wrongChannels.channels = Channels::Rgba;
    EXPECT_THROW(EncodePng(wrongChannels), std::invalid_argument);
    // No bytes is the right amount for 0 × 0, so it is the size itself that has to be refused.
    PixelRows empty { 0, 0, Channels::Rgb, {} };
    EXPECT_THROW(EncodePng(empty), std::invalid_argument);
}

// The README's pictures, written by the hand-made writer this one replaced:
// written again, every pixel comes back.
TEST(PngFile, ReadmePicturesKeepEveryPixelWhenWrittenAgain)
{
    // The pictures come from the source tree; a missing one throws in DecodePngFile and fails the
    // test.
    for (const char* name : { "insect.png", "splat.png" }) {
        PixelRows picture = test::DecodePngFile(std::filesystem::path(TARVICK_SOURCE_DIR) / "docs" / name);
        EXPECT_EQ(picture.channels, Channels::Rgb) << name;
        PixelRows again = DecodePng(EncodePng(picture));
        EXPECT_EQ(again.width, picture.width) << name;
        EXPECT_EQ(again.height, picture.height) << name;
        EXPECT_EQ(again.channels, picture.channels) << name;
        EXPECT_TRUE(again.bytes == picture.bytes) << name;
    }
}

} // namespace
} // namespace tarvick::png
