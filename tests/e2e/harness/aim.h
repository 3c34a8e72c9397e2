// Aiming the pointer at a moving insect. The insect moves up to 15 px a
// tick, and a screen that lags the program (a busy X server, a compositor a
// frame behind) shows it where it was: an aim at what was last seen misses as
// often as a tick falls between the look and the move. So the program is
// held still with SIGSTOP between two ticks, the screen is read once it has
// caught up with all the program sent, the pointer goes there, and SIGCONT
// lets the next tick find it: one aim, which lands.
#pragma once

#include "harness/desktop.h"

#include <sys/types.h>

#include <optional>

namespace tarvick::e2e {

// Waits until `pid` has stopped (SIGSTOP) or, with `stopped` false, runs
// again; false after `timeout`.
bool WaitForState(pid_t pid, bool stopped, milliseconds timeout = milliseconds { 5000 });

// Stops the program (SIGSTOP) between two ticks, once all it drew has been
// sent to the X server; false if that cannot be had in `timeout`.
bool StopBetweenTicks(ChildProcess& program, milliseconds timeout = milliseconds { 5000 });

// The screen once it stays as it is and agrees with the program's windows:
// what a stopped program sent has been drawn (and composited, an overlay
// pane of the sprite's size being seen where it stands). nullopt if it does
// not settle within `timeout`.
std::optional<Look> SettledLook(Desktop& screen, milliseconds timeout = milliseconds { 2000 });

// The program stopped between ticks with the whole insect in sight, at least
// `margin` pixels inside the screen; nullopt (the program running) if that
// cannot be had in `timeout`.
std::optional<Sighting> StopWithTheInsectInSight(Desktop& screen, ChildProcess& program,
    milliseconds timeout = milliseconds { 30000 }, int margin = 30);

// The same with the pointer on the insect's centre: the first tick after
// SIGCONT squashes it.
std::optional<Sighting> StopWithThePointerOnTheInsect(Desktop& screen, ChildProcess& program,
    milliseconds timeout = milliseconds { 30000 }, int margin = 30);

struct Touch {
    Sighting target;
    Clock::time_point at {}; // when the program was let go onto the pointer
};

// Stops the program with the pointer on the insect and lets it go.
std::optional<Touch> TouchTheInsect(Desktop& screen, ChildProcess& program,
    milliseconds timeout = milliseconds { 30000 }, int margin = 30);

} // namespace tarvick::e2e
