/*
 * Checks the insect's arithmetic without a form or a screen. A flying tick steers first, which
 * turns the velocity at right angles to the line from the centre, about 15 px long, and then steps
 * by that velocity; a centre switch belongs between the two. The tests set up an InsectState,
 * script the random draws where a switch needs them, and compare exact whole numbers. Further
 * cases cover the distance to the pointer and coordinates near the ends of the 32-bit range.
 */
#include "insect/insect.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace tarvick::insect {
namespace {

using platform::Point;
using platform::Size;
using platform::memory::ScriptedRandom;

constexpr Size Screen { 640, 480 };

// Steer, no centre switch, step: one flying tick's arithmetic.
void FlyOnce(InsectState& insect)
{
    Steer(insect);
    Step(insect);
}

TEST(Flight, FirstTwoTicksFromTheInitialState)
{
    InsectState insect;
    FlyOnce(insect);
    // The insect starts 100 px left of and above its centre, (200, 200). The tangent (100, -100)
    // scaled to length 15 is (10.6, -10.6), which rounds to (11, -11).
    EXPECT_EQ(insect.vx, 11);
    EXPECT_EQ(insect.vy, -11);
    EXPECT_EQ((Point { insect.x, insect.y }), (Point { 111, 89 }));
    FlyOnce(insect);
    EXPECT_EQ(insect.vx, 12);
    EXPECT_EQ(insect.vy, -9);
    EXPECT_EQ((Point { insect.x, insect.y }), (Point { 123, 80 }));
}

TEST(Flight, OnTheCentreTheVelocityStaysAndTheInsectStillSteps)
{
    // The insect is on its centre, so there is no radius to take a direction from and a length of
    // zero to divide by. The old velocity has to stand.
    InsectState insect { .x = 200, .y = 200, .vx = 7, .vy = -3 };
    FlyOnce(insect);
    EXPECT_EQ(insect.vx, 7);
    EXPECT_EQ(insect.vy, -3);
    EXPECT_EQ((Point { insect.x, insect.y }), (Point { 207, 197 }));
}

TEST(Flight, AnticlockwiseTurnsTheOtherWay)
{
    InsectState insect { .turn = -1 };
    Steer(insect);
    EXPECT_EQ(insect.vx, -11);
    EXPECT_EQ(insect.vy, 11);
}

TEST(Flight, UndisturbedFlightSpiralsSlowlyOutward)
{
    InsectState insect;
    auto radiusSquared = [&] {
        int64_t dx = insect.x - insect.centreX, dy = insect.y - insect.centreY;
        return dx * dx + dy * dy;
    };
    // A step of 15 at right angles to the radius adds 15 x 15 = 225 to the radius squared, by
    // Pythagoras. The margin of 25 takes up the rounding to whole pixels.
    int64_t before = radiusSquared();
    for (int i = 0; i < 1000; ++i)
        FlyOnce(insect);
    // About 225 more per tick.
    EXPECT_NEAR(double(radiusSquared() - before) / 1000, 225, 25);
}

TEST(Flight, FarOffTheScreenTheSteeringNeitherOverflowsNorLosesItsLength)
{
    // 60000² + 60000² is past 2^31.
    InsectState insect { .x = 60200, .y = 60200 };
    Steer(insect);
    EXPECT_EQ(insect.vx, -11);
    EXPECT_EQ(insect.vy, 11);

    // Here even the difference of two coordinates, nearly 2^32, is too large for 32 bits, before
    // anything is squared.
    InsectState far { .x = INT32_MAX - 20, .y = INT32_MIN + 20, .centreX = INT32_MIN + 20, .centreY = INT32_MAX - 20 };
    Steer(far);
    EXPECT_EQ(far.vx, 11);
    EXPECT_EQ(far.vy, 11);
}

TEST(Flight, WingsAlternate)
{
    InsectState insect;
    FlapWings(insect);
    EXPECT_TRUE(insect.wingsUp);
    FlapWings(insect);
    EXPECT_FALSE(insect.wingsUp);
}

struct CornerCase {
    const char* name;
    int32_t x, y;
    // Whether random numbers are drawn at all. Only the sprite's top left corner counts, so (639,
    // 479) is still inside though nearly all of the sprite is off the screen.
    bool draws;
};

void PrintTo(const CornerCase& c, std::ostream* os) { *os << c.name; }

class CentreSwitchCorner : public testing::TestWithParam<CornerCase> { };

TEST_P(CentreSwitchCorner, DrawsOnlyStrictlyInsideTheScreen)
{
    InsectState insect { .x = GetParam().x, .y = GetParam().y };
    ScriptedRandom random;
    // A 1 would switch the centre, so an unchanged turn at the edges comes from the position and
    // not from the draw.
    random.Script({ 1, 4 });
    SwitchCentre(insect, random, Screen);
    if (GetParam().draws)
        EXPECT_EQ(random.Draws(), (std::vector<int32_t> { 30, 10 }));
    else
        EXPECT_TRUE(random.Draws().empty());
    EXPECT_EQ(insect.turn, GetParam().draws ? -1 : +1);
}

INSTANTIATE_TEST_SUITE_P(Corners, CentreSwitchCorner,
    testing::Values(CornerCase { "inside", 1, 1, true },
        CornerCase { "farInside", 639, 479, true },
        CornerCase { "leftEdge", 0, 100, false },
        CornerCase { "topEdge", 100, 0, false },
        CornerCase { "rightEdge", 640, 100, false },
        CornerCase { "bottomEdge", 100, 480, false },
        CornerCase { "farOff", -5000, 100, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CentreSwitch, OnlyADrawOfOneSwitches)
{
    InsectState insect { .x = 300, .y = 300, .vx = 3, .vy = 4 };
    const InsectState before = insect;
    ScriptedRandom random;
    // Any number but 1 leaves the centre alone, and then k is not drawn either.
    random.Script({ 2 });
    SwitchCentre(insect, random, Screen);
    EXPECT_EQ(insect, before);
    EXPECT_EQ(random.Draws(), std::vector<int32_t> { 30 });
}

// Flying clockwise round (200, 200), at (300, 250): the steering gives the
// tangent (-7, 13), of length about 15. A switch with k = 3 puts the new
// centre 3 such steps beyond the insect, on the line from the old centre
// through it: (339, 271), about 44 px out.
TEST(CentreSwitch, NewCentreLiesBeyondTheInsectWithTheOppositeTurn)
{
    InsectState insect { .x = 300, .y = 250, .centreX = 200, .centreY = 200 };
    Steer(insect);
    ASSERT_EQ((Point { insect.vx, insect.vy }), (Point { -7, 13 }));
    ScriptedRandom random;
    random.Script({ 1, 3 });
    SwitchCentre(insect, random, Screen);
    EXPECT_EQ(insect.turn, -1);
    // The velocity turned by a right angle, (13, 7), points outward. Three times that is (39, 21),
    // added to (300, 250).
    EXPECT_EQ((Point { insect.centreX, insect.centreY }), (Point { 339, 271 }));
    // What that means, whatever the arithmetic: about 15 x 3 px out, and
    // away from the old centre along the radius.
    double outX = insect.centreX - 300.0, outY = insect.centreY - 250.0;
    double radiusX = 300.0 - 200.0, radiusY = 250.0 - 200.0;
    EXPECT_NEAR(std::hypot(outX, outY), 45.0, 2.0);
    // The cosine of the angle between the two directions, which is 1 when they are the same. The
    // rounded velocity keeps it just short of that.
    EXPECT_GT((outX * radiusX + outY * radiusY) / (std::hypot(outX, outY) * std::hypot(radiusX, radiusY)), 0.99);
    EXPECT_EQ((Point { insect.vx, insect.vy }), (Point { -7, 13 })) << "the velocity is not recomputed here";
}

TEST(CentreSwitch, ZeroPutsTheCentreOnTheCornerAndStillFlipsTheTurn)
{
    // The length of (12, -9) is exactly 15, as 144 + 81 = 225, so the distance below can be
    // compared without a margin.
    InsectState insect { .x = 300, .y = 250, .vx = 12, .vy = -9 };
    ScriptedRandom random;
    random.Script({ 1, 0 });
    SwitchCentre(insect, random, Screen);
    EXPECT_EQ(insect.turn, -1);
    EXPECT_EQ((Point { insect.centreX, insect.centreY }), (Point { 300, 250 }));

    // This tick's step leaves it 15 from that point, and the next steering
    // circles it: a tight loop.
    Step(insect);
    EXPECT_DOUBLE_EQ(std::hypot(insect.x - 300.0, insect.y - 250.0), 15.0);
    Steer(insect);
    // Zero when the velocity is at right angles to the radius; the allowance of 15 is for
    // rounding.
    int64_t dot = int64_t { insect.vx } * (insect.x - 300) + int64_t { insect.vy } * (insect.y - 250);
    EXPECT_LE(std::abs(dot), 15);
}

struct DistanceCase {
    const char* name;
    int32_t dx, dy; // pointer relative to the sprite's centre
    int64_t d2;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class PointerDistance : public testing::TestWithParam<DistanceCase> { };

TEST_P(PointerDistance, IsMeasuredFromTheSpriteCentre)
{
    InsectState insect { .x = 300, .y = 200 };
    // The sprite is 20 px wide and high, so with its corner at (300, 200) its centre is at (310,
    // 210).
    Point pointer { 310 + GetParam().dx, 210 + GetParam().dy };
    EXPECT_EQ(SquaredDistance(insect, pointer), GetParam().d2);
}

// Squares on and just inside the limits the form goes by, 200 for a squash and 10000 for waking.
INSTANTIATE_TEST_SUITE_P(Thresholds, PointerDistance,
    testing::Values(DistanceCase { "rightBelow", 10, 10, 200 },
        DistanceCase { "onTheCorner", -10, -10, 200 },
        DistanceCase { "oneIn", -9, -9, 162 },
        DistanceCase { "tenNine", 10, 9, 181 },
        DistanceCase { "fourteenAlongAxis", 0, 14, 196 },
        DistanceCase { "hundred", 100, 0, 10000 },
        DistanceCase { "ninetyNine", 0, -99, 9801 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PointerDistance, FarFromAnEscapedInsectStaysLargeWithoutOverflow)
{
    InsectState insect { .x = INT32_MIN, .y = INT32_MIN };
    int64_t d2 = SquaredDistance(insect, { INT32_MAX, INT32_MAX });
    // Each difference is really 4294967285, whose square alone does not fit in 64 bits. The result
    // expected is that of differences held to INT32_MAX, and twice that square still fits, just
    // under 2^63.
    EXPECT_EQ(d2, 2 * int64_t { INT32_MAX } * INT32_MAX);
    InsectState east { .x = 70000, .y = 0 };
    // Well short of that cap, so the distance is exact, although its square is past 32 bits.
    EXPECT_EQ(SquaredDistance(east, { 0, 10 }), int64_t { 70010 } * 70010);
}

} // namespace
} // namespace tarvick::insect
