#include "harness/compositor_artefacts.h"

#include <algorithm>

namespace tarvick::e2e {

// `frame` at (x, y) shows exactly on each of its dark pixels in the screen.
namespace {

bool InkShows(const RgbImage& background, const RgbImage& image, Frame frame, int x, int y)
{
    const assets::Pixels& pixels = PixelsOf(frame);
    for (int j = 0; j < SpriteSide; ++j)
        for (int i = 0; i < SpriteSide; ++i) {
            uint32_t ink = pixels[size_t(j * SpriteSide + i)];
            if (ink != 0xFFFFFF && image.Contains(x + i, y + j)
                && image.At(x + i, y + j) != (background.At(x + i, y + j) & ink))
                return false;
        }
    return true;
}

// The two squares show `newer` above `older` (its white pixels let through
// what is beneath, `older` included), the rest of the screen is known to be
// the background.
bool ShowsThePair(const RgbImage& background, const RgbImage& image, const Sighting& older, const Sighting& newer)
{
    for (const Sighting& square : { older, newer })
        for (int j = 0; j < SpriteSide; ++j)
            for (int i = 0; i < SpriteSide; ++i) {
                int x = square.x + i;
                int y = square.y + j;
                if (!image.Contains(x, y))
                    continue;
                uint32_t expected = background.At(x, y);
                for (const Sighting& drawn : { older, newer }) {
                    int u = x - drawn.x;
                    int v = y - drawn.y;
                    if (u < 0 || v < 0 || u >= SpriteSide || v >= SpriteSide)
                        continue;
                    uint32_t ink = PixelsOf(drawn.frame)[size_t(v * SpriteSide + u)];
                    if (ink != 0xFFFFFF)
                        expected = background.At(x, y) & ink;
                }
                if (image.At(x, y) != expected)
                    return false;
            }
    return true;
}

} // namespace

// The frames of two ticks in a row at once, a step apart, the newer above:
// the compositor took in one half of the overlay's swap of panes and painted
// before the other. Found in the look itself: a loaded compositor may show
// it for ticks that no other look caught.
bool TwoTicksAtOnce(const RgbImage& background, const RgbImage& image)
{
    constexpr int Step = 15;
    Difference difference = Compare(background, image);
    const Box& changed = difference.bounds;
    if (difference.pixels == 0 || changed.right - changed.left > SpriteSide + Step
        || changed.bottom - changed.top > SpriteSide + Step)
        return false;
    for (Frame newerFrame : FlightFrames) {
        // The wings flap every tick.
        Frame olderFrame = newerFrame == Frame::Image ? Frame::Image1 : Frame::Image;
        for (int y = changed.top - SpriteSide; y <= changed.bottom; ++y)
            for (int x = changed.left - SpriteSide; x <= changed.right; ++x) {
                if (!InkShows(background, image, newerFrame, x, y))
                    continue;
                Sighting newer { x, y, newerFrame };
                for (int dy = -Step; dy <= Step; ++dy)
                    for (int dx = -Step; dx <= Step; ++dx) {
                        Sighting older { x + dx, y + dy, olderFrame };
                        bool within = changed.left >= std::min(x, older.x) && changed.top >= std::min(y, older.y)
                            && changed.right <= std::max(x, older.x) + SpriteSide
                            && changed.bottom <= std::max(y, older.y) + SpriteSide;
                        if ((dx != 0 || dy != 0) && within && ShowsThePair(background, image, older, newer))
                            return true;
                    }
            }
    }
    return false;
}

// A pane's new picture where the pane last stood on the screen: picom, a
// frame behind, may paint a pane's new picture before it takes in the pane's
// move from its place two ticks back. `frame`'s shape at `shownAt`, in the
// colours of the background at the pane's new place, a step or a few away.
bool LateMove(const RgbImage& background, const RgbImage& image, Frame frame, const Sighting& shownAt)
{
    Box changed = Compare(background, image).bounds;
    if (changed.left < shownAt.x || changed.top < shownAt.y || changed.right > shownAt.x + SpriteSide
        || changed.bottom > shownAt.y + SpriteSide)
        return false;
    const assets::Pixels& pixels = PixelsOf(frame);
    constexpr int Reach = 4 * 15; // a few ticks' steps
    for (int dy = -Reach; dy <= Reach; ++dy) {
        for (int dx = -Reach; dx <= Reach; ++dx) {
            bool explains = dx != 0 || dy != 0;
            for (int j = 0; explains && j < SpriteSide; ++j) {
                for (int i = 0; explains && i < SpriteSide; ++i) {
                    int x = shownAt.x + i;
                    int y = shownAt.y + j;
                    if (!image.Contains(x, y))
                        continue;
                    uint32_t ink = pixels[size_t(j * SpriteSide + i)];
                    if (ink == 0xFFFFFF)
                        explains = image.At(x, y) == background.At(x, y);
                    else
                        explains = background.Contains(x + dx, y + dy)
                            && image.At(x, y) == (background.At(x + dx, y + dy) & ink);
                }
            }
            if (explains)
                return true;
        }
    }
    return false;
}

bool TornBetween(const RgbImage& background, const RgbImage& image, const Sighting& earlier, const Sighting& later)
{
    if (image.width != background.width || image.height != background.height)
        return false;
    RgbImage first = Compose(background, earlier.frame, earlier.x, earlier.y);
    RgbImage second = Compose(background, later.frame, later.x, later.y);
    for (int y = 0; y < image.height; ++y) {
        bool asFirst = true;
        bool asSecond = true;
        for (int x = 0; x < image.width && (asFirst || asSecond); ++x) {
            asFirst = asFirst && image.At(x, y) == first.At(x, y);
            asSecond = asSecond && image.At(x, y) == second.At(x, y);
        }
        if (!asFirst && !asSecond)
            return false;
    }
    return true;
}

bool PictureFromAnotherPlace(const RgbImage& background, const RgbImage& image)
{
    Difference difference = Compare(background, image);
    const Box& changed = difference.bounds;
    if (difference.pixels == 0 || changed.right - changed.left > SpriteSide
        || changed.bottom - changed.top > SpriteSide)
        return false;
    for (Frame frame : FlightFrames) {
        const assets::Pixels& pixels = PixelsOf(frame);
        for (int y = changed.bottom - SpriteSide; y <= changed.top; ++y)
            for (int x = changed.right - SpriteSide; x <= changed.left; ++x) {
                // Every changed pixel an ink pixel of the frame there.
                bool covers = true;
                for (int j = changed.top; covers && j < changed.bottom; ++j)
                    for (int i = changed.left; covers && i < changed.right; ++i)
                        if (image.At(i, j) != background.At(i, j))
                            covers = pixels[size_t((j - y) * SpriteSide + (i - x))] != 0xFFFFFF;
                if (covers && LateMove(background, image, frame, { x, y, frame }))
                    return true;
            }
    }
    return false;
}

} // namespace tarvick::e2e
