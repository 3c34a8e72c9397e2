#include "platform/win32/win32_screen.h"

#include "platform/win32/desktop_kind.h"
#include "platform/win32/layered_window.h"

#include <algorithm>
#include <stdexcept>

namespace tarvick::platform::win32 {

namespace {

// The whole screen's device context for one operation. Null while the
// screen cannot be had (a locked workstation, a disconnected session).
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

Win32Bitmap& Native(Bitmap& bitmap) { return static_cast<Win32Bitmap&>(bitmap); }
const Win32Bitmap& Native(const Bitmap& bitmap) { return static_cast<const Win32Bitmap&>(bitmap); }

constexpr Rgb White = 0xFFFFFF;

} // namespace

Win32Bitmap::Win32Bitmap(int side)
    : inked(size_t(side) * size_t(side), false)
    , side_(side)
    , dc_(CreateCompatibleDC(nullptr))
{
    // 0x00RRGGBB is the byte order of a 32-bit DIB; a negative height puts
    // the top row first.
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    if (dc_)
        bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc_ || !bitmap_)
        throw std::runtime_error("cannot create a bitmap: " + LastErrorText());
    bits_ = static_cast<uint32_t*>(bits);
    original_ = SelectObject(dc_.get(), bitmap_.get());
}

Win32Bitmap::~Win32Bitmap()
{
    if (original_)
        SelectObject(dc_.get(), original_);
}

Win32Screen::Win32Screen(HINSTANCE instance, DrawingMode mode)
{
    if (mode == DrawingMode::Layered || (mode == DrawingMode::Detect && DesktopComposes()))
        layered_ = std::make_unique<LayeredWindow>(instance);
}

Win32Screen::~Win32Screen() = default;

void Win32Screen::KeepLayeredShown(Milliseconds limit)
{
    if (layered_)
        layered_->KeepShown(limit);
}

Size Win32Screen::ScreenSize()
{
    return { GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
}

std::unique_ptr<Bitmap> Win32Screen::CreateBitmap(int side, std::span<const Rgb> pixels)
{
    if (pixels.size() != size_t(side) * side)
        throw std::invalid_argument("bitmap pixels do not match its side");
    auto bitmap = std::make_unique<Win32Bitmap>(side);
    std::copy(pixels.begin(), pixels.end(), bitmap->Bits());
    return bitmap;
}

std::unique_ptr<Bitmap> Win32Screen::CreateCompatibleBitmap(int side)
{
    return std::make_unique<Win32Bitmap>(side);
}

// The block copies check nothing: off the screen they do what GDI does there.
void Win32Screen::CopyFromScreen(int32_t x, int32_t y, Bitmap& bitmap)
{
    Win32Bitmap& dst = Native(bitmap);
    int side = dst.Side();
    bool read = false;
    {
        ScreenDc screen;
        read = screen.Get() && BitBlt(dst.Dc(), 0, 0, side, side, screen.Get(), x, y, SRCCOPY);
    }
    GdiFlush();
    dst.known = read;
    dst.readFrom = read ? std::optional<Point>(Point { x, y }) : std::nullopt;
    std::fill(dst.inked.begin(), dst.inked.end(), false);
    if (!read)
        return;
    if (layered_)
        TakeWhatTheWindowCovers({ x, y }, dst);
    dst.beneath.assign(dst.Bits(), dst.Bits() + dst.Count());
}

void Win32Screen::CopyToScreen(const Bitmap& bitmap, int32_t x, int32_t y)
{
    const Win32Bitmap& src = Native(bitmap);
    // Read while the screen was not to be had: putting it back would leave
    // a block of some other place, or of nothing, behind.
    if (!src.known)
        return;
    if (layered_) {
        ShowInWindow(src, { x, y });
        return;
    }
    int side = src.Side();
    ScreenDc screen;
    if (!screen.Get())
        return;
    BitBlt(screen.Get(), x, y, side, side, src.Dc(), 0, 0, SRCCOPY);
    // So the block shows now, as the squash's waits and the exit right after
    // the splat rely on.
    FlushDrawing();
}

// Like an image canvas with its copy mode set to SRCAND: every pixel the
// bitwise AND of the two. The images' white pixels leave dst as it was.
void Win32Screen::AndInto(const Bitmap& bitmap, Bitmap& into)
{
    const Win32Bitmap& src = Native(bitmap);
    Win32Bitmap& dst = Native(into);
    GdiFlush();
    size_t count = std::min(src.Count(), dst.Count());
    for (size_t i = 0; i < count; ++i) {
        Rgb ink = src.Bits()[i] & White;
        dst.Bits()[i] &= ink;
        if (ink != White)
            dst.inked[i] = true;
    }
    dst.known = dst.known && src.known;
}

void Win32Screen::TakeWhatTheWindowCovers(Point at, Win32Bitmap& dst) const
{
    if (!layered_->Shown())
        return;
    int side = dst.Side();
    // The older first: where both cover a pixel, the latest knows best.
    for (const Covered& covered : covered_) {
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                int64_t u = int64_t { at.x } + i - covered.at.x;
                int64_t v = int64_t { at.y } + j - covered.at.y;
                if (u < 0 || v < 0 || u >= covered.side || v >= covered.side)
                    continue;
                size_t k = size_t(v * covered.side + u);
                if (covered.opaque[k])
                    dst.Bits()[size_t(j * side + i)] = covered.beneath[k];
            }
        }
    }
}

void Win32Screen::ShowInWindow(const Win32Bitmap& src, Point at)
{
    bool readHere = src.readFrom == at;
    bool inked = std::any_of(src.inked.begin(), src.inked.end(), [](bool set) { return set; });
    // What lies beneath, put back: the window leaves at its next showing,
    // which comes in the same move, so that nothing flickers in between.
    if (readHere && !inked)
        return;
    GdiFlush();
    Mask opaque = readHere ? src.inked : Mask(src.Count(), true);
    if (!layered_->Show(src, opaque, at))
        return;
    Covered shown { at, src.Side(), std::move(opaque),
        readHere ? src.beneath : std::vector<Rgb>(src.Bits(), src.Bits() + src.Count()) };
    covered_[0] = std::move(covered_[1]);
    covered_[1] = std::move(shown);
}

Point Win32Pointer::CursorPos()
{
    POINT position {};
    if (GetCursorPos(&position))
        last_ = { position.x, position.y };
    return last_;
}

} // namespace tarvick::platform::win32
