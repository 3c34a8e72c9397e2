// One test's desktop: a private folder, an X server with a patterned root and
// the pointer parked in its far corner, and a sound server of its own. The
// program under test is any command (a native binary, or one run under
// Wine); it gets an environment that reaches these servers and nothing of
// the desktop the tests were started from.
#pragma once

#include "harness/artifacts.h"
#include "harness/child_process.h"
#include "harness/pulse_audio.h"
#include "harness/screen_analysis.h"
#include "harness/temp_dir.h"
#include "harness/xvfb.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tarvick::e2e {

struct DesktopOptions {
    int width = 1024;
    int height = 768;
    bool sound = true;
    SinkLatency latency = SinkLatency::TenMs;
    uint32_t pattern = 1;
    // The pointer parks on a second X screen rather than in the far corner:
    // on a small screen the insect can reach every corner.
    bool parkOffScreen = false;
    // An X server that RandR can resize (Xephyr nested in an Xvfb); it has
    // no spare screen.
    bool resizable = false;
};

// One snapshot, read.
struct Look {
    Clock::time_point at {};
    ScreenReading reading;
};

class Desktop {
public:
    explicit Desktop(const DesktopOptions& options = {});

    TempDir& Temp() { return temp_; }
    Xvfb& X() { return *x_; }
    PulseAudio& Pulse();
    const RgbImage& Background() const { return background_; }
    // The program's current folder, empty to begin with.
    const std::filesystem::path& WorkDir() const { return workDir_; }

    EnvChanges ProgramEnv() const;
    // `argv` in WorkDir with ProgramEnv plus `env`; output in the temp folder.
    Command ProgramCommand(std::vector<std::string> argv, const EnvChanges& env = {}) const;

    // In the far corner, or on the spare screen.
    void ParkPointer();
    // The insect must not fly into a pointer parked on its screen while a
    // test only watches: from an insect seen near it, the pointer goes to
    // the farthest corner.
    void KeepPointerAway(const ScreenReading& reading);
    // Resizes a resizable desktop's screen and paints the background anew at
    // the new size (the same pattern where the old and new screens overlap).
    void ResizeScreen(int width, int height);

    // A look that shows a fault keeps its snapshot among the artifacts (a
    // LookKeeper's), and says where in its reading's Describe.
    Look LookAtScreen(std::initializer_list<Frame> frames = FlightFrames);
    // Looks every `interval` until `duration` has passed or `enough` says so.
    std::vector<Look> Watch(milliseconds duration, milliseconds interval,
        const std::function<bool(const Look&)>& enough = {}, std::initializer_list<Frame> frames = FlightFrames);

    // Keeps `image` (and the background) among the test's artifacts, and
    // says so in `reading`, if given. Returns where, or "".
    std::string SaveArtifact(const std::string& name, const RgbImage& image, ScreenReading* reading = nullptr);

private:
    TempDir temp_;
    std::filesystem::path workDir_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<PulseAudio> pulse_;
    RgbImage background_;
    uint32_t pattern_ = 1;
    LookKeeper kept_ { temp_.Path() / "program.err" };
};

} // namespace tarvick::e2e
