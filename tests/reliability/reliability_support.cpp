/*
 * Drives the program on its test desktop and judges what comes of it. The helpers work from
 * outside: they map windows, look at the screen, move the pointer, press keys, and read exit
 * statuses, stderr and /proc. What they measure goes back to the test as a value, an empty
 * optional or an assertion result. State that outlives a call is in BoxDismisser, which FlyFor
 * polls on each turn of its loop so that a box does not stay up during a flight. The sound helpers
 * at the end are pure arithmetic on samples.
 */
#include "reliability_support.h"

#include <cmath>
#include <csignal>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>

namespace tarvick::e2e {

std::optional<Sighting> StopWithThePointerOnTheInsect(TarvickRun& run, milliseconds timeout, int margin)
{
    return StopWithThePointerOnTheInsect(run.Screen(), run.Program(), timeout, margin);
}

std::optional<Squash> SquashTheInsect(TarvickRun& run)
{
    std::optional<Touch> touch = TouchTheInsect(run.Screen(), run.Program());
    if (!touch) {
        std::cout << "the insect was not caught in sight\n";
        return std::nullopt;
    }
    // The squash takes its 200 ms and ends the program.
    ExitStatus status = run.Program().WaitFor(milliseconds { 2000 });
    // Ten times the squash's own length has passed by now, so a program still running was not
    // squashed.
    if (!status.Ended()) {
        std::cout << "the touch at (" << touch->target.x << ", " << touch->target.y << ") did not end it\n";
        return std::nullopt;
    }
    // The status is handed on unjudged: a nonzero one is returned here too, so the caller has to
    // check it.
    return Squash { touch->target, touch->at, status };
}

// Notes the windows now mapped but dismisses just the first, so two boxes at once take two calls.
// Ids already in seen_ are skipped, which keeps a box that is slow to vanish from being counted
// twice.
bool BoxDismisser::Check()
{
    std::vector<MappedWindow> windows = desktop_.X().MappedChildren();
    if (windows.empty())
        return false;
    for (const MappedWindow& window : windows) {
        if (std::find(seen_.begin(), seen_.end(), window.id) == seen_.end()) {
            seen_.push_back(window.id);
            names_.push_back(window.name);
        }
    }
    const MappedWindow& box = windows.front();
    desktop_.X().MovePointer(box.CentreX(), box.CentreY());
    desktop_.X().PressKey("Return");
    desktop_.ParkPointer();
    return true;
}

// Counts a move when a look differs from the last one that showed the insect; looks without it
// leave that sighting in place.
int FlyFor(TarvickRun& run, milliseconds duration, BoxDismisser& boxes)
{
    Desktop& screen = run.Screen();
    int moves = 0;
    std::optional<Look> last;
    Clock::time_point stillSince = Clock::now();
    for (Clock::time_point end = Clock::now() + duration; Clock::now() < end && run.Program().Running();) {
        if (boxes.Check()) {
            // Time spent on a box is not rest, so the count of stillness starts over.
            stillSince = Clock::now();
            continue;
        }
        Look look = screen.LookAtScreen();
        screen.KeepPointerAway(look.reading);
        if (look.reading.kind == ScreenReading::Kind::Insect) {
            if (last && Differs(look, last->reading.insect)) {
                ++moves;
                stillSince = look.at;
            }
            last = look;
            if (look.at - stillSince > milliseconds { 500 }) {
                // Resting: the pointer within 100 px wakes it.
                auto near = NearBy(look.reading.insect, 90, screen.X().Width(), screen.X().Height());
                if (near) {
                    screen.X().MovePointer(near->first, near->second);
                    // 120 ms spans two of the program's 50 ms ticks, so it has a tick with the
                    // pointer near before the pointer is parked.
                    std::this_thread::sleep_for(milliseconds { 120 });
                    screen.ParkPointer();
                }
                // Reset even when no spot near the insect was found: the next try comes more than
                // 500 ms later, not at the next look.
                stillSince = Clock::now();
            }
        }
        std::this_thread::sleep_for(milliseconds { 20 });
    }
    return moves;
}

// Compares two listings 50 ms apart: each must hold exactly one window, with the same id and
// position. Size is not compared, and two windows at once never qualify. Whether the program runs
// is asked after the comparison, so a box that passed is still returned.
std::optional<MappedWindow> WaitForTheBox(Xvfb& x, ChildProcess& program, milliseconds timeout)
{
    std::optional<MappedWindow> box;
    for (Clock::time_point deadline = Clock::now() + timeout; !box && Clock::now() < deadline;) {
        std::vector<MappedWindow> before = x.MappedChildren();
        std::this_thread::sleep_for(milliseconds { 50 });
        std::vector<MappedWindow> after = x.MappedChildren();
        if (before.size() == 1 && after.size() == 1 && before.front().id == after.front().id
            && before.front().x == after.front().x && before.front().y == after.front().y)
            box = after.front();
        else if (!program.Running())
            break;
    }
    return box;
}

namespace {

// The parent (`group` false) or the process group of a process, from its
// /proc folder.
long ParentOrGroup(const std::filesystem::path& process, bool group)
{
    std::string stat = ReadFile(process / "stat");
    // The name in parentheses may itself hold spaces and parentheses, so the fields are counted
    // from the last one. "42 (a (b) c) S 7 40" leaves "S 7 40": state S, parent 7, group 40.
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(end + 2));
    std::string state;
    long parent = -1;
    long processGroup = -1;
    rest >> state >> parent >> processGroup;
    return group ? processGroup : parent;
}

} // namespace

// Direct children only; a grandchild has another parent and is not listed.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    return ProcessesWhere([pid](const std::filesystem::path& p) { return ParentOrGroup(p, false) == pid; });
}

std::vector<pid_t> InProcessGroup(pid_t group)
{
    return ProcessesWhere([group](const std::filesystem::path& p) { return ParentOrGroup(p, true) == group; });
}

// The order matters: the box's text and the screenshot are taken while the box is up, the exit
// status and the empty screen are checked once Return has dismissed it. The first check that fails
// ends the call with its reason.
testing::AssertionResult RefusesToStart(Desktop& screen, ChildProcess& program, const std::string& file)
{
    Xvfb& x = screen.X();
    std::optional<MappedWindow> box = WaitForTheBox(x, program);
    if (!box)
        return testing::AssertionFailure() << "no error box; the program " << (program.Running() ? "runs on" : "ended")
                                           << "; stderr: " << program.Stderr();
    if (box->name != "Tarvick")
        return testing::AssertionFailure() << "the box is " << box->Describe();
    if (testing::AssertionResult text = BoxShowsTheLine(x, *box, program.Stderr()); !text)
        return text;
    RgbImage shot = x.Capture();
    // Nothing but the box on the screen while it is up (a box not painted
    // yet changes nothing).
    Difference difference = Compare(screen.Background(), shot);
    const Box& changed = difference.bounds;
    // The slack is on the right and bottom only: a box at x 100 and 200 wide may change the screen
    // up to 302, but nothing left of 100.
    if (difference.pixels != 0
        && (changed.left < box->x || changed.top < box->y || changed.right > box->x + box->width + 2 // a border
            || changed.bottom > box->y + box->height + 2))
        return testing::AssertionFailure() << "the screen changed within " << changed.Describe() << ", the box is "
                                           << box->Describe() << PictureNote(screen.SaveArtifact("box", shot));
    x.MovePointer(box->CentreX(), box->CentreY());
    x.PressKey("Return");
    ExitStatus status = program.WaitFor(milliseconds { 5000 });
    screen.ParkPointer();
    if (!status.Ended())
        return testing::AssertionFailure() << "the program did not end once the box was dismissed";
    if (!status.ExitedWith(1))
        return testing::AssertionFailure() << "the program " << status.Describe() << ", not status 1";
    // Read again after the exit, so that anything written while ending counts as well.
    if (testing::AssertionResult line = OneErrorLine(program.Stderr(), file); !line)
        return line;
    Look after = screen.LookAtScreen();
    if (after.reading.kind != ScreenReading::Kind::Background)
        return testing::AssertionFailure() << "something was drawn: " << after.reading.Describe();
    return testing::AssertionSuccess() << Lines(program.Stderr()).front();
}

// Correlates the samples with a cosine and a sine of the frequency, so the tone's phase does not
// matter. No samples read as 0.
double ToneLevel(std::span<const int16_t> samples, double hertz, int rate)
{
    if (samples.empty())
        return 0;
    double re = 0;
    double im = 0;
    double windowSum = 0;
    size_t n = samples.size();
    for (size_t i = 0; i < n; ++i) {
        // The window fades both ends, which keeps other tones from leaking in: over 50 ms its main
        // lobe reaches about 40 Hz to either side, well short of a tone 100 Hz away.
        double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1 ? n - 1 : 1));
        double phase = 2 * std::numbers::pi * hertz * double(i) / rate;
        re += window * samples[i] * std::cos(phase);
        im -= window * samples[i] * std::sin(phase);
        windowSum += window;
    }
    // A tone averages half its amplitude against its own wave, hence the 2: amplitude 2500 gives
    // about 1250 times windowSum, and reads 2500.
    return 2 * std::hypot(re, im) / windowSum;
}

// At 44100 Hz this is 2205 samples from sample 2646. Both ends are clamped: a squish under 110 ms
// gives a shorter piece, one of 60 ms or less an empty one.
std::span<const int16_t> SquishMiddle(std::span<const int16_t> squish, int rate)
{
    size_t from = std::min(size_t(rate) * 60 / 1000, squish.size());
    return squish.subspan(from, std::min(size_t(rate / 20), squish.size() - from));
}

std::string Ms(milliseconds time)
{
    return std::to_string(time.count()) + " ms";
}

} // namespace tarvick::e2e
