// The icons: the insect's frame blown up by whole pixels, centred, its white
// transparent and every other colour kept exactly; and the Windows icon file
// that holds them.
#include "icon.h"
#include "png_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace tarvick::icon {
namespace {

using png::Bytes;

// Compared with whole pixels, so a clear pixel must have zero colour as well as zero alpha.
constexpr uint32_t Transparent = 0;

// The edges are half-open: left and top belong to the part, right and bottom lie one past it, so
// right - left is the width. The starting values lie outside any image, so the first opaque pixel
// replaces all four; with none, pixels stays 0.
struct Drawn {
    int left = 1 << 30;
    int top = 1 << 30;
    int right = -1;
    int bottom = -1;
    size_t pixels = 0;
};

// Grows a box around every pixel that is not clear. A lone pixel at (3, 5) gives left 3, top 5,
// right 4 and bottom 6.
Drawn OpaquePart(const RgbaImage& image)
{
    Drawn drawn;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.At(x, y) == Transparent)
                continue;
            ++drawn.pixels;
            drawn.left = std::min(drawn.left, x);
            drawn.top = std::min(drawn.top, y);
            drawn.right = std::max(drawn.right, x + 1);
            drawn.bottom = std::max(drawn.bottom, y + 1);
        }
    }
    return drawn;
}

// The number of frame pixels that must show up in an icon, since white ones become clear.
size_t NonWhite(const assets::Pixels& frame)
{
    return size_t(std::count_if(frame.begin(), frame.end(), [](platform::Rgb c) { return c != assets::White; }));
}

struct IconCase {
    int size;
    // The largest whole factor that fits, size / 14 rounded down: 128 / 14 gives 9, which draws
    // 126 pixels and leaves 2 for the margins.
    int scale; // the insect is drawn on 14 × 14 of its 20 × 20 pixels
};
void PrintTo(const IconCase& icon, std::ostream* out) { *out << icon.size << " px"; }

class Icon : public testing::TestWithParam<IconCase> {};

TEST_P(Icon, IsTheFrameByWholePixelsCentredWithWhiteTransparent)
{
    const auto [size, scale] = GetParam();
    RgbaImage icon = DrawIcon(assets::Image, size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.pixels.size(), size_t(size * size));
    EXPECT_EQ(ScaleFor(assets::Image, size), scale);

    // Whole-pixel scaling keeps every frame pixel as a scale × scale block.
    Drawn drawn = OpaquePart(icon);
    // Each frame pixel that is not white must appear scale × scale times, so a cut-off or blurred
    // edge changes the count.
    EXPECT_EQ(drawn.pixels, NonWhite(assets::Image) * size_t(scale * scale));
    EXPECT_EQ(drawn.right - drawn.left, 14 * scale);
    EXPECT_EQ(drawn.bottom - drawn.top, 14 * scale);
    // Every size listed below leaves an even number of pixels for the two margins, 32 - 28 = 4 for
    // instance, so a tolerance of 1 already means equal margins.
    EXPECT_LE(std::abs(drawn.left - (size - drawn.right)), 1) << "not centred across";
    EXPECT_LE(std::abs(drawn.top - (size - drawn.bottom)), 1) << "not centred down";

    // Each block is one frame pixel, exactly, fully opaque or fully clear.
    Bounds box = DrawnBounds(assets::Image);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t pixel = icon.At(x, y);
            // Undoes the scaling. At size 32 and scale 2 the insect starts at 2, so x = 5 gives (5
            // - 2) / 2 = 1, the second drawn column of the frame. In the margins the result is
            // meaningless, and `inside` keeps it from being used as an index.
            int fx = (x - drawn.left) / scale + box.left;
            int fy = (y - drawn.top) / scale + box.top;
            bool inside = x >= drawn.left && y >= drawn.top && x < drawn.left + 14 * scale && y < drawn.top + 14 * scale;
            platform::Rgb colour = inside ? assets::Image[size_t(fy * 20 + fx)] : assets::White;
            // White inside the insect becomes clear just like the margin. Other colours keep their
            // 24 bits and get full alpha in the top byte.
            uint32_t expected = colour == assets::White ? Transparent : 0xFF000000u | colour;
            // Fatal, so a misplaced icon reports its first wrong pixel and not thousands.
            ASSERT_EQ(pixel, expected) << "at (" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ThemeSizes, Icon,
    testing::Values(IconCase { 16, 1 }, IconCase { 22, 1 }, IconCase { 24, 1 }, IconCase { 32, 2 },
        IconCase { 48, 3 }, IconCase { 64, 4 }, IconCase { 128, 9 }, IconCase { 256, 18 }),
    [](const testing::TestParamInfo<IconCase>& info) { return std::to_string(info.param.size); });

TEST(Icon, TooSmallForTheInsectIsRefused)
{
    // 13 / 14 rounds down to a scale of 0, while 14 is the smallest size that gives 1.
    EXPECT_THROW(DrawIcon(assets::Image, 13), std::invalid_argument);
    EXPECT_NO_THROW(DrawIcon(assets::Image, 14));
}

TEST(Icon, AnyFrameFitsItsOwnDrawnPart)
{
    for (const assets::Pixels* frame : { &assets::Image, &assets::Image1, &assets::mort1 }) {
        Bounds box = DrawnBounds(*frame);
        // Three times the longer side gives a scale of exactly 3 whatever the frame's shape, so
        // each pixel must come out 9 times. Fewer would mean that part of the frame was cut off.
        int side = std::max(box.Width(), box.Height());
        EXPECT_EQ(OpaquePart(DrawIcon(*frame, side * 3)).pixels, NonWhite(*frame) * 9);
    }
}

// An icon file read back: the directory, and each image as PNG or bitmap.
struct IcoEntry {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    Bytes data;
};

// Reads `count` bytes, at most four, lowest first: 0x28 0 0 0 gives 40. Access through at() throws
// on a file that is too short, which fails the test instead of reading past the end.
uint32_t Little(const Bytes& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint32_t(bytes.at(at + size_t(i))) << (8 * i);
    return value;
}

// Walks the directory, a header of 6 bytes followed by 16 for each image, and copies out each
// image's data. It also demands that the images lie in directory order without gaps.
std::vector<IcoEntry> ReadIco(const Bytes& file)
{
    EXPECT_EQ(Little(file, 0, 2), 0u);
    EXPECT_EQ(Little(file, 2, 2), 1u) << "not an icon";
    size_t count = Little(file, 4, 2);
    std::vector<IcoEntry> entries;
    // The first image follows the directory directly: with six entries that is at 6 + 16 * 6 =
    // 102.
    size_t expectedOffset = 6 + 16 * count;
    for (size_t i = 0; i < count; ++i) {
        size_t at = 6 + 16 * i;
        IcoEntry entry;
        // One byte cannot hold 256, so the format writes 0 for it.
        entry.width = file.at(at) == 0 ? 256 : file.at(at);
        entry.height = file.at(at + 1) == 0 ? 256 : file.at(at + 1);
        EXPECT_EQ(Little(file, at + 4, 2), 1u) << "planes";
        entry.bitCount = int(Little(file, at + 6, 2));
        size_t size = Little(file, at + 8, 4);
        size_t offset = Little(file, at + 12, 4);
        EXPECT_EQ(offset, expectedOffset) << "entry " << i << " is not where the one before it ends";
        EXPECT_LE(offset + size, file.size());
        entry.data.assign(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + size));
        expectedOffset = offset + size;
        entries.push_back(std::move(entry));
    }
    EXPECT_EQ(expectedOffset, file.size()) << "bytes after the last image";
    return entries;
}

// A 32-bit bitmap entry: colours bottom-up, then the AND mask.
RgbaImage ReadBitmapEntry(const IcoEntry& entry)
{
    const Bytes& d = entry.data;
    EXPECT_EQ(Little(d, 0, 4), 40u) << "BITMAPINFOHEADER";
    int width = int(Little(d, 4, 4));
    // The header's height counts the colour rows and the mask rows together, so a 16 pixel icon
    // says 32.
    int height = int(Little(d, 8, 4)) / 2;
    EXPECT_EQ(Little(d, 12, 2), 1u);
    EXPECT_EQ(Little(d, 14, 2), 32u);
    EXPECT_EQ(Little(d, 16, 4), 0u) << "compressed";
    RgbaImage image { width, height, std::vector<uint32_t>(size_t(width * height)) };
    size_t colours = 40;
    // The mask has one bit for each pixel, and its rows are padded to whole groups of four bytes:
    // a width of 24 takes 4 bytes, 48 takes 8.
    size_t maskRow = size_t((width + 31) / 32) * 4;
    size_t mask = colours + size_t(width * height) * 4;
    EXPECT_EQ(d.size(), mask + maskRow * size_t(height));
    for (int y = 0; y < height; ++y) {
        int row = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            // Stored as blue, green, red, alpha, the four bytes read lowest first give alpha in
            // the top byte, the same layout as RgbaImage.
            uint32_t pixel = Little(d, colours + (size_t(row) * size_t(width) + size_t(x)) * 4, 4);
            // The leftmost pixel is the highest bit of a byte: x = 10 is bit 5 of the second byte.
            // A set bit means clear, so it must go with zero alpha.
            bool clear = (d.at(mask + size_t(row) * maskRow + size_t(x / 8)) >> (7 - x % 8)) & 1;
            EXPECT_EQ(clear, (pixel >> 24) == 0) << "mask disagrees with alpha at (" << x << ", " << y << ")";
            image.pixels[size_t(y * width + x)] = pixel;
        }
    }
    return image;
}

// Packs bytes in the order red, green, blue, alpha into one number: 0x10 0x20 0x30 0xFF becomes
// 0xFF102030, which can be compared with a drawn icon directly.
RgbaImage FromPixelRows(const png::PixelRows& rows)
{
    RgbaImage image { rows.width, rows.height, {} };
    for (size_t i = 0; i + 3 < rows.bytes.size(); i += 4)
        image.pixels.push_back(uint32_t(rows.bytes[i + 3]) << 24 | uint32_t(rows.bytes[i]) << 16
            | uint32_t(rows.bytes[i + 1]) << 8 | rows.bytes[i + 2]);
    return image;
}

TEST(IcoFile, HoldsEverySizeSmallOnesAsBitmapsAndTheLargestAsPng)
{
    std::vector<RgbaImage> images;
    for (int size : { 16, 24, 32, 48, 64, 256 })
        images.push_back(DrawIcon(assets::Image, size));
    std::vector<IcoEntry> entries = ReadIco(EncodeIco(images));
    ASSERT_EQ(entries.size(), images.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const RgbaImage& image = images[i];
        EXPECT_EQ(entries[i].width, image.width);
        EXPECT_EQ(entries[i].height, image.height);
        EXPECT_EQ(entries[i].bitCount, 32);
        // The two kinds of entry are decoded differently but end in the same layout, so one
        // comparison serves both.
        RgbaImage read = image.width == 256 ? FromPixelRows(png::test::DecodePng(entries[i].data))
                                            : ReadBitmapEntry(entries[i]);
        EXPECT_EQ(read.width, image.width);
        EXPECT_EQ(read.pixels, image.pixels) << image.width << " px";
    }
}

TEST(IcoFile, RefusesWhatItCannotHold)
{
    // Refused are an empty list, an image that is not square, and one beyond 256, which the
    // directory's single byte cannot express.
    EXPECT_THROW(EncodeIco({}), std::invalid_argument);
    RgbaImage wide { 32, 16, std::vector<uint32_t>(32 * 16) };
    EXPECT_THROW(EncodeIco(std::span(&wide, 1)), std::invalid_argument);
    RgbaImage huge { 512, 512, std::vector<uint32_t>(512 * 512) };
    EXPECT_THROW(EncodeIco(std::span(&huge, 1)), std::invalid_argument);
}

// Binary mode keeps line-end bytes as they are. An unreadable file is reported here and gives no
// bytes, so the decoding that follows fails as well.
Bytes ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << file;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(BuiltIcons, PngFilesAreTheDrawnIcons)
{
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        png::PixelRows file = png::test::DecodePng(ReadBytes(std::filesystem::path(TARVICK_ICON_DIR)
            / ("tarvick-" + std::to_string(size) + ".png")));
        // Pixels are compared, not files, so a change in compression alone does not fail the test.
        EXPECT_EQ(FromPixelRows(file).pixels, DrawIcon(assets::Image, size).pixels) << size << " px";
    }
}

TEST(BuiltIcons, IcoFileHoldsTheSizesWindowsPicksFrom)
{
    std::vector<IcoEntry> entries = ReadIco(ReadBytes(std::filesystem::path(TARVICK_ICON_DIR) / "tarvick.ico"));
    std::set<int> sizes;
    for (const IcoEntry& entry : entries)
        sizes.insert(entry.width);
    // 22 and 128 exist only as PNG files; the sets ignore the order of the entries.
    EXPECT_EQ(sizes, (std::set<int> { 16, 24, 32, 48, 64, 256 }));
}

} // namespace
} // namespace tarvick::icon
