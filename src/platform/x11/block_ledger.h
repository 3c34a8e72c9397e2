// Where each block of pixels came from, as far as the screen can tell without
// reading anything back: enough to know an erase (a block read from the
// screen, copied back where it came from) from a drawing, which pixels of a
// drawing are more than the background, and which bitmap still holds what
// lies beneath a block drawn on the root. Only bookkeeping: no X in here.
#pragma once

#include "platform/platform.h"

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tarvick::platform::x11 {

// One pixel per entry (0 or 1), top row first: a byte each, not a bit, so
// that the tick's bookkeeping is plain loops over bytes.
using Mask = std::vector<unsigned char>;

// Every pixel of a side × side block.
Mask FullMask(int side);

// A pixmap's id on the server (an XID), carried, never used, here.
using DrawableId = unsigned long;

// What the screen knows of a bitmap's pixels.
struct Provenance {
    DrawableId pixmap = 0;
    int side = 0;
    // The screen block the pixels were read from...
    std::optional<Point> readFrom;
    // ...but for these, changed since; all of them when not read.
    Mask changed;
    // Its non-white pixels, the only ones an AND into another bitmap changes.
    Mask ink;
    // Bumped by every change of the pixels.
    unsigned long version = 0;
    // Which of the screen's reads filled it last: the higher, the later.
    unsigned long readOrder = 0;

    // A new bitmap's: read from nowhere, all ink.
    static Provenance Unread(DrawableId pixmap, int side);
    // The pixels are the screen block at `at`, untouched.
    bool Holds(Point at) const;
    // Which pixels shown at `at` are more than what lies there: those
    // changed since they were read from `at`, all when read elsewhere.
    Mask OpaqueAt(Point at) const;
    // Filled with `pixels`: white ones leave what an AND meets as it was.
    void Painted(std::span<const Rgb> pixels);
    // `src` ANDed into these pixels: its ink changes them.
    void AndedWith(const Provenance& src);
};

// A block drawn on the screen and not erased, and what lay beneath it, as
// far as the bitmaps that held them still hold them.
struct Placement {
    Point at;
    int side = 0;
    std::weak_ptr<Provenance> content;
    unsigned long contentVersion = 0;
    std::weak_ptr<Provenance> beneath;
    unsigned long beneathVersion = 0;
    Mask opaque;

    // The pixmap of `held`, if it still has the pixels it had.
    static std::optional<DrawableId> Still(const std::weak_ptr<Provenance>& held, unsigned long version);
};

// The part of one rectangle that lies within another.
struct Overlap {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
};

Overlap Intersect(Point a, int32_t aWidth, int32_t aHeight, Point b, int32_t bWidth, int32_t bHeight);

// The screen's reads, its bitmaps and the block it drew last on the root.
class BlockLedger {
public:
    // From now on a bitmap that may hold what lies beneath a drawing.
    void Track(std::weak_ptr<Provenance> pixels);
    // `pixels` now hold the screen block at `at`.
    void NoteRead(Provenance& pixels, Point at);
    // The bitmap read last from `at` and untouched since, if any.
    std::weak_ptr<Provenance> LatestRead(Point at) const;

    // `drawn` was copied to the root at `at`: an erase when it holds what
    // lies there, a drawing otherwise.
    void NoteRootDrawing(const std::shared_ptr<Provenance>& drawn, Point at);
    // The drawing on the root, now to be shown elsewhere; none is left.
    std::optional<Placement> TakeRootDrawing() { return std::exchange(onRoot_, std::nullopt); }
    void SetRootDrawing(Placement placement) { onRoot_ = std::move(placement); }

private:
    std::vector<std::weak_ptr<Provenance>> bitmaps_;
    unsigned long reads_ = 0;
    std::optional<Placement> onRoot_;
    // The erased drawing's mask, for the next one's: a tick allocates none.
    Mask spareOpaque_;
};

} // namespace tarvick::platform::x11
