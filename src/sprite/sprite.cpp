#include "sprite/sprite.h"

namespace tarvick::sprite {

Sprite::Sprite(platform::Screen& screen, platform::Bitmap& sauve, platform::Bitmap& poub)
    : screen_(screen)
    , sauve_(sauve)
    , poub_(poub)
{
}

void Sprite::SaveFirstBackground()
{
    screen_.CopyFromScreen(drawnX, drawnY, sauve_);
}

// Erase before saving: old and new squares usually overlap, and the old
// sprite must not end up in the new background.
void Sprite::Draw(int32_t nx, int32_t ny, const platform::Bitmap& image)
{
    screen_.CopyToScreen(sauve_, drawnX, drawnY);
    screen_.CopyFromScreen(nx, ny, sauve_);
    screen_.CopyFromScreen(nx, ny, poub_);
    screen_.AndInto(image, poub_);
    screen_.CopyToScreen(poub_, nx, ny);
}

void Sprite::MoveSprite(int32_t nx, int32_t ny, const platform::Bitmap& frame)
{
    Draw(nx, ny, frame);
    drawnX = nx;
    drawnY = ny;
}

void Sprite::DrawSplat(int32_t x, int32_t y, const platform::Bitmap& mort1)
{
    Draw(x, y, mort1);
}

} // namespace tarvick::sprite
