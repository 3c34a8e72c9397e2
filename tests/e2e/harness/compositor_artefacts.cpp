/*
 * Tells whether a captured image can be explained by a compositor caught in mid-frame. One test
 * rebuilds both whole frames and matches the image to them row by row; the other starts from the
 * box of changed pixels, tries the sprite positions that could cover it, and leaves the last word
 * to LateMove. Pixels must match exactly.
 */
#include "harness/compositor_artefacts.h"

#include <algorithm>

namespace tarvick::e2e {

bool TornBetween(const RgbImage& background, const RgbImage& image, const Sighting& earlier, const Sighting& later)
{
    if (image.width != background.width || image.height != background.height)
        return false;
    RgbImage first = Compose(background, earlier.frame, earlier.x, earlier.y);
    RgbImage second = Compose(background, later.frame, later.x, later.y);
    for (int y = 0; y < image.height; ++y) {
        // Both candidates start afresh on each row, so strips may alternate in any order. A row
        // that neither sprite touches matches both.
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
        // Tries just the places whose square holds the whole changed box: if the side were 32, a
        // box from x 100 to 110 would give x from 78 to 100. This also keeps the index into pixels
        // within the frame.
        for (int y = changed.bottom - SpriteSide; y <= changed.top; ++y)
            for (int x = changed.right - SpriteSide; x <= changed.left; ++x) {
                // Every changed pixel an ink pixel of the frame there.
                bool covers = true;
                // White leaves the background as it is when ANDed, so a changed pixel under white
                // rules the place out before the costlier LateMove.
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
