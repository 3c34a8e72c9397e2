/*
 * Registers two window classes, creates a hidden window of each and pumps the thread's messages
 * until a quit message arrives. Timer ticks, close requests and the session's end reach the form's
 * procedure, which finds its shell through a pointer kept in the window and passes them to the
 * ShellEvents given to Run(). An exception from such a handler is held in escaped_, ends the loop
 * through a posted quit and leaves from Run() instead.
 */
#include "platform/win32/win32_shell.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tarvick::platform::win32 {

namespace {

// The form's own settings, never seen: a dialog border round a 104 x 213
// client area.
constexpr DWORD FormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD FormExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW;
constexpr int FormClientWidth = 104;
constexpr int FormClientHeight = 213;

// Like the framework's application window: a caption and no size.
constexpr DWORD ApplicationStyle = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;

// `owner` travels as the creation parameter: FormProcedure picks it up at WM_NCCREATE, before
// CreateWindowExA has returned.
Window CreateHiddenWindow(const char* className, const char* title, DWORD style, DWORD exStyle, RECT bounds,
    HINSTANCE instance, void* owner)
{
    // No WS_VISIBLE: neither window is ever shown.
    HWND window = CreateWindowExA(exStyle, className, title, style, bounds.left, bounds.top,
        bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr, instance, owner);
    if (!window)
        throw std::runtime_error(std::string("cannot create the window ") + className + ": " + LastErrorText());
    return Window(window);
}

// An empty rectangle at the middle of the primary screen: 1920 x 1080 gives { 960, 540, 960, 540
// }, hence a width and height of 0.
RECT ApplicationBounds()
{
    int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    return { x, y, x, y };
}

RECT FormBounds()
{
    RECT bounds { 0, 0, FormClientWidth, FormClientHeight };
    // Grows the rectangle outwards by border and caption, so left and top turn negative.
    // CreateHiddenWindow takes the differences as the size, which keeps the client area at 104 x
    // 213.
    AdjustWindowRectEx(&bounds, FormStyle, FALSE, FormExStyle);
    return bounds;
}

} // namespace

WindowClass::WindowClass(HINSTANCE instance, const char* name, WNDPROC procedure)
    : instance_(instance)
    , name_(name)
{
    WNDCLASSEXA windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = name;
    if (!RegisterClassExA(&windowClass))
        throw std::runtime_error(std::string("cannot register the window class ") + name + ": " + LastErrorText());
}

// The name is the caller's pointer, not a copy, and must outlive this object. Windows refuses to
// unregister a class that still has windows; Win32Shell declares its windows after its classes, so
// they are destroyed first.
WindowClass::~WindowClass()
{
    UnregisterClassA(name_, instance_);
}

Win32Shell::Win32Shell(HINSTANCE instance)
    : instance_(instance)
    , applicationClass_(instance, ApplicationClass, DefWindowProcA)
    , formClass_(instance, FormClass, FormProcedure)
    , application_(CreateHiddenWindow(ApplicationClass, "", ApplicationStyle, 0, ApplicationBounds(), instance,
          nullptr))
    , form_(CreateHiddenWindow(FormClass, FormTitle, FormStyle, FormExStyle, FormBounds(), instance, this))
{
}

void Win32Shell::SetTitle(std::string_view title)
{
    // A string_view need not end in a zero, which the call requires, hence the copy.
    SetWindowTextA(application_.get(), std::string(title).c_str());
}

void Win32Shell::HideApplicationWindow()
{
    ShowWindow(application_.get(), SW_HIDE);
}

void Win32Shell::StartTimer(Milliseconds interval)
{
    // With no timer procedure the ticks arrive as WM_TIMER at the form. Starting again under the
    // same id replaces the running timer, so there is never a second one.
    if (!SetTimer(form_.get(), TimerId, static_cast<UINT>(interval.count()), nullptr))
        throw std::runtime_error("cannot start the timer: " + LastErrorText());
    timerRunning_ = true;
}

void Win32Shell::StopTimer()
{
    timerRunning_ = false;
    KillTimer(form_.get(), TimerId);
}

int Win32Shell::Run(ShellEvents& events)
{
    events_ = &events;
    // Clears events_ however Run() is left, by return or by exception. A close request after that
    // posts a quit instead of calling an object that may be gone.
    struct Undeliver {
        ShellEvents*& events;
        ~Undeliver() { events = nullptr; }
    } undeliver { events_ };

    MSG message {};
    for (;;) {
        // The result has three values: 0 for WM_QUIT, -1 for an error, anything else for a
        // message. Testing it as a plain truth value would take the error for a message.
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1)
            throw std::runtime_error("cannot read the message queue: " + LastErrorText());
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // Emptied before the throw, so that a later Run() does not throw the same exception again.
    if (escaped_)
        std::rethrow_exception(std::exchange(escaped_, nullptr));
    return static_cast<int>(message.wParam);
}

void Win32Shell::PostQuit(int code)
{
    PostQuitMessage(code);
}

void Win32Shell::Sleep(Milliseconds duration)
{
    ::Sleep(static_cast<DWORD>(duration.count()));
}

LRESULT CALLBACK Win32Shell::FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages sent before this one find no pointer and get the default handling. This one goes on
    // to DefWindowProcA as well, whose result lets the creation proceed.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!shell)
        return DefWindowProcA(window, message, wParam, lParam);
    // Nothing may unwind through the system's frames: keep it for Run().
    try {
        return shell->OnFormMessage(window, message, wParam, lParam);
    } catch (...) {
        shell->escaped_ = std::current_exception();
        // Wakes the loop so that Run() can rethrow; this 1 is not what Run() returns.
        PostQuitMessage(1);
        return 0;
    }
}

LRESULT Win32Shell::OnFormMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        // A tick queued before StopTimer, or one before the loop runs, is dropped.
        if (wParam == TimerId && timerRunning_ && events_)
            events_->OnTimer();
        return 0;
    case WM_CLOSE:
        // The form decides; the window itself stays until the program ends.
        closeRequested_ = true;
        if (events_)
            events_->OnCloseRequest();
        else
            PostQuitMessage(0); // ends what is left: a splat kept shown
        // Not handed to DefWindowProcA, which would destroy the window that form_ still owns.
        return 0;
    case WM_QUERYENDSESSION:
        closeRequested_ = true;
        // The result is the answer to Windows: zero objects to the session's end, anything else
        // agrees.
        if (events_)
            return events_->OnQueryEndSession();
        PostQuitMessage(0);
        return TRUE;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Returns once the user has dismissed the box. A result of 0 means that it could not be shown.
void Win32ErrorBox::Show(std::string_view caption, std::string_view text)
{
    if (!MessageBoxA(nullptr, std::string(text).c_str(), std::string(caption).c_str(),
            MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND))
        throw std::runtime_error(LastErrorText());
}

} // namespace tarvick::platform::win32
