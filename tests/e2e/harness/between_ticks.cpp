#include "harness/between_ticks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace tarvick::e2e {

namespace {

// `frame` at (x, y) shows exactly on each of its dark pixels in the screen.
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

constexpr int Step = 15; // the most a tick moves the insect, each way
constexpr int Reach = 4 * Step; // a few ticks' steps
// A pane's picture is late by a tick or two: the pane stood at a place of
// the insect's, a tick or two from one of the last places it was seen at
// (a loaded machine's looks miss some).
constexpr size_t LateBack = 6;

bool WhereAPaneMayStand(int x, int y, const std::vector<Sighting>& before)
{
    for (size_t back = 0; back < LateBack && back < before.size(); ++back) {
        const Sighting& seen = before[before.size() - 1 - back];
        if (std::abs(seen.x - x) <= 2 * Step && std::abs(seen.y - y) <= 2 * Step)
            return true;
    }
    return false;
}

// A picture drawn at (toX, toY) and shown where its pane stood, (x, y): a
// tick or more before. A place the insect was seen at is one; elsewhere the
// insect must have flown at least a step from there (15 px, 10 of them at
// least along one axis): a frame a pixel or two off its place is none.
bool MovedOn(int x, int y, int toX, int toY, const std::vector<Sighting>& before)
{
    for (size_t back = 0; back < LateBack && back < before.size(); ++back) {
        const Sighting& seen = before[before.size() - 1 - back];
        if (seen.x == x && seen.y == y)
            return true;
    }
    return std::max(std::abs(toX - x), std::abs(toY - y)) >= 10;
}

// What a pane shows: `frame`'s shape with its corner at `at`, in the colours
// of the background at `colours` (where the frame was drawn; at `at`
// unless the picture came before its place).
struct PanePicture {
    Frame frame;
    int x, y;
    int colourX, colourY;
};

struct Ink {
    int i, j;
    uint32_t colour;
};

// A flight frame's pixels that are not white.
const std::vector<Ink>& InkOf(Frame frame)
{
    static const std::array<std::vector<Ink>, 2> inks = [] {
        std::array<std::vector<Ink>, 2> all;
        for (size_t f = 0; f < 2; ++f) {
            const assets::Pixels& pixels = PixelsOf(f == 0 ? Frame::Image : Frame::Image1);
            for (int j = 0; j < SpriteSide; ++j)
                for (int i = 0; i < SpriteSide; ++i)
                    if (uint32_t ink = pixels[size_t(j * SpriteSide + i)]; ink != 0xFFFFFF)
                        all[f].push_back({ i, j, ink });
        }
        return all;
    }();
    return inks[frame == Frame::Image ? 0 : 1];
}

// At least a third of `pane`'s pixels of ink `black` (or of every other ink)
// show as it draws them: worth trying. The other pane may cover the rest.
bool PartlyShows(const RgbImage& background, const RgbImage& image, const PanePicture& pane, bool black)
{
    int inked = 0;
    int shown = 0;
    for (const Ink& ink : InkOf(pane.frame)) {
        if ((ink.colour == 0) != black)
            continue;
        ++inked;
        int x = pane.x + ink.i;
        int y = pane.y + ink.j;
        int u = pane.colourX + ink.i;
        int v = pane.colourY + ink.j;
        if (!image.Contains(x, y) || !background.Contains(u, v))
            return false;
        shown += image.At(x, y) == (background.At(u, v) & ink.colour);
    }
    return shown * 3 >= inked;
}

// The screen shows `upper` above `lower` and the background elsewhere.
bool ShowsThePanes(const RgbImage& background, const RgbImage& image, const Box& changed, const PanePicture& lower,
    const PanePicture& upper)
{
    auto inside = [](const PanePicture& pane, int x, int y) {
        return x >= pane.x && y >= pane.y && x < pane.x + SpriteSide && y < pane.y + SpriteSide;
    };
    for (int y = changed.top; y < changed.bottom; ++y)
        for (int x = changed.left; x < changed.right; ++x)
            if (image.At(x, y) != background.At(x, y) && !inside(lower, x, y) && !inside(upper, x, y))
                return false;
    for (const PanePicture& square : { lower, upper })
        for (int j = 0; j < SpriteSide; ++j)
            for (int i = 0; i < SpriteSide; ++i) {
                int x = square.x + i;
                int y = square.y + j;
                if (!image.Contains(x, y))
                    continue;
                uint32_t expected = background.At(x, y);
                for (const PanePicture& pane : { lower, upper }) {
                    if (!inside(pane, x, y))
                        continue;
                    int u = x - pane.x;
                    int v = y - pane.y;
                    uint32_t ink = PixelsOf(pane.frame)[size_t(v * SpriteSide + u)];
                    if (ink != 0xFFFFFF)
                        expected = background.At(pane.colourX + u, pane.colourY + v) & ink;
                }
                if (image.At(x, y) != expected)
                    return false;
            }
    return true;
}

} // namespace

std::vector<Sighting> TwoPanesAtOnce(const RgbImage& background, const RgbImage& image,
    const std::vector<Sighting>& before)
{
    Difference difference = Compare(background, image);
    const Box& changed = difference.bounds;
    if (difference.pixels == 0 || changed.right - changed.left > SpriteSide + Reach
        || changed.bottom - changed.top > SpriteSide + Reach)
        return {};
    // Frames drawn where they stand, and pictures where their pane stood
    // before, that may be part of the look. Black is black whatever lies
    // beneath: the other inks tell where a picture's colours come from.
    auto partly = [&](const PanePicture& pane) {
        return PartlyShows(background, image, pane, true) && PartlyShows(background, image, pane, false);
    };
    std::vector<PanePicture> exact;
    std::vector<PanePicture> late;
    for (Frame frame : FlightFrames) {
        for (int y = changed.top - SpriteSide; y <= changed.bottom; ++y)
            for (int x = changed.left - SpriteSide; x <= changed.right; ++x)
                if (PanePicture pane { frame, x, y, x, y }; partly(pane))
                    exact.push_back(pane);
        for (int y = changed.top - SpriteSide; y <= changed.bottom; ++y)
            for (int x = changed.left - SpriteSide; x <= changed.right; ++x) {
                if (!WhereAPaneMayStand(x, y, before) || !PartlyShows(background, image, { frame, x, y, x, y }, true))
                    continue;
                for (int dy = -Reach; dy <= Reach; ++dy)
                    for (int dx = -Reach; dx <= Reach; ++dx)
                        if (PanePicture pane { frame, x, y, x + dx, y + dy };
                            (dx != 0 || dy != 0) && MovedOn(x, y, x + dx, y + dy, before)
                            && PartlyShows(background, image, pane, false))
                            late.push_back(pane);
            }
    }
    // One pane's frame where it stands, the other's a tick apart, the wings
    // the other way; either above.
    for (const std::vector<PanePicture>* others : { &exact, &late })
        for (const PanePicture& shown : exact)
            for (const PanePicture& other : *others) {
                int apartX = std::abs(other.colourX - shown.colourX);
                int apartY = std::abs(other.colourY - shown.colourY);
                if (other.frame == shown.frame || apartX > Step || apartY > Step || (apartX == 0 && apartY == 0))
                    continue;
                if (ShowsThePanes(background, image, changed, shown, other)
                    || ShowsThePanes(background, image, changed, other, shown)) {
                    std::vector<Sighting> drawn { { shown.x, shown.y, shown.frame } };
                    if (others == &exact)
                        drawn.push_back({ other.x, other.y, other.frame });
                    return drawn;
                }
            }
    return {};
}

bool TwoTicksAtOnce(const RgbImage& background, const RgbImage& image)
{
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
                PanePicture newer { newerFrame, x, y, x, y };
                for (int dy = -Step; dy <= Step; ++dy)
                    for (int dx = -Step; dx <= Step; ++dx) {
                        PanePicture older { olderFrame, x + dx, y + dy, x + dx, y + dy };
                        if ((dx != 0 || dy != 0) && ShowsThePanes(background, image, changed, older, newer))
                            return true;
                    }
            }
    }
    return false;
}

std::optional<Sighting> PictureBeforeItsPlace(const RgbImage& background, const RgbImage& image, Frame frame,
    const Sighting& shownAt)
{
    Box changed = Compare(background, image).bounds;
    if (changed.left < shownAt.x || changed.top < shownAt.y || changed.right > shownAt.x + SpriteSide
        || changed.bottom > shownAt.y + SpriteSide)
        return std::nullopt;
    const assets::Pixels& pixels = PixelsOf(frame);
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
                return Sighting { shownAt.x + dx, shownAt.y + dy, frame };
        }
    }
    return std::nullopt;
}

bool LateMove(const RgbImage& background, const RgbImage& image, Frame frame, const Sighting& shownAt)
{
    return PictureBeforeItsPlace(background, image, frame, shownAt).has_value();
}

std::optional<std::pair<Sighting, Sighting>> PictureWhereAPaneStood(const RgbImage& background, const RgbImage& image,
    const std::vector<Sighting>& before)
{
    Box changed = Compare(background, image).bounds;
    for (Frame frame : FlightFrames)
        for (int y = changed.bottom - SpriteSide; y <= changed.top; ++y)
            for (int x = changed.right - SpriteSide; x <= changed.left; ++x)
                if (WhereAPaneMayStand(x, y, before))
                    if (std::optional<Sighting> drawn = PictureBeforeItsPlace(background, image, frame, { x, y, frame });
                        drawn && MovedOn(x, y, drawn->x, drawn->y, before))
                        return std::pair { Sighting { x, y, frame }, *drawn };
    return std::nullopt;
}

} // namespace tarvick::e2e
