// The insect's two frames and its splat, a sprite's side square, top row first.
#pragma once

#include "platform/platform.h"
#include "sprite/sprite.h"

#include <array>

namespace tarvick::assets {

constexpr int ImageSide = sprite::SpriteSize;
using Pixels = std::array<platform::Rgb, ImageSide * ImageSide>;

// Colour key of the drawings.
constexpr platform::Rgb White = 0xFFFFFF;
constexpr platform::Rgb Black = 0x000000;
constexpr platform::Rgb Grey = 0x808080;
constexpr platform::Rgb Olive = 0x808000;
constexpr platform::Rgb Red = 0xFF0000;
constexpr platform::Rgb PinkRed = 0xFF0080;

extern const Pixels Image;  // wings raised
extern const Pixels Image1; // wings lowered
extern const Pixels mort1;  // the splat

} // namespace tarvick::assets
