// The real program on a desktop of its own: the two wave files in its
// current folder, the pointer parked far from the insect, and the means to
// watch it.
#pragma once

#include "harness/desktop.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvick::e2e {

using namespace std::chrono_literals;

DesktopOptions ScreenOf(int width, int height);

class TarvickRun {
public:
    explicit TarvickRun(DesktopOptions options = ScreenOf(1024, 768), bool withWaveFiles = true);

    Desktop& Screen() { return desktop_; }
    ChildProcess& Start(const EnvChanges& env = {});
    // `argv` in place of the program alone (a wrapper that execs it, say).
    ChildProcess& StartCommand(std::vector<std::string> argv, const EnvChanges& env = {});
    // The test build whose insect settles and takes off at the ticks of
    // `moods` ("never", or "40,200": counted from the first tick) and at no
    // others. Never resting, it flies the steady seed's flight unless `env`
    // says otherwise (TARVICK_RANDOM_SEED unset: the clock's).
    ChildProcess& StartWithMoods(const std::string& moods, EnvChanges env = {});
    ChildProcess& Program() { return *program_; }
    Recorder Record() { return desktop_.Pulse().Record(desktop_.Temp().Path() / "sound.raw"); }

    // Looks until the insect shows whole and at least `margin` pixels inside
    // the screen; nullopt after `timeout`, or on a fault.
    std::optional<Look> WaitForInsect(milliseconds timeout, int margin = 0);

private:
    Desktop desktop_;
    std::optional<ChildProcess> program_;
};

// The screen's reading, fit for a failure message.
testing::AssertionResult NoFault(const Look& look);
// Every look explains the screen.
testing::AssertionResult NoFaults(const std::vector<Look>& looks);

// Exactly one line on stderr, "tarvick: " and then something holding `part`.
testing::AssertionResult OneErrorLine(const std::string& stderrText, const std::string& part);

// The program's one stderr line is also the text of its error box `box`:
// without "tarvick: " and followed by a full stop, drawn in the box's font. Looks
// for a while: the box paints once it is exposed.
testing::AssertionResult BoxShowsTheLine(Xvfb& x, const MappedWindow& box, const std::string& stderrText);

// Sightings equal over a run of looks spanning at least `span`: resting.
std::optional<Sighting> Resting(const std::vector<Look>& looks, milliseconds span);

// The look shows something other than `sighting`: the insect has moved,
// flapped, or gone out of sight.
bool Differs(const Look& look, const Sighting& sighting);

// A point `distance` px from the insect's centre along one axis, on the
// screen.
std::optional<std::pair<int, int>> NearBy(const Sighting& insect, int distance, int width, int height);

// Keeps the pointer 50 px behind the insect as it flies: near enough that
// a tick in which it settles wakes it again at once (within 100 px), too far
// for a touch (within 14 px) before the next look moves the pointer on. Once
// the insect has been out of sight for a while, the pointer waits in the
// middle of the screen, where it will be seen coming.
class PointerEscort {
public:
    explicit PointerEscort(Xvfb& x) : x_(x) { }
    void Follow(const Look& look);
    // The last few looks and moves, for a failure message.
    std::string Recent() const;

private:
    void Wait();
    void MoveTo(int x, int y, const std::string& why);

    Xvfb& x_;
    std::optional<Look> lastSeen_;
    std::optional<std::pair<double, double>> heading_;
    bool waiting_ = false;
    std::vector<std::string> log_;
};

// The insect is seen to move within a bounded time; a resting one is woken
// with the pointer first (a random rest may last long).
testing::AssertionResult KeepsFlying(TarvickRun& run);

} // namespace tarvick::e2e
