/*
 * Shows a square picture through two layered windows that take turns. Show has Picture fill the
 * empty pane at the new place, then empty the one that showed, and only after the flush records
 * the new front and place. KeepShown runs a message loop of its own, which Procedure ends by
 * posting LingerOver on a click or the timer.
 */
#include "platform/win32/layered_window.h"

#include "platform/win32/desktop_kind.h"

#include <stdexcept>
#include <string>

namespace tarvick::platform::win32 {

namespace {

constexpr char LayeredClass[] = "TarvickInsect";
constexpr DWORD LayeredExStyle
    = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT;
constexpr UINT_PTR LingerTimer = 1;
// Asks the loop of KeepShown to end.
constexpr UINT LingerOver = WM_APP + 1;

// Sized by each picture it is given.
HWND CreateLayered(HINSTANCE instance)
{
    HWND window = CreateWindowExA(LayeredExStyle, LayeredClass, "Tarvick", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
        instance, nullptr);
    if (!window)
        throw std::runtime_error("cannot create the insect's window: " + LastErrorText());
    return window;
}

} // namespace

LayeredWindow::Pane::Pane(HINSTANCE instance)
    : window(CreateLayered(instance))
{
}

// Members are built in order of declaration, class_ before panes_: CreateWindowExA needs the class
// to exist already.
LayeredWindow::LayeredWindow(HINSTANCE instance)
    : class_(instance, LayeredClass, Procedure)
    , panes_ { Pane(instance), Pane(instance) }
{
}

bool LayeredWindow::Picture(Pane& pane, const Rgb* colours, const Mask& opaque, int side, Point at)
{
    size_t count = size_t(side) * size_t(side);
    if (opaque.size() != count)
        return false;
    if (pane.side != side) {
        pane.picture = std::make_unique<Win32Bitmap>(side);
        pane.side = side;
    }
    // GDI batches its calls; pending ones must finish before the bitmap's memory is written
    // directly.
    GdiFlush();
    // Alpha is 255 or 0, so premultiplying needs no arithmetic: 0x123456 becomes 0xFF123456 where
    // opaque, 0 elsewhere. `colours` is read only where the mask is set, so it may be null with an
    // all-false mask.
    for (size_t i = 0; i < count; ++i)
        pane.picture->Bits()[i] = opaque[i] ? 0xFF000000u | (colours[i] & 0xFFFFFFu) : 0u;
    POINT position { at.x, at.y };
    SIZE size { side, side };
    POINT origin { 0, 0 };
    BLENDFUNCTION blend { AC_SRC_OVER, 0, 255, AC_SRC_ALPHA };
    return UpdateLayeredWindow(pane.window.get(), nullptr, &position, &size, pane.picture->Dc(), &origin, 0, &blend,
        ULW_ALPHA);
}

bool LayeredWindow::Show(const Win32Bitmap& block, const Mask& opaque, Point at)
{
    constexpr UINT Flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_SHOWWINDOW;
    int side = block.Side();
    // Shown anew: the other pane goes up too, empty, so that a compositor
    // knows it before it shows anything.
    if (!shown_) {
        Pane& other = panes_[1 - front_];
        if (!Picture(other, nullptr, Mask(opaque.size(), false), side, at))
            return false;
        SetWindowPos(other.window.get(), HWND_TOPMOST, 0, 0, 0, 0, Flags);
    }
    // The empty pane takes the new place and then the new picture; only
    // then does the other empty itself where it stands.
    size_t next = shown_ ? 1 - front_ : front_;
    Pane& pane = panes_[next];
    // Failing here leaves front_, shown_ and at_ describing the last picture that was shown.
    if (!Picture(pane, block.Bits(), opaque, side, at))
        return false;
    if (!shown_) {
        SetWindowPos(pane.window.get(), HWND_TOPMOST, 0, 0, 0, 0, Flags);
    } else {
        Pane& front = panes_[front_];
        // The old pane is emptied at at_, its old place, so at_ may change only after this.
        Picture(front, nullptr, Mask(size_t(front.side) * size_t(front.side), false), front.side, at_);
    }
    FlushDrawing();
    front_ = next;
    shown_ = true;
    at_ = at;
    return true;
}

void LayeredWindow::Hide()
{
    if (shown_) {
        for (Pane& pane : panes_)
            ShowWindow(pane.window.get(), SW_HIDE);
    }
    shown_ = false;
}

void LayeredWindow::KeepShown(Milliseconds limit)
{
    if (!shown_)
        return;
    // Clicks reach it now: one on the splat takes it away.
    HWND window = panes_[front_].window.get();
    // Without WS_EX_TRANSPARENT the pane gets mouse messages; SWP_FRAMECHANGED below makes the
    // system apply the changed style.
    SetWindowLongPtrA(window, GWL_EXSTYLE, LayeredExStyle & ~WS_EX_TRANSPARENT);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    SetTimer(window, LingerTimer, static_cast<UINT>(limit.count()), nullptr);
    MSG message {};
    // WM_QUIT makes GetMessageA return 0 and an error makes it return -1, so both end the wait
    // too.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == window && message.message == LingerOver)
            break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    KillTimer(window, LingerTimer);
    Hide();
}

LRESULT CALLBACK LayeredWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_TIMER:
        // Posted, because the procedure runs inside DispatchMessageA and cannot leave KeepShown's
        // loop itself.
        PostMessageA(window, LingerOver, 0, 0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace tarvick::platform::win32
