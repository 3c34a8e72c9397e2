/*
 * Drives the real program on a virtual desktop and turns what its screen and stderr show into test
 * verdicts. TarvickRun holds the desktop and at most one child process; one of its start methods
 * has to run before Program(), which dereferences an optional that is empty until then. Watching
 * the desktop yields looks, each a screen reading with its time, and the free functions reduce
 * these to gtest results or optional sightings. KeepsFlying and PointerEscort also act on the
 * screen, moving the pointer in answer to where the insect was last seen.
 */
#include "tarvick_run.h"

#include "harness/steady_flight.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace tarvick::e2e {

DesktopOptions ScreenOf(int width, int height)
{
    DesktopOptions options;
    options.width = width;
    options.height = height;
    // The program alone on the sink, as on a desktop: nothing else sets
    // the sink's latency.
    options.latency = SinkLatency::ServersOwn;
    return options;
}

TarvickRun::TarvickRun(DesktopOptions options, bool withWaveFiles)
    : desktop_(options)
{
    // The copies are in place before any start method can run, so the program finds them in its
    // current folder from its first moment. Passing false gives a test the case where they are
    // missing.
    if (withWaveFiles) {
        for (const char* name : { "mous.wav", "prrr.wav" })
            std::filesystem::copy_file(WaveFileDir / name, desktop_.WorkDir() / name);
    }
}

ChildProcess& TarvickRun::Start(const EnvChanges& env)
{
    return StartCommand({ TarvickBinary.string() }, env);
}

ChildProcess& TarvickRun::StartCommand(std::vector<std::string> argv, const EnvChanges& env)
{
    // emplace destroys the ChildProcess of an earlier start before it builds the new one, so a run
    // never holds two programs.
    program_.emplace(desktop_.ProgramCommand(std::move(argv), env));
    return *program_;
}

ChildProcess& TarvickRun::StartWithMoods(const std::string& moods, EnvChanges env)
{
    // Overwrites a script already in `env`: the argument wins, while for the steady flight's
    // variables below the test's own values win.
    env["TARVICK_MOOD_SCRIPT"] = moods;
    // A flight that never leaves the screen, unless the test wants chance.
    if (moods == "never")
        env.merge(SteadyFlightEnv()); // keeps a seed the test gave
    program_.emplace(desktop_.ProgramCommand({ TarvickScripted.string() }, env));
    return *program_;
}

std::optional<Look> TarvickRun::WaitForInsect(milliseconds timeout, int margin)
{
    int width = desktop_.X().Width();
    int height = desktop_.X().Height();
    // With a margin of 10 on a screen 1024 wide, x may run from 10 to 1014 - SpriteSide, both ends
    // included.
    auto inside = [=](const Look& look) {
        const Sighting& s = look.reading.insect;
        return look.reading.kind == ScreenReading::Kind::Insect && s.x >= margin && s.y >= margin
            && s.x + SpriteSide + margin <= width && s.y + SpriteSide + margin <= height;
    };
    // A fault ends the watch too, but it fails `inside` below and so comes back as nullopt, just
    // as a timeout does.
    std::vector<Look> looks = desktop_.Watch(timeout, 20ms, [&](const Look& look) {
        return inside(look) || look.reading.kind == ScreenReading::Kind::Fault;
    });
    if (looks.empty() || !inside(looks.back()))
        return std::nullopt;
    return looks.back();
}

testing::AssertionResult NoFault(const Look& look)
{
    if (look.reading.kind == ScreenReading::Kind::Fault)
        return testing::AssertionFailure() << "the screen shows " << look.reading.Describe();
    return testing::AssertionSuccess();
}

testing::AssertionResult NoFaults(const std::vector<Look>& looks)
{
    // An empty list passes. The message counts snapshots from 1, so index 0 is reported as
    // snapshot 1.
    for (size_t i = 0; i < looks.size(); ++i) {
        if (looks[i].reading.kind == ScreenReading::Kind::Fault)
            return testing::AssertionFailure() << "snapshot " << i + 1 << " of " << looks.size() << " shows "
                                               << looks[i].reading.Describe();
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult OneErrorLine(const std::string& stderrText, const std::string& part)
{
    std::vector<std::string> lines = Lines(stderrText);
    if (lines.size() != 1)
        return testing::AssertionFailure() << lines.size() << " lines on stderr, not one:\n" << stderrText;
    const std::string& line = lines.front();
    // rfind with position 0 can match only at the very start, which makes it a test for the
    // prefix.
    if (line.rfind("tarvick: ", 0) != 0 || line.find(part) == std::string::npos)
        return testing::AssertionFailure() << "stderr says \"" << line << "\", not \"tarvick: ..." << part << "...\"";
    return testing::AssertionSuccess();
}

testing::AssertionResult BoxShowsTheLine(Xvfb& x, const MappedWindow& box, const std::string& stderrText)
{
    std::vector<std::string> lines = Lines(stderrText);
    const std::string prefix = "tarvick: ";
    if (lines.size() != 1 || lines.front().rfind(prefix, 0) != 0)
        return testing::AssertionFailure() << "not one line on stderr: " << stderrText;
    // "tarvick: no sound" on stderr is looked for as "no sound." in the box.
    std::string text = lines.front().substr(prefix.size()) + '.';
    for (Clock::time_point deadline = Clock::now() + 2s; Clock::now() < deadline;) {
        if (x.WindowShowsText(box.id, "fixed", text))
            return testing::AssertionSuccess() << "the box says \"" << text << "\"";
        std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "the box " << box.Describe() << " does not show \"" << text << "\"";
}

// `start` marks the first look of the current run of equal sightings. With looks 20 ms apart and a
// span of 100 ms, an insect that stops at look 3 is reported at look 8.
std::optional<Sighting> Resting(const std::vector<Look>& looks, milliseconds span)
{
    size_t start = 0;
    for (size_t i = 0; i < looks.size(); ++i) {
        const ScreenReading& reading = looks[i].reading;
        if (reading.kind != ScreenReading::Kind::Insect) {
            // A look without the insect breaks the run. The next look is then compared with
            // itself, so `start` never points past the look in hand.
            start = i + 1;
            continue;
        }
        if (!(looks[start].reading.insect == reading.insect))
            start = i;
        if (looks[i].at - looks[start].at >= span)
            return reading.insect;
    }
    return std::nullopt;
}

bool Differs(const Look& look, const Sighting& sighting)
{
    return !(look.reading.kind == ScreenReading::Kind::Insect && look.reading.insect == sighting);
}

// Tries right, left, below and above, in that order. With the centre at (1000, 400), a distance of
// 90 and a 1024x768 screen, x = 1090 is off the screen, so the answer is (910, 400). It is nullopt
// when all four fall outside.
std::optional<std::pair<int, int>> NearBy(const Sighting& insect, int distance, int width, int height)
{
    const std::pair<int, int> candidates[] = {
        { insect.CentreX() + distance, insect.CentreY() },
        { insect.CentreX() - distance, insect.CentreY() },
        { insect.CentreX(), insect.CentreY() + distance },
        { insect.CentreX(), insect.CentreY() - distance },
    };
    for (auto [x, y] : candidates)
        if (x >= 0 && y >= 0 && x < width && y < height)
            return std::make_pair(x, y);
    return std::nullopt;
}

testing::AssertionResult KeepsFlying(TarvickRun& run)
{
    Desktop& screen = run.Screen();
    std::optional<Look> seen = run.WaitForInsect(20s);
    if (!seen)
        return testing::AssertionFailure() << "the insect is not to be seen";
    // `insect` and the lambda refer into `seen`, which must therefore stay unchanged until the
    // last verdict.
    const Sighting& insect = seen->reading.insect;
    auto moved = [&](const Look& look) { return Differs(look, insect); };
    std::vector<Look> looks = screen.Watch(500ms, 20ms, moved);
    if (!looks.empty() && moved(looks.back()))
        return testing::AssertionSuccess();
    // 90 px is inside the 100 px at which a settled insect wakes, yet well clear of a touch.
    std::optional<std::pair<int, int>> near = NearBy(insect, 90, screen.X().Width(), screen.X().Height());
    if (!near)
        return testing::AssertionFailure() << "the insect rests where the pointer cannot come near";
    screen.X().MovePointer(near->first, near->second);
    looks = screen.Watch(1s, 20ms, moved);
    // Parked before the verdict, so that on either outcome the pointer no longer disturbs the
    // insect.
    screen.ParkPointer();
    if (!looks.empty() && moved(looks.back()))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the insect stays at " << seen->reading.Describe()
                                       << ", even with the pointer near";
}

void PointerEscort::MoveTo(int x, int y, const std::string& why)
{
    x_.MovePointer(x, y);
    log_.push_back("pointer to (" + std::to_string(x) + ", " + std::to_string(y) + ") " + why);
    if (log_.size() > 12)
        log_.erase(log_.begin());
}

void PointerEscort::Wait()
{
    // Only the first call of a wait moves the pointer; repeated ones leave it alone until Follow
    // takes up the chase and clears the flag.
    if (!waiting_)
        MoveTo(x_.Width() / 2, x_.Height() / 2, "to wait");
    waiting_ = true;
}

std::string PointerEscort::Recent() const
{
    std::string text;
    for (const std::string& line : log_)
        text += line + "\n";
    return text;
}

void PointerEscort::Follow(const Look& look)
{
    bool seen = look.reading.kind == ScreenReading::Kind::Insect;
    // Where a clipped frame stands is not always clear: wait for it.
    if (!seen || look.reading.insect.clipped) {
        // A clipped insect sends the pointer to wait at once. One out of sight does so only when
        // the last whole sighting is over 200 ms old, so a short gap does not break off the chase.
        if (seen || (lastSeen_ && look.at - lastSeen_->at > 200ms))
            Wait();
        return;
    }
    const Sighting& insect = look.reading.insect;
    // Only two different sightings less than 150 ms apart give a heading; otherwise the earlier
    // one stands. A move of (6, 8) has length 10 and gives (0.6, 0.8).
    if (lastSeen_ && look.at - lastSeen_->at < 150ms && !(lastSeen_->reading.insect == insect)) {
        double dx = insect.x - lastSeen_->reading.insect.x;
        double dy = insect.y - lastSeen_->reading.insect.y;
        double length = std::hypot(dx, dy);
        // Sightings can differ with the position unchanged, and a length of zero must not become a
        // divisor.
        if (length > 0)
            heading_ = std::make_pair(dx / length, dy / length);
    }
    // Stored before the heading is tested: the first heading can only come from comparing the next
    // look with this one.
    lastSeen_ = look;
    if (!heading_)
        return; // not yet known which way is behind it
    waiting_ = false;
    // Of 16 points round it, the one on the screen farthest from where it
    // is heading over the next ticks.
    constexpr double Radius = 50;
    std::optional<std::pair<int, int>> best;
    double bestClearance = -1;
    for (int i = 0; i < 16; ++i) {
        double angle = i * std::numbers::pi / 8;
        int px = int(std::lround(insect.CentreX() + Radius * std::cos(angle)));
        int py = int(std::lround(insect.CentreY() + Radius * std::sin(angle)));
        if (px < 0 || py < 0 || px >= x_.Width() || py >= x_.Height())
            continue;
        // The clearance is the least distance to the places 15 to 90 px ahead, starting from
        // Radius. For an insect flying right, the point 50 px in front scores 5, as tick 3 brings
        // the insect to 45; the point straight behind keeps 50.
        double clearance = Radius;
        for (int tick = 1; tick <= 6; ++tick) {
            double ahead = 15.0 * tick;
            clearance = std::min(clearance,
                std::hypot(px - (insect.CentreX() + heading_->first * ahead),
                    py - (insect.CentreY() + heading_->second * ahead)));
        }
        if (clearance > bestClearance) {
            bestClearance = clearance;
            best = { px, py };
        }
    }
    // With all 16 points off the screen the pointer stays where it is.
    if (best)
        MoveTo(best->first, best->second, "behind " + look.reading.Describe());
}

} // namespace tarvick::e2e
