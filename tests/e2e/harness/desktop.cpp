/*
 * Builds a test's private X and sound servers, and reads the screen by comparing captures with a
 * background known pixel for pixel. That background is checked against the root at the start and
 * replaced on each resize, and looks, watches and saved artifacts all go by it. The pointer is
 * kept out of the insect's way, as it could disturb both the flight and the reading. Commands for
 * the program under test get their environment, folder and output files from here.
 */
#include "harness/desktop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

// temp_ is declared before the servers, so it is built before them and removed after they are
// gone, while their logs and sockets lie inside it.
Desktop::Desktop(const DesktopOptions& options)
    : workDir_(temp_.Sub("work"))
    , pattern_(options.pattern)
{
    if (options.resizable && options.parkOffScreen)
        throw std::invalid_argument("a resizable desktop has no spare screen");
    if (options.resizable)
        x_ = std::make_unique<Xvfb>(Xvfb::Nested {}, options.width, options.height, temp_.Path() / "xvfb.log");
    else
        x_ = std::make_unique<Xvfb>(options.width, options.height, temp_.Path() / "xvfb.log", options.parkOffScreen);
    if (options.sound)
        pulse_ = std::make_unique<PulseAudio>(temp_.Sub("pulse"), milliseconds { 10000 }, options.latency);
    RgbImage pattern = PatternedImage(options.width, options.height, options.pattern);
    background_ = x_->SetRootBackground(pattern);
    // Later looks are judged against this image, so a root that differs from it would make them
    // all wrong; better to stop here.
    if (background_ != pattern)
        throw std::runtime_error("the root does not show the background it was given");
    ParkPointer();
}

void Desktop::ParkPointer()
{
    if (x_->HasSpareScreen())
        x_->MovePointerToSpareScreen();
    else
        x_->MovePointer(x_->Width() - 1, x_->Height() - 1);
}

void Desktop::KeepPointerAway(const ScreenReading& reading)
{
    if (reading.kind != ScreenReading::Kind::Insect || x_->HasSpareScreen())
        return;
    std::optional<std::pair<int, int>> pointer = x_->PointerPosition();
    const Sighting& insect = reading.insect;
    // A pointer more than 120 px from the insect's centre stays where it is. If its position is
    // unknown, it is moved to be sure.
    if (pointer && std::hypot(pointer->first - insect.CentreX(), pointer->second - insect.CentreY()) > 120)
        return;
    // Each axis picks the side opposite the insect: on a 1024x768 screen, an insect centred at
    // (200, 600) sends the pointer to (1023, 0).
    x_->MovePointer(insect.CentreX() < x_->Width() / 2 ? x_->Width() - 1 : 0,
        insect.CentreY() < x_->Height() / 2 ? x_->Height() - 1 : 0);
}

void Desktop::ResizeScreen(int width, int height)
{
    // The pattern at each pixel depends on its place alone: one image for
    // both screens.
    x_->Resize(width, height,
        PatternedImage(std::max(width, x_->Width()), std::max(height, x_->Height()), pattern_));
    // Cut to the new size, unlike the image given to Resize: going from 1024x768 to 800x1000
    // paints from a 1024x1000 image but compares with an 800x1000 one.
    background_ = PatternedImage(width, height, pattern_);
    // The resize leaves the pointer at the old screen's centre, in the
    // insect's way.
    ParkPointer();
    // The program under test may have drawn on it already.
    ScreenReading reading = ReadScreen(background_, x_->Capture());
    if (reading.kind == ScreenReading::Kind::Fault)
        throw std::runtime_error("the resized root does not show its background: " + reading.Describe());
}

PulseAudio& Desktop::Pulse()
{
    if (!pulse_)
        throw std::logic_error("this desktop has no sound server");
    return *pulse_;
}

EnvChanges Desktop::ProgramEnv() const
{
    // None of the desktop the tests run in: its session manager, its
    // display server or its bus.
    EnvChanges env {
        { "SESSION_MANAGER", std::nullopt },
        { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
        { "SDL_VIDEODRIVER", std::nullopt },
        { "SDL_AUDIODRIVER", std::nullopt },
        { "AUDIODEV", std::nullopt },
    };
    Merge(env, x_->ClientEnv());
    if (pulse_) {
        Merge(env, pulse_->ClientEnv());
    } else {
        // No sound server at all, rather than the desktop's.
        std::string nowhere = (temp_.Path() / "no-sound").string();
        // PulseAudio clients also look for a socket under XDG_RUNTIME_DIR, so both variables must
        // lead away from the outer desktop.
        Merge(env, { { "PULSE_SERVER", "unix:" + nowhere }, { "XDG_RUNTIME_DIR", nowhere } });
    }
    return env;
}

Command Desktop::ProgramCommand(std::vector<std::string> argv, const EnvChanges& env) const
{
    Command command;
    command.argv = std::move(argv);
    command.cwd = workDir_;
    command.env = ProgramEnv();
    Merge(command.env, env);
    command.stdoutFile = temp_.Path() / "program.out";
    command.stderrFile = temp_.Path() / "program.err";
    return command;
}

Look Desktop::LookAtScreen(std::initializer_list<Frame> frames)
{
    Look look;
    RgbImage shot = x_->Capture();
    // Taken right after the capture, so the time spent reading the image does not shift it.
    look.at = Clock::now();
    look.reading = ReadScreen(background_, shot, frames);
    kept_.KeepIfFault(look.reading, shot, background_);
    return look;
}

std::vector<Look> Desktop::Watch(milliseconds duration, milliseconds interval,
    const std::function<bool(const Look&)>& enough, std::initializer_list<Frame> frames)
{
    std::vector<Look> looks;
    Clock::time_point end = Clock::now() + duration;
    Clock::time_point next = Clock::now();
    while (Clock::now() < end) {
        looks.push_back(LookAtScreen(frames));
        if (enough && enough(looks.back()))
            break;
        // Counted from the start rather than from the end of the last look, so delays do not add
        // up. With an interval of 20 ms, a look that takes 50 ms is followed by the next without a
        // sleep, until the schedule is caught up. A duration of zero gives no looks.
        next += interval;
        std::this_thread::sleep_until(next);
    }
    return looks;
}

std::string Desktop::SaveArtifact(const std::string& name, const RgbImage& image, ScreenReading* reading)
{
    return kept_.Keep(name, image, background_, reading);
}

} // namespace tarvick::e2e
