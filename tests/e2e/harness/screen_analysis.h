// Reading a snapshot of the screen against the background it was painted
// over: either the background exactly, or the background with one insect
// frame ANDed into one 20 × 20 square, or anything else (a fault).
#pragma once

#include "assets/images.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tarvick::e2e {

// 0x00RRGGBB, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint32_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// Bright, never black or white, and different from pixel to pixel, so that a
// block painted one pixel off its place cannot pass for the background.
RgbImage PatternedImage(int width, int height, uint32_t seed = 1);

enum class Frame { Image, Image1, mort1 };
const char* Name(Frame frame);
const assets::Pixels& PixelsOf(Frame frame);

constexpr int SpriteSide = assets::ImageSide;
constexpr std::initializer_list<Frame> FlightFrames { Frame::Image, Frame::Image1 };
constexpr std::initializer_list<Frame> SplatFrame { Frame::mort1 };

// Half-open pixel rectangle.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string Describe() const;
};

struct Difference {
    size_t pixels = 0; // how many differ
    Box bounds;        // around them, when there are any
};

Difference Compare(const RgbImage& background, const RgbImage& shot);

// The background with `frame` ANDed into the square at (x, y), clipped.
RgbImage Compose(const RgbImage& background, Frame frame, int x, int y);

struct Sighting {
    int x = 0; // corner of the sprite square; may lie off the screen
    int y = 0;
    Frame frame = Frame::Image;
    bool clipped = false; // part of the square is off the screen
    int CentreX() const { return x + SpriteSide / 2; }
    int CentreY() const { return y + SpriteSide / 2; }
    friend bool operator==(const Sighting&, const Sighting&) = default;
};

// Two frames at once, `newer` above `older` (its white pixels show what is
// beneath, `older` included): what a compositor shows when it paints between
// one showing of the insect and the taking away of the one before. Each
// frame ANDed into the background, or with `painted` in its own colours (as
// under XWayland).
RgbImage ComposeAbove(const RgbImage& background, const Sighting& older, const Sighting& newer, bool painted = false);

struct ScreenReading {
    enum class Kind { Background, Insect, Fault };
    Kind kind = Kind::Background;
    Sighting insect;       // for Insect
    Difference difference; // from the background
    // Where the look's snapshot was kept, if it was.
    std::string kept;
    std::string Describe() const;
};

std::ostream& operator<<(std::ostream& out, ScreenReading::Kind kind);
std::ostream& operator<<(std::ostream& out, Frame frame);

// Finds which of `frames`, if any, explains every difference between `shot`
// and `background`.
ScreenReading ReadScreen(const RgbImage& background, const RgbImage& shot,
    std::initializer_list<Frame> frames = FlightFrames);

// The same, for a frame shown in its own colours with its white let through
// (as under XWayland) rather than ANDed.
ScreenReading ReadPaintedScreen(const RgbImage& background, const RgbImage& shot,
    std::initializer_list<Frame> frames = FlightFrames);

// The shot as two flight frames at once, at two of `places` (where the
// program's windows stood about the shot, as the X server had them), one
// above the other, as ComposeAbove paints them: a compositor caught between
// two of the program's requests, the one pane at its new place and the
// other not yet away. The older and the newer, or nullopt if no such pair
// explains every pixel.
std::optional<std::pair<Sighting, Sighting>> ReadTwoFramesAt(const RgbImage& background, const RgbImage& shot,
    const std::vector<std::pair<int, int>>& places, bool painted);

} // namespace tarvick::e2e
