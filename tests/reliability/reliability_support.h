// What the reliability tests share: a process held still with SIGSTOP, the
// insect touched for sure, error boxes counted and dismissed, and wave files
// made to order.
#pragma once

#include "harness/aim.h"
#include "harness/audio_analysis.h"
#include "harness/wave_file.h"
#include "tarvick_run.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvick::e2e {

// The program stopped with the whole insect in sight, at least `margin`
// pixels inside the screen, and the pointer on its centre: the first tick
// after SIGCONT squashes it. nullopt (the program running) if that cannot be
// had in `timeout`.
std::optional<Sighting> StopWithThePointerOnTheInsect(TarvickRun& run, milliseconds timeout = milliseconds { 30000 },
    int margin = 30);

struct Squash {
    Sighting target;
    Clock::time_point touched {}; // when it was let go onto the pointer
    ExitStatus status;
};

// Stops the program with the pointer on the insect and lets it go: one aim,
// and the squash ends it. nullopt, said why, if it does not end.
std::optional<Squash> SquashTheInsect(TarvickRun& run);

// Error boxes as they come and go: each one seen is counted once and
// dismissed as a user would (pointer on it, Return), and the pointer parked
// again.
class BoxDismisser {
public:
    explicit BoxDismisser(Desktop& desktop) : desktop_(desktop) { }
    // Looks once; true if a box was up.
    bool Check();
    int Seen() const { return int(seen_.size()); }
    const std::vector<std::string>& Names() const { return names_; }

private:
    Desktop& desktop_;
    std::vector<unsigned long> seen_;
    std::vector<std::string> names_;
};

// Watches the program fly for `duration`, dismissing boxes as they come and
// waking the insect whenever it rests for long (so that its buzz is wanted).
// Returns how many looks saw it move.
int FlyFor(TarvickRun& run, milliseconds duration, BoxDismisser& boxes);

// The program refuses to start: one box captioned "Tarvick" and nothing else
// on the screen (dismissed with Return) showing the text of its one line on
// stderr, which names `file`, then exit status 1, and nothing drawn.
testing::AssertionResult RefusesToStart(Desktop& screen, ChildProcess& program, const std::string& file);

// The one window mapped on `x`, once it stands still (a toolkit may map a
// box first and place it after); nullopt after `timeout` or once `program`
// has ended.
std::optional<MappedWindow> WaitForTheBox(Xvfb& x, ChildProcess& program, milliseconds timeout = milliseconds { 10000 });

// Processes whose parent is `pid`, and those in the process group `group`.
std::vector<pid_t> ChildrenOf(pid_t pid);
std::vector<pid_t> InProcessGroup(pid_t group);


// The level of one frequency in `samples` (Hann window), in the samples' own
// units: a sine of amplitude A reads about A.
double ToneLevel(std::span<const int16_t> samples, double hertz, int rate);

// 50 ms of the squish from 60 ms in: the buzz it cuts off may still sound
// over its very start (what the sound server had buffered).
std::span<const int16_t> SquishMiddle(std::span<const int16_t> squish, int rate);

std::string Ms(milliseconds time);

} // namespace tarvick::e2e
