// The X11 screen's own state, shared by its rooms: the copies (screen.cpp)
// and the switches between the root and the overlay (screen_modes.cpp).
#pragma once

#include "platform/x11/block_ledger.h"
#include "platform/x11/desktop.h"
#include "platform/x11/monitors.h"
#include "platform/x11/overlay.h"
#include "platform/x11/pixels.h"
#include "platform/x11/x11_internal.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tarvick::platform::x11 {

// The protocol carries coordinates in 16 bits. A block outside that range
// lies off every possible screen; sent as it is, it would wrap round onto it.
inline bool Reachable(int32_t x, int32_t y, int side)
{
    constexpr int32_t Limit = std::numeric_limits<int16_t>::max();
    return x > -side && y > -side && x <= Limit && y <= Limit;
}

// Where and how the program draws on a server.
struct Drawing {
    // XWayland: reads of the root show nothing, the background is white.
    bool whiteBackground = false;
    bool inOverlay = false;
    bool followCompositor = false;
    // The bitmaps'.
    Visual* visual = nullptr;
    int depth = 0;
    OverlayWindow::Kind overlay;
};

Drawing ChooseDrawing(Connection::State& x, DrawingMode mode);

struct X11Screen::Impl final : ScreenEvents {
    Impl(Connection::State& x_, DrawingMode mode);
    ~Impl() override;

    std::unique_ptr<X11Bitmap> NewBitmap(int side);

    void Read(Point at, const X11Bitmap& dst);
    void ReadBeneathOverlay(Point at, Pixmap dst, int side);
    void FillWhite(Pixmap dst, int side);
    void ShowInOverlay(Pixmap content, int side, Point at, const Mask& opaque, std::optional<Pixmap> knownBeneath);
    OverlayWindow& Overlay(int side);
    void EnterOverlay();
    void LeaveOverlay();
    bool OverlayShows() const { return overlay && overlay->Mapped() && !leaving; }

    void Handle(const XEvent& event) override;
    void Settle() override;

    Connection::State& x;
    // Where the program flies, in the root.
    Monitor monitor;
    Drawing drawing;
    Visual& visual;
    int depth;
    PixelFormat format;
    DepthPixmap gcDrawable { x.display, x.root, depth };
    OwnedGc copy { x.display, gcDrawable.Get(), GXcopy };
    OwnedGc bitwiseAnd { x.display, gcDrawable.Get(), GXand };

    bool whiteBackground = drawing.whiteBackground;
    std::optional<OwnedGc> whiteFill;
    std::optional<CompositorWatch> compositor; // when the mode follows it
    bool inOverlay = drawing.inOverlay;

    BlockLedger ledger;

    // Made the first time it is needed.
    std::unique_ptr<OverlayWindow> overlay;
    std::unique_ptr<X11Bitmap> beneath; // what the overlay covers
    std::unique_ptr<X11Bitmap> spare;
    bool leaving = false; // erased, but still mapped until the requests go
    bool clicked = false;
};

} // namespace tarvick::platform::x11
