// The screen through GDI: the whole-screen device context, fetched for each
// operation, and 32-bit bitmaps in memory device contexts.
//
// Where Windows composes the desktop, what is written on the screen's device
// context is painted over at the compositor's next frame, so there the
// insect lives in a layered window of its own. The screen operations are
// then read for what they mean: a bitmap read from the screen at (x, y) and
// not changed since holds what lies beneath (x, y), so copying it back there
// is the window leaving; any other copy to the screen shows that block at
// (x, y), in the window, its pixels that the images inked opaque and the
// rest letting the desktop through. A read of the screen where the window
// stands, or stood at the showing before, takes what the window covers
// there: under Wine the screen holds the window too, and the pane the
// window has just emptied may still show on it.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tarvick::platform::win32 {

struct DeleteDc {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct DeleteGdiObject {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DeleteDc>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteGdiObject>;

// A square 32-bit bitmap, selected into a memory DC of its own for as long as
// it lives, and what the screen operations know of its pixels.
class Win32Bitmap final : public Bitmap {
public:
    explicit Win32Bitmap(int side);
    ~Win32Bitmap() override;
    Win32Bitmap(const Win32Bitmap&) = delete;
    Win32Bitmap& operator=(const Win32Bitmap&) = delete;

    int Side() const override { return side_; }
    HDC Dc() const { return dc_.get(); }
    // 0x00RRGGBB in the low bytes, top row first. GdiFlush before reading
    // what GDI drew.
    uint32_t* Bits() const { return bits_; }
    size_t Count() const { return size_t(side_) * size_t(side_); }

    // False once a read of the screen failed (the screen was not to be had):
    // what it holds says nothing of the screen, so it is not drawn.
    bool known = true;
    // The screen block it was read from, its pixels not changed since but
    // for those the images inked.
    std::optional<Point> readFrom;
    std::vector<bool> inked;
    // What the screen read gave, before any ink: what lies beneath.
    std::vector<Rgb> beneath;

private:
    int side_;
    MemoryDc dc_;
    BitmapHandle bitmap_;
    uint32_t* bits_ = nullptr;
    HGDIOBJ original_ = nullptr; // the DC's own bitmap, put back before deletion
};

// How the screen draws. Only Detect is for the program; the others let the
// tests pin one down.
enum class DrawingMode {
    // The layered window where Windows composes the desktop, the screen's
    // device context elsewhere.
    Detect,
    Screen,
    Layered,
};

class LayeredWindow;

class Win32Screen final : public Screen {
public:
    Win32Screen(HINSTANCE instance, DrawingMode mode);
    ~Win32Screen() override;

    bool DrawsInLayeredWindow() const { return layered_ != nullptr; }
    // After the program's end: keeps what the layered window shows (the
    // splat) until it is clicked, a close request comes, or `limit` passes.
    void KeepLayeredShown(Milliseconds limit);

    Size ScreenSize() override;
    std::unique_ptr<Bitmap> CreateBitmap(int side, std::span<const Rgb> pixels) override;
    std::unique_ptr<Bitmap> CreateCompatibleBitmap(int side) override;
    void CopyFromScreen(int32_t x, int32_t y, Bitmap& dst) override;
    void CopyToScreen(const Bitmap& src, int32_t x, int32_t y) override;
    void AndInto(const Bitmap& src, Bitmap& dst) override;

private:
    // A showing of the window: where, its opaque pixels, and what lies
    // beneath them, as far as it is known.
    struct Covered {
        Point at;
        int side = 0;
        std::vector<bool> opaque;
        std::vector<Rgb> beneath;
    };

    void TakeWhatTheWindowCovers(Point at, Win32Bitmap& dst) const;
    void ShowInWindow(const Win32Bitmap& src, Point at);

    std::unique_ptr<LayeredWindow> layered_;
    // The showing before and the latest.
    std::array<Covered, 2> covered_;
};

class Win32Pointer final : public Pointer {
public:
    Point CursorPos() override;

private:
    // Where the pointer was last seen; far from everything until then.
    Point last_ { INT32_MIN, INT32_MIN };
};

} // namespace tarvick::platform::win32
