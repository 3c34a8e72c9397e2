/*
 * Moves a sprite about a small in-memory screen and compares the pixels with a picture worked out
 * separately. The sprite is combined with the background by a bitwise AND, so white pixels leave
 * the background alone and black ones blot it out. Each test saves the first background before the
 * first move, since a move has to put back what the sprite covered. The patterned background makes
 * a pixel restored to the wrong place show up as a difference.
 */
#include "assets/images.h"
#include "platform/memory/memory.h"
#include "sprite/sprite.h"

#include <gtest/gtest.h>

namespace tarvick::sprite {
namespace {

using platform::Rgb;
using platform::memory::MemoryBitmap;
using platform::memory::MemoryScreen;

// A background where every pixel differs from its neighbours.
Rgb Pattern(int32_t x, int32_t y)
{
    // Pattern(0, 0) is 0x204060; Pattern(1, 0) adds 37 * 0x010101 and 0x100000, giving 0x556585.
    // Larger sums carry past 24 bits, which the mask cuts off.
    return (0x204060 + ((x * 37 + y * 101) % 200) * 0x010101 + ((x ^ y) & 0x0F) * 0x100000) & 0xFFFFFF;
}

struct SpriteFixture : testing::Test {
    SpriteFixture()
    {
        screen.Fill(Pattern);
        // The screen before any sprite is on it. A test that refills the screen must take this
        // again before it compares with background or calls Expected.
        background = screen.Pixels();
    }

    // The screen with `image` ANDed onto the background at (x, y), clipped.
    std::vector<Rgb> Expected(int32_t x, int32_t y, const assets::Pixels& image) const
    {
        std::vector<Rgb> expected = background;
        for (int j = 0; j < SpriteSize; ++j)
            for (int i = 0; i < SpriteSize; ++i) {
                int32_t sx = x + i, sy = y + j;
                // 160 and 120 repeat the size of screen below and must change with it. At x = 150
                // only columns 0 to 9 of the image land on the screen.
                if (sx >= 0 && sy >= 0 && sx < 160 && sy < 120)
                    expected[sy * 160 + sx] &= image[j * SpriteSize + i];
            }
        return expected;
    }

    // The order of these members matters: the screen creates the bitmaps, and the sprite is built
    // on the screen and on two of those bitmaps, so it comes last.
    MemoryScreen screen { 160, 120 };
    std::vector<Rgb> background;
    std::unique_ptr<platform::Bitmap> Image = screen.CreateBitmap(SpriteSize, assets::Image);
    std::unique_ptr<platform::Bitmap> Image1 = screen.CreateBitmap(SpriteSize, assets::Image1);
    std::unique_ptr<platform::Bitmap> mort1 = screen.CreateBitmap(SpriteSize, assets::mort1);
    std::unique_ptr<platform::Bitmap> sauve = screen.CreateCompatibleBitmap(SpriteSize);
    std::unique_ptr<platform::Bitmap> poub = screen.CreateCompatibleBitmap(SpriteSize);
    Sprite sprite { screen, *sauve, *poub };
};

struct Move {
    int32_t dx, dy;
};

void PrintTo(const Move& c, std::ostream* os) { *os << c.dx << "," << c.dy; }

class SmallMove : public SpriteFixture, public testing::WithParamInterface<Move> { };

TEST_P(SmallMove, LeavesNoTraceOnTheScreenOrInTheSavedBackground)
{
    // The drawn position is set before the background is saved, so the first move paints in place
    // and the second is the one under test.
    sprite.drawnX = 60;
    sprite.drawnY = 50;
    sprite.SaveFirstBackground();
    sprite.MoveSprite(60, 50, *Image);
    int32_t nx = 60 + GetParam().dx, ny = 50 + GetParam().dy;
    sprite.MoveSprite(nx, ny, *Image1);

    EXPECT_EQ(screen.Pixels(), Expected(nx, ny, assets::Image1));
    const auto& saved = static_cast<const MemoryBitmap&>(*sauve);
    // The saved pixels must be pure background even where the old and new squares overlap. A
    // sprite pixel caught in them would be painted back as a trace by a later move.
    for (int j = 0; j < SpriteSize; ++j)
        for (int i = 0; i < SpriteSize; ++i)
            ASSERT_EQ(saved.At(i, j), Pattern(nx + i, ny + j)) << i << "," << j;
    EXPECT_EQ(sprite.drawnX, nx);
    EXPECT_EQ(sprite.drawnY, ny);
}

// For a sprite 20 pixels wide and high, a move of (15, 15) leaves an overlap of 5 by 5, (-19, -19)
// a single corner pixel, and (0, 0) the whole square.
INSTANTIATE_TEST_SUITE_P(Overlapping, SmallMove,
    testing::Values(Move { 15, 15 }, Move { -15, 15 }, Move { 1, 0 }, Move { 0, -19 }, Move { -19, -19 },
        Move { 11, -11 }, Move { 0, 0 }));

TEST_F(SpriteFixture, OverWhiteTheFramesShowExactlyAsDrawn)
{
    screen.Fill([](int32_t, int32_t) { return Rgb { 0xFFFFFF }; });
    background = screen.Pixels();
    sprite.SaveFirstBackground();
    sprite.MoveSprite(30, 40, *Image);
    for (int j = 0; j < SpriteSize; ++j)
        for (int i = 0; i < SpriteSize; ++i)
            ASSERT_EQ(screen.At(30 + i, 40 + j), assets::Image[j * SpriteSize + i]);
}

TEST_F(SpriteFixture, OverBlackTheSpriteCannotBeSeen)
{
    screen.Fill([](int32_t, int32_t) { return Rgb { 0 }; });
    background = screen.Pixels();
    sprite.SaveFirstBackground();
    sprite.MoveSprite(30, 40, *Image);
    EXPECT_EQ(screen.Pixels(), background);
}

TEST_F(SpriteFixture, OverColourOnlyTheSharedChannelsShow)
{
    screen.Fill([](int32_t, int32_t) { return Rgb { 0x00FFFF }; }); // cyan: no red
    sprite.SaveFirstBackground();
    sprite.MoveSprite(30, 40, *Image);
    // Channel by channel, 0xFF0000 & 0x00FFFF is 0. In the same way grey 0x808080 gives 0x008080
    // and olive 0x808000 gives 0x008000.
    EXPECT_EQ(screen.At(30 + 11, 40 + 10), 0x000000u) << "red over cyan is black";
    EXPECT_EQ(screen.At(30 + 13, 40 + 6), 0x008080u) << "grey keeps its green and blue";
    EXPECT_EQ(screen.At(30 + 8, 40 + 7), 0x008000u) << "olive keeps its green";
    EXPECT_EQ(screen.At(30, 40), 0x00FFFFu) << "white leaves the background";
}

TEST_F(SpriteFixture, RepaintingInPlaceSwapsTheFrame)
{
    sprite.SaveFirstBackground();
    sprite.MoveSprite(100, 100, *Image);
    sprite.MoveSprite(100, 100, *Image1);
    // Only the second frame may show. Had the first not been taken off, its dark pixels would
    // remain, since an AND can clear bits but not set them.
    EXPECT_EQ(screen.Pixels(), Expected(100, 100, assets::Image1));
}

TEST_F(SpriteFixture, TheSplatStaysAndKeepsTheDrawnPosition)
{
    sprite.SaveFirstBackground();
    sprite.MoveSprite(70, 30, *Image);
    sprite.DrawSplat(70, 30, *mort1);
    // The splat lies on the bare background, with nothing left of the insect's frame.
    EXPECT_EQ(screen.Pixels(), Expected(70, 30, assets::mort1));
    EXPECT_EQ(sprite.drawnX, 70);
    EXPECT_EQ(sprite.drawnY, 30);
}

TEST_F(SpriteFixture, FlyingOffTheEdgeAndBackLeavesNoTrace)
{
    sprite.SaveFirstBackground();
    int32_t x = 100, y = 100;
    // Twenty steps lead from (100, 100) to (400, 200). The fourth, at (160, 120), is already
    // wholly off the screen, so the way back starts with nothing in sight.
    for (int i = 0; i < 20; ++i)
        sprite.MoveSprite(x += 15, y += 5, (i % 2) ? *Image : *Image1);
    for (int i = 0; i < 20; ++i)
        sprite.MoveSprite(x -= 15, y -= 5, (i % 2) ? *Image : *Image1);
    // The last step back has i = 19, which is odd, so the frame left showing is Image.
    EXPECT_EQ(screen.Pixels(), Expected(100, 100, assets::Image));
}

} // namespace
} // namespace tarvick::sprite
