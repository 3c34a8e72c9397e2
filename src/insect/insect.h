// The insect's state and the arithmetic of its flight and of the pointer's
// distance. Pure functions: the form's tick calls them in order.
#pragma once

#include "platform/platform.h"
#include "sprite/sprite.h"

#include <cstdint>

namespace tarvick::insect {

constexpr int32_t Speed = 15;
constexpr int32_t HalfSprite = sprite::SpriteSize / 2; // from the sprite's corner to its centre
// Squared distances from the sprite's centre: a pointer nearer than these
// squashes the insect, or wakes it at rest.
constexpr int64_t TouchDistance2 = 200;
constexpr int64_t WakeDistance2 = 10000;

struct InsectState {
    int32_t x = sprite::StartCorner.x;
    int32_t y = sprite::StartCorner.y;
    int32_t vx = 10;
    int32_t vy = 10;
    int32_t centreX = 200;
    int32_t centreY = 200;
    int32_t turn = +1; // +1 clockwise on the screen, -1 anticlockwise
    bool wingsUp = false;
    bool flying = true;

    friend bool operator==(const InsectState&, const InsectState&) = default;
};

// Swaps the wing frame.
void FlapWings(InsectState& insect);

// Points the velocity along the tangent of the circle around the centre,
// length Speed. Off the centre only; on it the velocity stays.
void Steer(InsectState& insect);

// Now and then, while the corner is strictly inside the screen, jumps to a
// new centre beyond the insect and turns the other way.
void SwitchCentre(InsectState& insect, platform::Random& random, platform::Size screen);

void Step(InsectState& insect);

// Squared distance from the sprite's centre to the pointer. Exact while each
// axis is under 2^31 apart; never overflows.
int64_t SquaredDistance(const InsectState& insect, platform::Point pointer);

} // namespace tarvick::insect
