// An in-memory platform for tests: a framebuffer screen, a pointer and random
// source under the test's control, a virtual clock that drives the timer and
// the waits, and sound devices and error box that record what is asked of
// them.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::platform::memory {

class MemoryBitmap final : public Bitmap {
public:
    explicit MemoryBitmap(int side, Rgb fill = 0);
    int Side() const override { return side_; }
    Rgb& At(int x, int y) { return pixels_[y * side_ + x]; }
    Rgb At(int x, int y) const { return pixels_[y * side_ + x]; }
    const std::vector<Rgb>& Pixels() const { return pixels_; }

private:
    int side_;
    std::vector<Rgb> pixels_;
};

class MemoryScreen final : public Screen {
public:
    MemoryScreen(int32_t width, int32_t height, Rgb fill = 0xFFFFFF);

    // The test's side.
    void Resize(int32_t width, int32_t height, Rgb fill = 0xFFFFFF);
    Rgb& At(int32_t x, int32_t y) { return pixels_[size_t(y) * size_.width + x]; }
    Rgb At(int32_t x, int32_t y) const { return pixels_[size_t(y) * size_.width + x]; }
    void Fill(const std::function<Rgb(int32_t x, int32_t y)>& colour);
    const std::vector<Rgb>& Pixels() const { return pixels_; }

    // Screen.
    Size ScreenSize() override;
    std::unique_ptr<Bitmap> CreateBitmap(int side, std::span<const Rgb> pixels) override;
    std::unique_ptr<Bitmap> CreateCompatibleBitmap(int side) override;
    void CopyFromScreen(int32_t x, int32_t y, Bitmap& dst) override;
    void CopyToScreen(const Bitmap& src, int32_t x, int32_t y) override;
    void AndInto(const Bitmap& src, Bitmap& dst) override;

private:
    // The part of a block at (x, y) that lies on the screen, in block coordinates.
    struct Clip {
        int left, right, top, bottom;
    };
    Clip ClipBlock(int32_t x, int32_t y, int side) const;

    Size size_;
    std::vector<Rgb> pixels_;
};

class ScriptedPointer final : public Pointer {
public:
    Point position { -10000, -10000 };
    Point CursorPos() override { return position; }
};

// Hands out scripted values first, then the fallback's.
class ScriptedRandom final : public Random {
public:
    ScriptedRandom();
    void Script(std::initializer_list<int32_t> values);
    void SetFallback(std::function<int32_t(int32_t n)> fallback) { fallback_ = std::move(fallback); }
    const std::vector<int32_t>& Draws() const { return draws_; } // the n of each draw
    bool keepDraws = true; // off for long runs
    void ClearDraws() { draws_.clear(); }
    size_t Pending() const { return scripted_.size(); }

    std::function<void(std::string_view)> trace;
    void Seed() override
    {
        if (trace)
            trace("Seed");
    }
    int32_t Below(int32_t n) override;

private:
    std::deque<int32_t> scripted_;
    std::function<int32_t(int32_t)> fallback_;
    std::vector<int32_t> draws_;
};

struct VirtualClock {
    int64_t now = 0; // milliseconds
};

// Message loop on the virtual clock. Run() jumps from one timer deadline or
// scheduled action to the next, and gives up with RunLimitReached.
class VirtualShell final : public Shell {
public:
    static constexpr int RunLimitReached = -1000;

    explicit VirtualShell(VirtualClock& clock);

    // Test's side.
    void At(int64_t time, std::function<void(ShellEvents&)> action);
    void SetRunLimit(int64_t time) { runLimit_ = time; }
    int64_t ticks = 0;
    std::vector<int64_t> tickTimes; // recorded while recordTickTimes is set
    bool recordTickTimes = false;
    std::vector<Milliseconds> sleeps;
    std::string title;
    bool applicationHidden = false;
    bool timerRunning() const { return timerInterval_.has_value(); }
    std::optional<int> quitCode;
    std::function<void(std::string_view)> trace; // each call, for order checks

    // Shell.
    void SetTitle(std::string_view title) override;
    void HideApplicationWindow() override;
    void StartTimer(Milliseconds interval) override;
    void StopTimer() override;
    int Run(ShellEvents& events) override;
    void PostQuit(int code) override;
    void Sleep(Milliseconds duration) override;

private:
    void Trace(std::string_view what);

    VirtualClock& clock_;
    std::optional<Milliseconds> timerInterval_;
    int64_t nextTick_ = 0;
    std::multimap<int64_t, std::function<void(ShellEvents&)>> scheduled_;
    int64_t runLimit_ = 60 * 60 * 1000;
};

class RecordingErrorBox final : public ErrorBox {
public:
    std::vector<std::string> shown; // caption + ": " + text
    std::function<void()> whileOpen; // runs as if the box's own loop delivered events
    void Show(std::string_view caption, std::string_view text) override;
};

// Sound devices on the virtual clock: a file is a length in milliseconds, or
// an error text that its opening throws.
class RecordingSound final : public Sound {
public:
    explicit RecordingSound(VirtualClock& clock);

    void AddFile(const std::string& name, int32_t lengthMs);
    void AddBrokenFile(const std::string& name, std::string error);
    std::vector<std::string> log; // "mous.wav Play", "prrr.wav Close", ...
    bool keepLog = true;          // off for long runs
    std::function<void(std::string_view)> trace;

    // Where a device stands, for tests that bend it.
    struct DeviceState {
        int32_t length = 0;
        int64_t positionAtStart = 0;
        int64_t startedAt = 0;
        bool playing = false;
        bool open = false;
        int64_t PositionAt(int64_t now) const;
    };
    DeviceState* State(const std::string& name);

    std::unique_ptr<SoundDevice> Open(const std::string& file) override;

    void Record(const std::string& file, std::string_view what);
    VirtualClock& clock;

private:
    std::map<std::string, int32_t> lengths_;
    std::map<std::string, std::string> broken_;
    std::map<std::string, DeviceState> states_;
};

// Everything together, with a white 640 × 480 screen and both wave files.
// `trace` lists the calls of the shell, the sound devices and the seeding in
// the order they came.
struct MemoryPlatform {
    MemoryPlatform();
    std::vector<std::string> trace;
    VirtualClock clock;
    MemoryScreen screen { 640, 480 };
    ScriptedPointer pointer;
    ScriptedRandom random;
    VirtualShell shell { clock };
    RecordingErrorBox errorBox;
    RecordingSound sound { clock };
    Platform platform { screen, pointer, random, shell, errorBox, sound };
};

} // namespace tarvick::platform::memory
