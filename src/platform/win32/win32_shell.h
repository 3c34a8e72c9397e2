// The invisible application on Win32: an application window that is hidden,
// a main form window that is never shown (an ordinary top-level window, so
// that it hears of the session's end), the one timer on the form, and the
// thread's message loop.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <exception>
#include <memory>
#include <type_traits>

namespace tarvick::platform::win32 {

inline constexpr char ApplicationClass[] = "TApplication";
inline constexpr char FormClass[] = "TForm1";
inline constexpr char FormTitle[] = "Form1";

// A registered window class, unregistered at the end.
class WindowClass {
public:
    WindowClass(HINSTANCE instance, const char* name, WNDPROC procedure);
    ~WindowClass();
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

private:
    HINSTANCE instance_;
    const char* name_;
};

struct DestroyWindowHandle {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindowHandle>;

class Win32Shell final : public Shell {
public:
    explicit Win32Shell(HINSTANCE instance);
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    // Where the sound devices send their notifications.
    HWND FormWindow() const { return form_.get(); }
    HWND ApplicationWindow() const { return application_.get(); }

    void SetTitle(std::string_view title) override;
    void HideApplicationWindow() override;
    void StartTimer(Milliseconds interval) override;
    void StopTimer() override;
    int Run(ShellEvents& events) override;
    void PostQuit(int code) override;
    void Sleep(Milliseconds duration) override;

    // A close request or the session's end has reached the form.
    bool CloseRequested() const { return closeRequested_; }

private:
    static LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnFormMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    static constexpr UINT_PTR TimerId = 1;

    HINSTANCE instance_;
    WindowClass applicationClass_;
    WindowClass formClass_;
    Window application_;
    Window form_;
    ShellEvents* events_ = nullptr; // set while Run() runs
    bool timerRunning_ = false;
    bool closeRequested_ = false;
    std::exception_ptr escaped_; // what a handler threw into the system's frames
};

class Win32ErrorBox final : public ErrorBox {
public:
    void Show(std::string_view caption, std::string_view text) override;
};

} // namespace tarvick::platform::win32
