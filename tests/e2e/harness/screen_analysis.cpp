/*
 * Turns a screen snapshot into a verdict by comparing it, pixel by pixel, with the background.
 * Compare counts the differing pixels and bounds them with a box; Read then tries the square
 * positions that could cover that box until a frame accounts for every visible pixel of its
 * square. ReadTwoFramesAt goes the other way, composing whole pictures of two frames and looking
 * for one equal to the shot. Throughout, a frame's white (0xFFFFFF) stands for "leave what is
 * beneath". Nothing is kept between calls.
 */
#include "harness/screen_analysis.h"

#include <algorithm>
#include <stdexcept>

namespace tarvick::e2e {

namespace {

// Each step can be undone (a shift XORed in, an odd multiplier modulo 2^32), so two different
// inputs never mix to the same value.
uint32_t Mix(uint32_t value)
{
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

// 0x40 .. 0xEF.
uint32_t BrightChannel(uint32_t noise) { return 0x40 + noise % 0xB0; }

} // namespace

// The row and seed are mixed first and the column is mixed into that, so a pixel depends on x, y
// and seed alone: the same seed gives the same picture again, and a wider or taller image only
// adds to it. The unsigned products wrap, as a hash may.
RgbImage PatternedImage(int width, int height, uint32_t seed)
{
    RgbImage image { width, height, std::vector<uint32_t>(size_t(width) * height) };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t noise = Mix(uint32_t(x) * 0x9E3779B1U ^ Mix(uint32_t(y) + seed * 0x85EBCA77U));
            image.At(x, y) = BrightChannel(noise) << 16 | BrightChannel(noise >> 8) << 8
                | BrightChannel(noise >> 16);
        }
    }
    return image;
}

const char* Name(Frame frame)
{
    switch (frame) {
    case Frame::Image: return "Image";
    case Frame::Image1: return "Image1";
    case Frame::mort1: return "mort1";
    }
    return "?";
}

// Throws for a value outside the enum, where Name only answers "?": a message can do without a
// name, but there are no pixels to hand back.
const assets::Pixels& PixelsOf(Frame frame)
{
    switch (frame) {
    case Frame::Image: return assets::Image;
    case Frame::Image1: return assets::Image1;
    case Frame::mort1: return assets::mort1;
    }
    throw std::logic_error("unknown frame");
}

std::string Box::Describe() const
{
    return "[" + std::to_string(left) + ", " + std::to_string(right) + ") x [" + std::to_string(top) + ", "
        + std::to_string(bottom) + ")";
}

Difference Compare(const RgbImage& background, const RgbImage& shot)
{
    if (background.width != shot.width || background.height != shot.height)
        throw std::invalid_argument("images of different sizes");
    Difference difference;
    Box& box = difference.bounds;
    // Starts inside out, so that the first differing pixel sets all four sides. One difference at
    // (5, 7) gives left 5, right 6, top 7, bottom 8: right and bottom lie one past the last pixel.
    box = { shot.width, shot.height, 0, 0 };
    for (int y = 0; y < shot.height; ++y) {
        const uint32_t* b = &background.pixels[size_t(y) * shot.width];
        const uint32_t* s = &shot.pixels[size_t(y) * shot.width];
        for (int x = 0; x < shot.width; ++x) {
            if (b[x] == s[x])
                continue;
            ++difference.pixels;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x + 1);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    // Without a difference the box is still inside out; callers get an empty one at 0 instead.
    if (difference.pixels == 0)
        box = {};
    return difference;
}

// White ink needs no case of its own, as ANDing 0xFFFFFF changes no colour. The corner may be
// negative or near the far edge: pixels that fall outside the image are dropped.
RgbImage Compose(const RgbImage& background, Frame frame, int x, int y)
{
    RgbImage result = background;
    const assets::Pixels& pixels = PixelsOf(frame);
    for (int row = 0; row < SpriteSide; ++row)
        for (int column = 0; column < SpriteSide; ++column)
            if (result.Contains(x + column, y + row))
                result.At(x + column, y + row) &= pixels[row * SpriteSide + column];
    return result;
}

namespace {

// `sighting`'s dark pixels over `result`: ANDed into the background, or in
// their own colours.
void PaintOver(RgbImage& result, const RgbImage& background, const Sighting& sighting, bool painted)
{
    const assets::Pixels& pixels = PixelsOf(sighting.frame);
    for (int row = 0; row < SpriteSide; ++row)
        for (int column = 0; column < SpriteSide; ++column) {
            uint32_t ink = pixels[row * SpriteSide + column];
            int x = sighting.x + column;
            int y = sighting.y + row;
            // The ink is ANDed with the background and not with `result`, so a newer frame's dark
            // pixel replaces the older one's. Over 0xC0A080, older ink 0x000000 and newer ink
            // 0x808080 leave 0x808080; ANDing into `result` would leave 0.
            if (ink != 0xFFFFFF && result.Contains(x, y))
                result.At(x, y) = painted ? ink : background.At(x, y) & ink;
        }
}

} // namespace

RgbImage ComposeAbove(const RgbImage& background, const Sighting& older, const Sighting& newer, bool painted)
{
    RgbImage result = background;
    // The order is the stacking: the second call overwrites the first wherever both have ink.
    PaintOver(result, background, older, painted);
    PaintOver(result, background, newer, painted);
    return result;
}

namespace {

// Whether `frame` at (x, y) gives exactly the shot's pixels within its square. Pixels off the
// screen cannot speak against it, so a clipped frame is judged by its visible part; what lies
// outside the square is the caller's to check.
bool FrameExplains(const RgbImage& background, const RgbImage& shot, Frame frame, int x, int y, bool painted = false)
{
    const assets::Pixels& pixels = PixelsOf(frame);
    for (int row = 0; row < SpriteSide; ++row) {
        for (int column = 0; column < SpriteSide; ++column) {
            int sx = x + column;
            int sy = y + row;
            if (!shot.Contains(sx, sy))
                continue;
            uint32_t ink = pixels[row * SpriteSide + column];
            uint32_t under = background.At(sx, sy);
            // With background 0xC0A080 and ink 0x202020, a painted frame must show 0x202020, an
            // ANDed one 0x002000.
            if (shot.At(sx, sy) != (painted ? (ink == 0xFFFFFF ? under : ink) : under & ink))
                return false;
        }
    }
    return true;
}

bool Clipped(const RgbImage& shot, int x, int y)
{
    return x < 0 || y < 0 || x + SpriteSide > shot.width || y + SpriteSide > shot.height;
}

} // namespace

namespace {

ScreenReading Read(const RgbImage& background, const RgbImage& shot, std::initializer_list<Frame> frames, bool painted)
{
    ScreenReading reading;
    reading.difference = Compare(background, shot);
    if (reading.difference.pixels == 0)
        return reading;
    // A fault until some frame explains the differences; both early returns and an unsuccessful
    // search rely on this.
    reading.kind = ScreenReading::Kind::Fault;
    const Box& box = reading.difference.bounds;
    if (box.right - box.left > SpriteSide || box.bottom - box.top > SpriteSide)
        return reading;
    // Every square holding all the differences; outside it shot == background.
    for (int y = box.bottom - SpriteSide; y <= box.top; ++y) {
        // With a side of 20 and differences from left 30 to right 46, x runs from 26 to 30:
        // further left the square would miss the last column, further right the first. Near the
        // screen's edge the range goes negative, which finds clipped frames. The first match wins,
        // by lowest y, then lowest x, then the order of `frames`.
        for (int x = box.right - SpriteSide; x <= box.left; ++x) {
            for (Frame frame : frames) {
                if (FrameExplains(background, shot, frame, x, y, painted)) {
                    reading.kind = ScreenReading::Kind::Insect;
                    reading.insect = { x, y, frame, Clipped(shot, x, y) };
                    return reading;
                }
            }
        }
    }
    return reading;
}

} // namespace

ScreenReading ReadScreen(const RgbImage& background, const RgbImage& shot, std::initializer_list<Frame> frames)
{
    return Read(background, shot, frames, false);
}

ScreenReading ReadPaintedScreen(const RgbImage& background, const RgbImage& shot, std::initializer_list<Frame> frames)
{
    return Read(background, shot, frames, true);
}

// Tries ordered pairs, so each two places are tested with either one on top. Three distinct places
// make 6 pairs, times 4 choices of frames: up to 24 whole images composed and compared, so
// `places` should stay short. Fewer than two distinct places give nullopt.
std::optional<std::pair<Sighting, Sighting>> ReadTwoFramesAt(const RgbImage& background, const RgbImage& shot,
    const std::vector<std::pair<int, int>>& places, bool painted)
{
    for (size_t below = 0; below < places.size(); ++below)
        for (size_t above = 0; above < places.size(); ++above) {
            // Compared by value, so a place listed twice is not paired with itself.
            if (places[below] == places[above])
                continue;
            for (Frame olderFrame : FlightFrames)
                for (Frame newerFrame : FlightFrames) {
                    Sighting older { places[below].first, places[below].second, olderFrame,
                        Clipped(shot, places[below].first, places[below].second) };
                    Sighting newer { places[above].first, places[above].second, newerFrame,
                        Clipped(shot, places[above].first, places[above].second) };
                    // Equality covers the whole image, so one stray pixel anywhere rules the pair
                    // out.
                    if (ComposeAbove(background, older, newer, painted) == shot)
                        return std::pair { older, newer };
                }
        }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, ScreenReading::Kind kind)
{
    switch (kind) {
    case ScreenReading::Kind::Background: return out << "Background";
    case ScreenReading::Kind::Insect: return out << "Insect";
    case ScreenReading::Kind::Fault: return out << "Fault";
    }
    return out << "?";
}

std::ostream& operator<<(std::ostream& out, Frame frame)
{
    return out << Name(frame);
}

std::string ScreenReading::Describe() const
{
    switch (kind) {
    case Kind::Background: return "the background";
    case Kind::Insect:
        return std::string(Name(insect.frame)) + " at (" + std::to_string(insect.x) + ", "
            + std::to_string(insect.y) + ")" + (insect.clipped ? ", clipped" : "");
    case Kind::Fault:
        return std::to_string(difference.pixels) + " pixels that no single frame explains, within "
            + difference.bounds.Describe() + (kept.empty() ? "" : " (kept: " + kept + ")");
    }
    return "?";
}

} // namespace tarvick::e2e
