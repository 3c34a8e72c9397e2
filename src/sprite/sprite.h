// Save-under drawing straight onto the screen: the pixels under the sprite are
// kept in `sauve` and painted back before each move.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace tarvick::sprite {

// The side of every image, buffer and screen block the sprite handles.
constexpr int SpriteSize = 20;
// Where the sprite's corner, and the insect's, stand at the start.
constexpr platform::Point StartCorner { 100, 100 };

class Sprite {
public:
    // sauve and poub are screen-compatible SpriteSize buffers.
    Sprite(platform::Screen& screen, platform::Bitmap& sauve, platform::Bitmap& poub);

    // Where the sprite stands, and where `sauve` was taken from.
    int32_t drawnX = StartCorner.x;
    int32_t drawnY = StartCorner.y;

    void SaveFirstBackground();
    void MoveSprite(int32_t nx, int32_t ny, const platform::Bitmap& frame);
    // Like a move, but the splat stays: the drawn position does not change.
    void DrawSplat(int32_t x, int32_t y, const platform::Bitmap& mort1);

private:
    void Draw(int32_t nx, int32_t ny, const platform::Bitmap& image);

    platform::Screen& screen_;
    platform::Bitmap& sauve_;
    platform::Bitmap& poub_;
};

} // namespace tarvick::sprite
