/*
 * Turns three character drawings into pixel arrays while the program is being compiled, so nothing
 * is decoded at run time. Each drawing goes through Decode, which checks its shape and has Colour
 * translate it mark by mark. The header's extern declarations give these constexpr arrays external
 * linkage, which lets the form hand them to CreateBitmap.
 */
#include "assets/images.h"

#include <string_view>

namespace tarvick::assets {
namespace {

constexpr platform::Rgb Colour(char mark)
{
    switch (mark) {
    case '.': return White;
    case '#': return Black;
    case 'g': return Grey;
    case 'o': return Olive;
    case 'r': return Red;
    case 'p': return PinkRed;
    }
    throw "unknown colour mark"; // not constant: stops the build
}

// Too few rows also stop the build: the missing ones are empty views, whose size 0 fails the width
// check.
constexpr Pixels Decode(std::array<std::string_view, ImageSide> rows)
{
    Pixels pixels {};
    for (int y = 0; y < ImageSide; ++y) {
        if (rows[y].size() != ImageSide)
            throw "row is not a sprite's side wide";
        // Row-major, top row first: in Image, the '#' at x = 13 of row y = 2 lands at 2 * 20 + 13
        // = 53.
        for (int x = 0; x < ImageSide; ++x)
            pixels[y * ImageSide + x] = Colour(rows[y][x]);
    }
    return pixels;
}

} // namespace

constexpr Pixels Image = Decode({
    "....................",
    "....................",
    ".............##.....",
    ".............#.#....",
    "...........##..#....",
    "..........#....##...",
    "........#.#..g####..",
    ".......#o#.g##...#..",
    "......####.#.....#..",
    ".....#...###.g..##..",
    "....#...#.#r#####...",
    "........#.##rr......",
    ".......#..#.rrr.....",
    ".........#..#rr.....",
    "..............##....",
    "................#...",
    "....................",
    "....................",
    "....................",
    "....................",
});

// Shares Image's 20 by 20 grid, so the form can swap the two on alternate flight ticks without
// moving the corner.
constexpr Pixels Image1 = Decode({
    "....................",
    "....................",
    "....................",
    "....................",
    "....................",
    ".........#..........",
    "........#.#.........",
    ".......#o#.#........",
    "......####.#........",
    ".....#...####.......",
    "....#...#.#r###.....",
    "........#.##rg.#....",
    ".......#..#.rrg.#...",
    ".........#..#rr###..",
    "..............##....",
    "................#...",
    "....................",
    "....................",
    "....................",
    "....................",
});

constexpr Pixels mort1 = Decode({
    "....................",
    "...........r........",
    "......rr#...........",
    "....r...#....pppr...",
    "..r..rr.####.pp.p...",
    ".....#.r#r...#p.r...",
    "...rr#r####rr#p.r...",
    "..rrrr##r##rr#..#...",
    "..r..r##r########...",
    "....r...rr##..##....",
    "..prr..r.r##rr......",
    "..ppr.r..rrp..r.....",
    "...prr#..r.rr.......",
    "......#..r.rrpr.....",
    "......#...r.rr......",
    "......##...r........",
    ".....##....r........",
    ".....#....rr........",
    "..........rrr.......",
    "....................",
});

} // namespace tarvick::assets
