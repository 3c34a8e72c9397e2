// The small layer between Tarvick and the system it runs on. The program's own
// code reaches the screen, the pointer, the clock, the timer, the sound devices
// and the error box only through these interfaces; each platform folder
// implements them and is the only place that includes its system's headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvick::platform {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(Point, Point) = default;
};

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(Size, Size) = default;
};

// 0x00RRGGBB.
using Rgb = uint32_t;

using Milliseconds = std::chrono::milliseconds;

// A square block of pixels in the screen's own format, so that copies between
// it and the screen are exact. Only the Screen that made it can use it.
class Bitmap {
public:
    virtual ~Bitmap() = default;
    virtual int Side() const = 0;
};

// The whole primary screen, drawn over every window. Blocks partly or wholly
// off the screen are normal: reading leaves the uncovered pixels of the
// destination as they were, writing there has no effect, and neither fails.
class Screen {
public:
    virtual ~Screen() = default;

    // Primary screen size in pixels, as it is now.
    virtual Size ScreenSize() = 0;

    // A bitmap holding `pixels` (side × side, top row first).
    virtual std::unique_ptr<Bitmap> CreateBitmap(int side, std::span<const Rgb> pixels) = 0;
    // A bitmap with undefined contents, for use as a work buffer.
    virtual std::unique_ptr<Bitmap> CreateCompatibleBitmap(int side) = 0;

    // Screen block at (x, y) into dst.
    virtual void CopyFromScreen(int32_t x, int32_t y, Bitmap& dst) = 0;
    // src onto the screen at (x, y).
    virtual void CopyToScreen(const Bitmap& src, int32_t x, int32_t y) = 0;
    // Every pixel of dst becomes the bitwise AND of its colour and src's.
    virtual void AndInto(const Bitmap& src, Bitmap& dst) = 0;
};

class Pointer {
public:
    virtual ~Pointer() = default;
    // In the same coordinates as the Screen's.
    virtual Point CursorPos() = 0;
};

class Random {
public:
    virtual ~Random() = default;
    virtual void Seed() = 0;
    // Uniform over 0 .. n - 1; n > 0.
    virtual int32_t Below(int32_t n) = 0;
};

// What the message loop delivers. Errors thrown from these reach the caller
// of Run() only if the handler lets them out; the application catches them.
class ShellEvents {
public:
    virtual ~ShellEvents() = default;
    virtual void OnTimer() = 0;
    // A request to close the main form (WM_CLOSE, SIGTERM and its kin).
    virtual void OnCloseRequest() = 0;
    // The desktop session is ending; the answer is whether it may.
    virtual bool OnQueryEndSession() = 0;
};

// The invisible application: message loop, one periodic timer, quit, the
// hidden application window and the blocking wait.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void SetTitle(std::string_view title) = 0;
    virtual void HideApplicationWindow() = 0;

    // (Re)arms the one periodic timer; its events come only from Run().
    virtual void StartTimer(Milliseconds interval) = 0;
    virtual void StopTimer() = 0;

    // Runs the loop until PostQuit; returns the code it was given.
    virtual int Run(ShellEvents& events) = 0;
    // Ends Run() once the event being handled returns.
    virtual void PostQuit(int code) = 0;

    virtual void Sleep(Milliseconds duration) = 0;
};

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // Returns when the user has dismissed it. Meanwhile the box's own loop
    // may deliver the shell's events, as the framework's box does on Windows.
    virtual void Show(std::string_view caption, std::string_view text) = 0;
};

// One opened wave file on a sound device, in the manner of a multimedia
// command device: positions and lengths in milliseconds.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Starts playing from the current position and returns at once.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void SeekToStart() = 0;
    virtual int32_t Position() = 0;
    virtual int32_t Length() = 0;
    virtual bool Playing() = 0;
};

class Sound {
public:
    virtual ~Sound() = default;
    // Opens `file` (relative to the current folder) on a device of its own.
    // Throws std::runtime_error with the device's or loader's text.
    virtual std::unique_ptr<SoundDevice> Open(const std::string& file) = 0;
};

// One platform, as the program sees it.
struct Platform {
    Screen& screen;
    Pointer& pointer;
    Random& random;
    Shell& shell;
    ErrorBox& errorBox;
    Sound& sound;
};

} // namespace tarvick::platform
