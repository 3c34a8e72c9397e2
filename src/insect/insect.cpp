#include "insect/insect.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tarvick::insect {

void FlapWings(InsectState& insect)
{
    insect.wingsUp = !insect.wingsUp;
}

namespace {

// Rounds to nearest, ties to even, in extended precision.
int32_t ScaleToSpeed(int64_t component, long double radius)
{
    long double scaled = static_cast<long double>(Speed * component) / radius;
    return static_cast<int32_t>(std::nearbyintl(scaled));
}

} // namespace

void Steer(InsectState& insect)
{
    if (insect.x == insect.centreX && insect.y == insect.centreY)
        return;
    // 64-bit throughout: an insect spiralling far off the screen would
    // overflow a 32-bit sum of squares within days of flight.
    int64_t vx = -int64_t { insect.turn } * (int64_t { insect.y } - insect.centreY);
    int64_t vy = int64_t { insect.turn } * (int64_t { insect.x } - insect.centreX);
    long double sumOfSquares = static_cast<long double>(vx) * vx + static_cast<long double>(vy) * vy;
    long double radius = std::sqrt(sumOfSquares);
    insect.vx = ScaleToSpeed(vx, radius);
    insect.vy = ScaleToSpeed(vy, radius);
}

void SwitchCentre(InsectState& insect, platform::Random& random, platform::Size screen)
{
    if (!(insect.x > 0 && insect.y > 0 && insect.x < screen.width && insect.y < screen.height))
        return;
    if (random.Below(30) != 1)
        return;
    int32_t k = random.Below(10);
    insect.turn = -insect.turn;
    insect.centreX = insect.x - k * insect.turn * insect.vy;
    insect.centreY = insect.y + k * insect.turn * insect.vx;
}

void Step(InsectState& insect)
{
    insect.x += insect.vx;
    insect.y += insect.vy;
}

int64_t SquaredDistance(const InsectState& insect, platform::Point pointer)
{
    // Beyond 2^31 on an axis the answer is "far" whatever its exact value;
    // capping keeps the sum of two squares inside 64 bits.
    constexpr int64_t Cap = INT32_MAX;
    int64_t dx = std::min(std::abs(int64_t { pointer.x } - insect.x - HalfSprite), Cap);
    int64_t dy = std::min(std::abs(int64_t { pointer.y } - insect.y - HalfSprite), Cap);
    return dx * dx + dy * dy;
}

} // namespace tarvick::insect
