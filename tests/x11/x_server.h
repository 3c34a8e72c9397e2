// Private X servers and child processes for the X11 platform's tests. Every
// wait is bounded and everything started is stopped when its owner goes.
#pragma once

#include "platform/platform.h"

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvick::platform::x11::test {

using std::chrono::milliseconds;

bool OnPath(const std::string& program);

// DISPLAY for what the test builds next, and no session manager.
struct DisplayEnvironment {
    explicit DisplayEnvironment(const std::string& display);
};

// The close signals stay blocked in the test process; one a test leaves
// pending must not reach the next test's loop.
void DropPendingCloseSignals();

// A child process with its stdout (and, if asked, stderr) on pipes. Stopped
// with SIGTERM, then SIGKILL, when it goes out of scope.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        bool captureStderr = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    std::optional<std::string> ReadLine(milliseconds limit);
    // Exit status, or nothing if it has not exited within limit.
    std::optional<int> Wait(milliseconds limit);
    // All of stderr up to its end (bounded).
    std::string ReadStderr(milliseconds limit);
    void Kill(int signal);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// An Xvfb with a white root that keeps its pixels when clients leave.
class XServer {
public:
    explicit XServer(const std::vector<std::string>& screens = { "320x240x24" });
    // An Xephyr nested in a host Xvfb, for RandR resizing, which this Xvfb
    // cannot do.
    struct Nested { };
    XServer(Nested, const std::string& screen);

    const std::string& Name() const { return name_; }
    ChildProcess& Process() { return *server_; }

private:
    void Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);

    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// The test's own connection, to look at and paint the screen.
class Reader {
public:
    explicit Reader(const std::string& display);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Display* Get() const { return display_; }
    void Fill(Rgb colour, int x, int y, int width, int height);
    Rgb Pixel(int x, int y);
    // Number of pixels of this colour on the whole screen.
    int Count(Rgb colour);
    // A mapped window of one colour over the root.
    Window MapWindow(Rgb colour, int x, int y, int width, int height);
    void WarpPointer(int x, int y);

    // The root's background, screen-sized, top row first: what exposures
    // paint back when a window over it moves away.
    void SetRootBackground(const std::vector<Rgb>& pixels);
    // A block of the screen as it is shown, or of any drawable.
    std::vector<Rgb> Block(int x, int y, int width, int height);
    std::vector<Rgb> Pixels(Drawable drawable, int width, int height);
    // The top-level windows now mapped, bottom first.
    std::vector<Window> MappedWindows();

private:
    std::vector<Rgb> Pixels(Drawable drawable, int x, int y, int width, int height);

    Display* display_;
};

} // namespace tarvick::platform::x11::test
