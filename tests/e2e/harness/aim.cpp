#include "harness/aim.h"

#include <sys/syscall.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;

// The state letter of /proc/PID/stat: 'T' when stopped by a signal.
std::optional<char> ProcessState(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos || end + 2 >= stat.size())
        return std::nullopt;
    return stat[end + 2];
}

// The main thread is waiting for its next tick: everything it drew has
// been sent to the X server. The loop waits in epoll_pwait2, or in
// epoll_wait on a kernel without it.
bool WaitingForTheTick(pid_t pid)
{
    std::string syscall = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    for (long call : { long(SYS_epoll_pwait2), long(SYS_epoll_wait) })
        if (syscall.rfind(std::to_string(call) + " ", 0) == 0)
            return true;
    return false;
}

bool Inside(const Look& look, int margin, int width, int height)
{
    const Sighting& insect = look.reading.insect;
    return look.reading.kind == ScreenReading::Kind::Insect && !insect.clipped && insect.x >= margin
        && insect.y >= margin && insect.x + SpriteSide + margin <= width && insect.y + SpriteSide + margin <= height;
}

bool SameReading(const Look& a, const Look& b)
{
    return a.reading.kind == b.reading.kind && a.reading.insect == b.reading.insect
        && a.reading.difference.pixels == b.reading.difference.pixels;
}

// A window of the sprite's size on the screen (an overlay's pane; one
// parked away is off it) shows the insect where it stands.
bool AgreesWithTheWindows(Desktop& screen, const Look& look)
{
    Xvfb& x = screen.X();
    for (const MappedWindow& window : x.MappedChildren()) {
        if (window.width != SpriteSide || window.height != SpriteSide || window.x <= -SpriteSide
            || window.y <= -SpriteSide || window.x >= x.Width() || window.y >= x.Height())
            continue;
        if (look.reading.kind != ScreenReading::Kind::Insect || look.reading.insect.x != window.x
            || look.reading.insect.y != window.y)
            return false;
    }
    return true;
}

} // namespace

bool WaitForState(pid_t pid, bool stopped, milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        std::optional<char> state = ProcessState(pid);
        if (!state)
            return false; // gone
        if ((*state == 'T') == stopped)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

bool StopBetweenTicks(ChildProcess& program, milliseconds timeout)
{
    for (Clock::time_point deadline = Clock::now() + timeout; Clock::now() < deadline && program.Running();) {
        program.Signal(SIGSTOP);
        if (!WaitForState(program.Pid(), true))
            return false;
        if (WaitingForTheTick(program.Pid())) {
            // What it sent last reaches the screen at once.
            std::this_thread::sleep_for(20ms);
            return true;
        }
        // In the middle of a tick: the screen may not show where the
        // insect is yet.
        program.Signal(SIGCONT);
        WaitForState(program.Pid(), false);
        std::this_thread::sleep_for(7ms);
    }
    return false;
}

std::optional<Look> SettledLook(Desktop& screen, milliseconds timeout)
{
    Look last = screen.LookAtScreen();
    for (Clock::time_point deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        std::this_thread::sleep_for(30ms);
        Look again = screen.LookAtScreen();
        bool same = SameReading(again, last);
        last = again;
        if (same && AgreesWithTheWindows(screen, last))
            return last;
    }
    return std::nullopt;
}

std::optional<Sighting> StopWithTheInsectInSight(Desktop& screen, ChildProcess& program, milliseconds timeout,
    int margin)
{
    const int width = screen.X().Width();
    const int height = screen.X().Height();
    auto inside = [&](const Look& look) { return Inside(look, margin, width, height); };
    // Each round waits for the insect to come into sight (it may be away off
    // the screen), stops the program and reads where it is.
    for (Clock::time_point deadline = Clock::now() + timeout; Clock::now() < deadline && program.Running();) {
        std::vector<Look> looks = screen.Watch(std::min(5000ms, std::chrono::duration_cast<milliseconds>(
                                                                    deadline - Clock::now())),
            20ms, inside);
        if (looks.empty() || !inside(looks.back()) || !StopBetweenTicks(program))
            continue;
        std::optional<Look> still = SettledLook(screen);
        if (still && inside(*still))
            return still->reading.insect;
        program.Signal(SIGCONT); // it went out of sight meanwhile
        WaitForState(program.Pid(), false);
    }
    return std::nullopt;
}

std::optional<Sighting> StopWithThePointerOnTheInsect(Desktop& screen, ChildProcess& program, milliseconds timeout,
    int margin)
{
    std::optional<Sighting> insect = StopWithTheInsectInSight(screen, program, timeout, margin);
    if (insect)
        screen.X().MovePointer(insect->CentreX(), insect->CentreY());
    return insect;
}

std::optional<Touch> TouchTheInsect(Desktop& screen, ChildProcess& program, milliseconds timeout, int margin)
{
    std::optional<Sighting> target = StopWithThePointerOnTheInsect(screen, program, timeout, margin);
    if (!target)
        return std::nullopt;
    Touch touch { *target, Clock::now() };
    program.Signal(SIGCONT);
    return touch;
}

} // namespace tarvick::e2e
