// Tarvick on X11: the insect is drawn straight onto the root window of the
// default screen, over every window. Under a compositing manager, and under
// XWayland, the root window is not what the screen shows: there the insect
// goes into a small window of its own, the overlay, which shows exactly what
// the root drawing would have shown. The X headers stay in the .cpp files.
#pragma once

#include "platform/linux/event_loop.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tarvick::platform::x11 {

// Blocks SIGTERM, SIGINT and SIGHUP and makes them readable from a file
// descriptor, for the shell to turn into close requests. Build it first,
// before anything starts a thread, so that every thread inherits the mask and
// no signal is lost before the loop listens.
//
// A close must end the program even when the loop cannot hear it: a frozen X
// server holds the one thread in a wait for a reply. So, once guarded, when
// a close signal is pending or a close has been heard, a guard thread gives
// the program CloseLimit, the program's own waits (the squash's) not
// counted, and then ends the process itself, with one line and status 1.
class CloseSignals {
public:
    static constexpr Milliseconds CloseLimit { 150 };

    CloseSignals();
    ~CloseSignals();
    CloseSignals(const CloseSignals&) = delete;
    CloseSignals& operator=(const CloseSignals&) = delete;

    int Fd() const { return fd_; }
    // Starts the guard thread; the program's, right after the constructor.
    void GuardTheClose();
    // The loop has taken a close request (a signal, the session's end).
    void Heard();

    // While one lives, the guard does not count the time.
    class OwnWait {
    public:
        explicit OwnWait(CloseSignals& signals);
        ~OwnWait();
        OwnWait(const OwnWait&) = delete;
        OwnWait& operator=(const OwnWait&) = delete;

    private:
        CloseSignals& signals_;
    };

private:
    struct Guard;
    int fd_ = -1;
    std::unique_ptr<Guard> guard_;
};

// The connection to the X server named by DISPLAY and the root window of its
// default screen. Everything that draws must be gone before it closes; its
// close flushes what was drawn last.
class Connection {
public:
    // Throws std::runtime_error: "DISPLAY is not set", "cannot open display :1".
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    struct State; // the X side, in x11_internal.h
    State& Get() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// How the screen draws. Only Detect is for the program; the others let tests
// pin one branch down.
enum class DrawingMode {
    // The overlay under XWayland, and while a compositing manager owns the
    // screen's _NET_WM_CM_S<n> selection; the root window otherwise.
    Detect,
    Root,
    Overlay,
    // The overlay, with the background taken as white.
    XWayland,
};

class X11Screen final : public Screen {
public:
    // Throws std::runtime_error when the screen's visual is not TrueColor.
    explicit X11Screen(Connection& connection, DrawingMode mode = DrawingMode::Detect);
    ~X11Screen() override;

    // True while the insect goes into the overlay window.
    bool DrawsInOverlay() const;
    // XWayland: the server hears of the pointer only while it is over one of
    // its windows, and keeps its last place when it leaves them all.
    bool PointerKnownOnlyOverWindows() const;
    // There, at each read of the pointer: whether the overlay's windows
    // heard it move since the last read and it is still over `child` of
    // them, the window the server reports it over. Reads with no drawing
    // between them find the insect at rest: the area within its waking
    // distance then takes the pointer too, until it flies.
    bool PointerHeardOver(unsigned long child);
    // After the program's end, on `loop` (its shell gone): keeps what the
    // overlay shows (the splat) on the screen until it is clicked, a close
    // signal comes, `limit` passes, or the compositor goes (the block is
    // then left on the root, as a plain X server would keep it). Returns at
    // once if nothing is shown.
    void KeepOverlayShown(EventLoop& loop, const CloseSignals& signals, Milliseconds limit);

    // The primary monitor's, where the program's coordinates start.
    Size ScreenSize() override;
    Point Origin() const;
    std::unique_ptr<Bitmap> CreateBitmap(int side, std::span<const Rgb> pixels) override;
    std::unique_ptr<Bitmap> CreateCompatibleBitmap(int side) override;
    void CopyFromScreen(int32_t x, int32_t y, Bitmap& dst) override;
    void CopyToScreen(const Bitmap& src, int32_t x, int32_t y) override;
    void AndInto(const Bitmap& src, Bitmap& dst) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class X11Pointer final : public Pointer {
public:
    // Where the screen says the server keeps a stale place of the pointer
    // (XWayland's), the place is taken only as the screen's windows heard it.
    X11Pointer(Connection& connection, X11Screen& screen);
    // While the pointer is on another X screen, or its place is not known:
    // farther from every point of this one than any distance the program
    // reacts to.
    static constexpr Point FarAway { -1000000, -1000000 };

    // Root coordinates, or FarAway.
    Point CursorPos() override;

private:
    Connection& connection_;
    X11Screen& screen_;
};

// The message loop on one thread: X events, the tick, the close signals and,
// under a session manager, the end of the session, each a source of `loop`,
// which serves the sound server's connection too.
class X11Shell final : public Shell {
public:
    // Joins the session named by SESSION_MANAGER, if there is one. The loop
    // must outlive it.
    X11Shell(Connection& connection, CloseSignals& signals, EventLoop& loop);
    ~X11Shell() override;

    void SetTitle(std::string_view title) override;
    void HideApplicationWindow() override;
    void StartTimer(Milliseconds interval) override;
    void StopTimer() override;
    int Run(ShellEvents& events) override;
    void PostQuit(int code) override;
    void Sleep(Milliseconds duration) override;

    // The loop of a box: the same events as Run's (ticks only once Run has
    // begun), until `done` holds or the quit is posted. A close signal or the
    // session's end before Run posts the quit itself.
    void RunUntil(const std::function<bool()>& done);

    bool InSession() const;
    // A close signal or the session's end has reached the program.
    bool CloseRequested() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The error box: a small window of the program's own, on its connection.
// While it is up the shell's loop runs on, so the insect flies, and a close
// signal or the session's end closes the box with the program: there is no
// other process and no modal wait.
class X11ErrorBox final : public ErrorBox {
public:
    X11ErrorBox(Connection& connection, X11Shell& shell);
    // Returns once the box is dismissed (Return, Escape, space, its button,
    // the window manager's close) or the quit is posted. Draws in black and
    // white, so any visual will do. Throws std::runtime_error when the
    // server has no font for it.
    void Show(std::string_view caption, std::string_view text) override;

private:
    Connection& connection_;
    X11Shell& shell_;
};

} // namespace tarvick::platform::x11
