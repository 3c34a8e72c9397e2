// The screen through GDI: the whole-screen device context, fetched for each
// operation, and bitmaps compatible with it held in memory device contexts.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <memory>
#include <type_traits>

namespace tarvick::platform::win32 {

struct DeleteDc {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct DeleteGdiObject {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DeleteDc>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteGdiObject>;

// A square bitmap in the screen's format, selected into a memory DC of its
// own for as long as it lives.
class Win32Bitmap final : public Bitmap {
public:
    Win32Bitmap(HDC screen, int side);
    ~Win32Bitmap() override;
    Win32Bitmap(const Win32Bitmap&) = delete;
    Win32Bitmap& operator=(const Win32Bitmap&) = delete;

    int Side() const override { return side_; }
    HDC Dc() const { return dc_.get(); }

private:
    int side_;
    MemoryDc dc_;
    BitmapHandle bitmap_;
    HGDIOBJ original_ = nullptr; // the DC's own bitmap, put back before deletion
};

class Win32Screen final : public Screen {
public:
    Size ScreenSize() override;
    std::unique_ptr<Bitmap> CreateBitmap(int side, std::span<const Rgb> pixels) override;
    std::unique_ptr<Bitmap> CreateCompatibleBitmap(int side) override;
    void CopyFromScreen(int32_t x, int32_t y, Bitmap& dst) override;
    void CopyToScreen(const Bitmap& src, int32_t x, int32_t y) override;
    void AndInto(const Bitmap& src, Bitmap& dst) override;
};

class Win32Pointer final : public Pointer {
public:
    Point CursorPos() override;

private:
    // Where the pointer was last seen; far from everything until then.
    Point last_ { INT32_MIN, INT32_MIN };
};

} // namespace tarvick::platform::win32
