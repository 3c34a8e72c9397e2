/*
 * Keeps the record of which screen block each bitmap was read from and of the one drawing standing
 * on the root. A read marks a bitmap as an untouched copy and an AND marks pixels as changed;
 * NoteRootDrawing goes by these marks to tell an erase from a drawing. A Placement remembers
 * version numbers, so Still can later tell whether a bitmap was read into or ANDed since. Bitmaps
 * are held weakly, so the ledger keeps none alive.
 */
#include "platform/x11/block_ledger.h"

#include <algorithm>
#include <utility>

namespace tarvick::platform::x11 {

namespace {

bool NoneSet(const Mask& mask)
{
    return std::find(mask.begin(), mask.end(), 1) == mask.end();
}

// In place: the tick reuses the masks it has.
void SetAll(Mask& mask, int side, bool set)
{
    mask.assign(size_t(side) * size_t(side), set ? 1 : 0);
}

} // namespace

Mask FullMask(int side)
{
    return Mask(size_t(side) * size_t(side), 1);
}

Provenance Provenance::Unread(DrawableId pixmap, int side)
{
    return { pixmap, side, std::nullopt, FullMask(side), FullMask(side), 0, 0 };
}

bool Provenance::Holds(Point at) const
{
    // An empty readFrom equals no point, so a bitmap never read holds nothing.
    return readFrom == at && NoneSet(changed);
}

Mask Provenance::OpaqueAt(Point at) const
{
    return readFrom == at ? changed : FullMask(side);
}

void Provenance::Painted(std::span<const Rgb> pixels)
{
    size_t n = std::min(ink.size(), pixels.size());
    // The top byte is masked off: 0x00FFFFFF and 0xFFFFFFFF both count as white.
    for (size_t i = 0; i < n; ++i)
        ink[i] = (pixels[i] & 0xFFFFFF) != 0xFFFFFF;
}

void Provenance::AndedWith(const Provenance& src)
{
    size_t n = std::min(changed.size(), src.ink.size());
    // Marks add up over several ANDs; only the next read clears them.
    for (size_t i = 0; i < n; ++i)
        changed[i] |= src.ink[i];
    // The resulting colours are not known here, so every pixel counts as ink from now on.
    SetAll(ink, side, true);
    ++version;
}

std::optional<DrawableId> Placement::Still(const std::weak_ptr<Provenance>& held, unsigned long version)
{
    std::shared_ptr<Provenance> pixels = held.lock();
    if (!pixels || pixels->version != version)
        return std::nullopt;
    return pixels->pixmap;
}

Overlap Intersect(Point a, int32_t aWidth, int32_t aHeight, Point b, int32_t bWidth, int32_t bHeight)
{
    // In 64 bits, since a block near the end of the int32_t range would overflow: 2147483600 + 104
    // does not fit. Blocks 32 wide at x = 10 and x = 30 share 30 to 42, a width of 12; blocks that
    // merely touch give an empty overlap.
    int64_t left = std::max<int64_t>(a.x, b.x);
    int64_t top = std::max<int64_t>(a.y, b.y);
    int64_t right = std::min<int64_t>(int64_t { a.x } + aWidth, int64_t { b.x } + bWidth);
    int64_t bottom = std::min<int64_t>(int64_t { a.y } + aHeight, int64_t { b.y } + bHeight);
    if (right <= left || bottom <= top)
        return {};
    return { int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top) };
}

void BlockLedger::Track(std::weak_ptr<Provenance> pixels)
{
    // Dropping the dead entries at each addition keeps the list from growing with every bitmap
    // ever made.
    std::erase_if(bitmaps_, [](const std::weak_ptr<Provenance>& held) { return held.expired(); });
    bitmaps_.push_back(std::move(pixels));
}

void BlockLedger::NoteRead(Provenance& pixels, Point at)
{
    pixels.readFrom = at;
    SetAll(pixels.changed, pixels.side, false);
    ++pixels.version;
    pixels.readOrder = ++reads_;
}

std::weak_ptr<Provenance> BlockLedger::LatestRead(Point at) const
{
    std::shared_ptr<Provenance> latest;
    for (const std::weak_ptr<Provenance>& held : bitmaps_) {
        std::shared_ptr<Provenance> pixels = held.lock();
        // Several bitmaps may hold the same block; the highest readOrder is the freshest view of
        // it.
        if (pixels && pixels->Holds(at) && (!latest || pixels->readOrder > latest->readOrder))
            latest = pixels;
    }
    return latest;
}

void BlockLedger::NoteRootDrawing(const std::shared_ptr<Provenance>& drawn, Point at)
{
    // An erase forgets the drawing only if it stood at this very point; one elsewhere leaves the
    // record alone.
    if (drawn->Holds(at)) {
        if (onRoot_ && onRoot_->at == at) {
            spareOpaque_ = std::move(onRoot_->opaque);
            onRoot_.reset();
        }
        return;
    }
    // Every tick erases one and draws the next: the mask's storage goes
    // from one to the next.
    Placement placement { at, drawn->side, drawn, drawn->version, LatestRead(at), 0,
        std::move(onRoot_ ? onRoot_->opaque : spareOpaque_) };
    // The same answer as OpaqueAt, but written into the storage just taken over.
    if (drawn->readFrom == at)
        placement.opaque = drawn->changed;
    else
        SetAll(placement.opaque, drawn->side, true);
    // Without such a bitmap `beneath` stays empty, and Still gives nothing for it.
    if (std::shared_ptr<Provenance> under = placement.beneath.lock())
        placement.beneathVersion = under->version;
    onRoot_ = std::move(placement);
}

} // namespace tarvick::platform::x11
