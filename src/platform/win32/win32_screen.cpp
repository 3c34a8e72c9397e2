#include "platform/win32/win32_screen.h"

#include <stdexcept>

namespace tarvick::platform::win32 {

namespace {

// The whole screen's device context for one operation.
class ScreenDc {
public:
    ScreenDc()
        : dc_(GetDC(nullptr))
    {
    }
    ~ScreenDc()
    {
        if (dc_)
            ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;

    HDC Get() const { return dc_; }

private:
    HDC dc_;
};

const Win32Bitmap& Native(const Bitmap& bitmap) { return static_cast<const Win32Bitmap&>(bitmap); }

} // namespace

Win32Bitmap::Win32Bitmap(HDC screen, int side)
    : side_(side)
    , dc_(CreateCompatibleDC(screen))
    , bitmap_(::CreateCompatibleBitmap(screen, side, side))
{
    if (!dc_ || !bitmap_)
        throw std::runtime_error("cannot create a bitmap: " + LastErrorText());
    original_ = SelectObject(dc_.get(), bitmap_.get());
}

Win32Bitmap::~Win32Bitmap()
{
    if (original_)
        SelectObject(dc_.get(), original_);
}

Size Win32Screen::ScreenSize()
{
    return { GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
}

std::unique_ptr<Bitmap> Win32Screen::CreateBitmap(int side, std::span<const Rgb> pixels)
{
    if (pixels.size() != size_t(side) * side)
        throw std::invalid_argument("bitmap pixels do not match its side");
    auto bitmap = CreateCompatibleBitmap(side);
    // 0x00RRGGBB is the byte order of a 32-bit DIB; a negative height puts
    // the top row first.
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    int lines = StretchDIBits(Native(*bitmap).Dc(), 0, 0, side, side, 0, 0, side, side, pixels.data(), &info,
        DIB_RGB_COLORS, SRCCOPY);
    if (lines <= 0) // 0, or GDI_ERROR as an int
        throw std::runtime_error("cannot fill a bitmap: " + LastErrorText());
    return bitmap;
}

std::unique_ptr<Bitmap> Win32Screen::CreateCompatibleBitmap(int side)
{
    ScreenDc screen;
    return std::make_unique<Win32Bitmap>(screen.Get(), side);
}

// The block copies check nothing: off the screen they do what GDI does there.
void Win32Screen::CopyFromScreen(int32_t x, int32_t y, Bitmap& dst)
{
    ScreenDc screen;
    int side = dst.Side();
    BitBlt(Native(dst).Dc(), 0, 0, side, side, screen.Get(), x, y, SRCCOPY);
}

void Win32Screen::CopyToScreen(const Bitmap& src, int32_t x, int32_t y)
{
    ScreenDc screen;
    int side = src.Side();
    BitBlt(screen.Get(), x, y, side, side, Native(src).Dc(), 0, 0, SRCCOPY);
    // Some display drivers (Wine's X11 one) hold drawing back until the
    // screen is next read: read it, so the block shows now, as the squash's
    // waits and the exit right after the splat rely on.
    GetPixel(screen.Get(), 0, 0);
}

// Like an image canvas with its copy mode set to SRCAND: the whole source
// rectangle stretched onto the whole destination, here at equal sizes.
void Win32Screen::AndInto(const Bitmap& src, Bitmap& dst)
{
    int side = dst.Side();
    StretchBlt(Native(dst).Dc(), 0, 0, side, side, Native(src).Dc(), 0, 0, src.Side(), src.Side(), SRCAND);
}

Point Win32Pointer::CursorPos()
{
    POINT position {};
    if (GetCursorPos(&position))
        last_ = { position.x, position.y };
    return last_;
}

} // namespace tarvick::platform::win32
