// The screen's bookkeeping of where each block came from, on its own: no
// server, only the steps of a move as the sprite takes them.
#include <gtest/gtest.h>

#include "platform/x11/block_ledger.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarvick::platform::x11 {
namespace {

// Each pixel list and mask below has Side * Side = 4 entries, one per pixel of the block.
constexpr int Side = 2;
constexpr Point A { 10, 20 };
// B lies 2 to the right of A, a full Side, so the two blocks share no pixel and a drawing at one
// place cannot touch the other.
constexpr Point B { 12, 21 };
constexpr Rgb White = 0xFFFFFF;
constexpr Rgb Red = 0xFF0000;

// The returned pointer has to stay the only owner: a test below drops it and expects the ledger to
// forget the bitmap.
std::shared_ptr<Provenance> NewBitmap(BlockLedger& ledger, DrawableId id)
{
    auto pixels = std::make_shared<Provenance>(Provenance::Unread(id, Side));
    ledger.Track(pixels);
    return pixels;
}

// White pixels count as background and any other colour as ink, since white leaves the other
// operand of an AND unchanged.
std::shared_ptr<Provenance> Image(BlockLedger& ledger, DrawableId id, std::vector<Rgb> pixels)
{
    auto image = NewBitmap(ledger, id);
    image->Painted(pixels);
    return image;
}

struct HoldsCase {
    std::string name;
    // What happens to the bitmap, with a ledger and an image of one red
    // pixel (the second) and one all white.
    std::function<void(BlockLedger&, Provenance& bitmap, const Provenance& red, const Provenance& white)> steps;
    // Whether the bitmap still matches, pixel for pixel, what was read at A. One changed pixel
    // makes it false, even when opaqueAtA still has zeros.
    bool holdsA;
    bool holdsB;
    // 1 marks a pixel that is not known to be A's background, 0 one that still is. A bitmap never
    // read at A, or last read elsewhere, gives all ones.
    Mask opaqueAtA;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const HoldsCase& c, std::ostream* out) { *out << c.name; }

class ProvenanceTest : public testing::TestWithParam<HoldsCase> { };

TEST_P(ProvenanceTest, TellsTheBackgroundFromWhatWasDrawnIntoIt)
{
    BlockLedger ledger;
    auto bitmap = NewBitmap(ledger, 1);
    auto red = Image(ledger, 2, { White, Red, White, White });
    auto white = Image(ledger, 3, { White, White, White, White });
    GetParam().steps(ledger, *bitmap, *red, *white);
    EXPECT_EQ(bitmap->Holds(A), GetParam().holdsA);
    EXPECT_EQ(bitmap->Holds(B), GetParam().holdsB);
    EXPECT_EQ(bitmap->OpaqueAt(A), GetParam().opaqueAtA);
}

INSTANTIATE_TEST_SUITE_P(Steps, ProvenanceTest,
    testing::Values(
        HoldsCase { "NeverRead", [](BlockLedger&, Provenance&, const Provenance&, const Provenance&) {}, false, false,
            { 1, 1, 1, 1 } },
        HoldsCase { "ReadAtA", [](BlockLedger& l, Provenance& b, const Provenance&, const Provenance&) { l.NoteRead(b, A); },
            true, false, { 0, 0, 0, 0 } },
        HoldsCase { "ReadAtAThenAtB",
            [](BlockLedger& l, Provenance& b, const Provenance&, const Provenance&) {
                l.NoteRead(b, A);
                // The second read overwrites every pixel, so the bitmap has one origin at a time
                // and A's is forgotten.
                l.NoteRead(b, B);
            },
            false, true, { 1, 1, 1, 1 } },
        // The sprite's compose: only the image's ink changes the pixels.
        HoldsCase { "ReadAtAThenAndedWithInk",
            [](BlockLedger& l, Provenance& b, const Provenance& red, const Provenance&) {
                l.NoteRead(b, A);
                // Red is 0xFF0000 at index 1 and can clear green and blue there. The other three
                // pixels are 0xFFFFFF and change nothing, hence the mask 0, 1, 0, 0.
                b.AndedWith(red);
            },
            false, false, { 0, 1, 0, 0 } },
        HoldsCase { "ReadAtAThenAndedWithWhite",
            [](BlockLedger& l, Provenance& b, const Provenance&, const Provenance& white) {
                l.NoteRead(b, A);
                b.AndedWith(white);
            },
            true, false, { 0, 0, 0, 0 } },
        // What was composed is all ink to the next AND.
        HoldsCase { "ComposedThenAndedIntoAnother",
            [](BlockLedger& l, Provenance& b, const Provenance& red, const Provenance&) {
                // This bitmap was never read, so even where red is white its pixels are unknown,
                // and ANDing it in may change all four.
                Provenance other = Provenance::Unread(9, Side);
                other.AndedWith(red);
                l.NoteRead(b, A);
                b.AndedWith(other);
            },
            false, false, { 1, 1, 1, 1 } },
        HoldsCase { "ChangedThenReadAgain",
            [](BlockLedger& l, Provenance& b, const Provenance& red, const Provenance&) {
                l.NoteRead(b, A);
                b.AndedWith(red);
                // Reading again replaces the inked pixel too, so the bitmap holds A once more.
                l.NoteRead(b, A);
            },
            true, false, { 0, 0, 0, 0 } }),
    [](const testing::TestParamInfo<HoldsCase>& info) { return info.param.name; });

TEST(BlockLedger, TheLatestUntouchedReadOfAPlaceHoldsWhatLiesThere)
{
    BlockLedger ledger;
    auto red = Image(ledger, 1, { Red, Red, Red, Red });
    auto first = NewBitmap(ledger, 2);
    auto second = NewBitmap(ledger, 3);
    EXPECT_EQ(ledger.LatestRead(A).lock(), nullptr);

    ledger.NoteRead(*first, A);
    ledger.NoteRead(*second, A);
    EXPECT_EQ(ledger.LatestRead(A).lock(), second);
    EXPECT_EQ(ledger.LatestRead(B).lock(), nullptr);

    // Composing into the second bitmap spoils it as a copy of A, so the answer falls back to the
    // older read, which is still untouched.
    second->AndedWith(*red);
    EXPECT_EQ(ledger.LatestRead(A).lock(), first);

    ledger.NoteRead(*second, A);
    EXPECT_EQ(ledger.LatestRead(A).lock(), second);
    second.reset();
    EXPECT_EQ(ledger.LatestRead(A).lock(), first);
}

// sauve and poub as the sprite uses them, on the root: erase at `from`, save
// and copy `to`, compose, draw.
struct Move {
    BlockLedger& ledger;
    Provenance& image;
    std::shared_ptr<Provenance> sauve;
    std::shared_ptr<Provenance> poub;

    // Expects sauve to hold the background at `from` already. The erase comes before the reads, so
    // that they take in background and not the old block. Both bitmaps read `to`, because the AND
    // spoils poub while sauve must stay clean for the next erase.
    void Step(Point from, Point to)
    {
        ledger.NoteRootDrawing(sauve, from);
        ledger.NoteRead(*sauve, to);
        ledger.NoteRead(*poub, to);
        poub->AndedWith(image);
        ledger.NoteRootDrawing(poub, to);
    }
};

// One move from A to B, done.
class MovedOnce : public testing::Test {
protected:
    MovedOnce()
    {
        // Gives the first erase its background; without it sauve would be drawn at A with pixels
        // never read there.
        ledger.NoteRead(*move.sauve, A);
        move.Step(A, B);
    }

    // Members are initialised in this order, and move keeps references to the ledger and the
    // image, so both must come before it.
    BlockLedger ledger;
    std::shared_ptr<Provenance> image = Image(ledger, 1, { White, Red, Red, White });
    Move move { ledger, *image, NewBitmap(ledger, 2), NewBitmap(ledger, 3) };
};

TEST_F(MovedOnce, KnowsTheBlockOnTheRootAndWhatLiesBeneathIt)
{
    std::optional<Placement> shown = ledger.TakeRootDrawing();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->at, B);
    EXPECT_EQ(shown->side, Side);
    // Ids tell the roles apart: 3 is poub, the composed block, and 2 is sauve, the background
    // saved under it. Each id is given only while the bitmap's version matches the recorded one.
    EXPECT_EQ(Placement::Still(shown->content, shown->contentVersion), DrawableId { 3 });
    EXPECT_EQ(Placement::Still(shown->beneath, shown->beneathVersion), DrawableId { 2 });
    // The image is white, red, red, white, so only the middle two pixels hide the background.
    EXPECT_EQ(shown->opaque, (Mask { 0, 1, 1, 0 }));
    EXPECT_FALSE(ledger.TakeRootDrawing()) << "taken, it is no longer on the root";

    // The next move takes the pixels over: what was known of them is gone.
    ledger.SetRootDrawing(*shown);
    move.Step(B, A);
    EXPECT_FALSE(Placement::Still(shown->content, shown->contentVersion));
    EXPECT_FALSE(Placement::Still(shown->beneath, shown->beneathVersion));
    std::optional<Placement> next = ledger.TakeRootDrawing();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->at, A);
}

TEST_F(MovedOnce, AnEraseWhereTheBlockStandsLeavesNothingOnTheRoot)
{
    // An erase elsewhere leaves the block where it is.
    auto other = NewBitmap(ledger, 4);
    ledger.NoteRead(*other, A);
    // The bitmap still holds A's own pixels, so drawing it there restores background and does not
    // count as a new block.
    ledger.NoteRootDrawing(other, A);
    std::optional<Placement> shown = ledger.TakeRootDrawing();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->at, B);
    ledger.SetRootDrawing(*shown);
    // Step read sauve at B before the block was drawn and has not changed it since, so this draw
    // puts B's background back over the block.
    ledger.NoteRootDrawing(move.sauve, B);
    EXPECT_FALSE(ledger.TakeRootDrawing());
}

TEST(BlockLedger, ADrawingOfPixelsReadElsewhereIsOpaqueThroughout)
{
    BlockLedger ledger;
    auto image = Image(ledger, 1, { Red, White, White, White });
    ledger.NoteRootDrawing(image, A);
    std::optional<Placement> shown = ledger.TakeRootDrawing();
    ASSERT_TRUE(shown);
    // The image was never read at A, so its three white pixels count as opaque as well as the red
    // one.
    EXPECT_EQ(shown->opaque, FullMask(Side));
    EXPECT_FALSE(shown->beneath.lock()) << "nothing read there";
}

} // namespace
} // namespace tarvick::platform::x11
