// tarvick.exe under Wine, from the zip a user gets, on a desktop of the test's
// own. Wine draws its screen onto the X root, so what the program paints is
// read straight off the root, as on Linux. Every test runs twice, in a prefix
// that reports Windows 7 (drawn on the screen) and in one that reports
// Windows 10 (drawn in a layered window, as on a composing desktop). Each
// test has a prefix of its own, cloned from a booted one, so the tests run in
// parallel; each ends with no wine process of its prefix left.
#include "harness/audio_analysis.h"
#include "harness/compositor.h"
#include "harness/desktop.h"
#include "harness/requirement.h"
#include "harness/spoiled_file.h"
#include "harness/steady_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

// The Windows a prefix reports, and how Tarvick then draws.
enum class Persona { Windows7, Windows10 };

const char* WineVersion(Persona persona) { return persona == Persona::Windows7 ? "win7" : "win10"; }
const char* Name(Persona persona) { return persona == Persona::Windows7 ? "Windows7" : "Windows10"; }
// Windows 10 always composes its desktop; Wine's Windows 7 says it does not.
bool DrawsInWindow(Persona persona) { return persona == Persona::Windows10; }
void PrintTo(Persona persona, std::ostream* out) { *out << Name(persona); }
constexpr Persona Personas[] = { Persona::Windows7, Persona::Windows10 };

// The Windows build under test, from the build's settings or the
// environment; none when it is not there.
struct WindowsBuild {
    fs::path dir;
    fs::path zip;
    fs::path scripted; // the test build, with chance as the test says
    fs::path formMessage;
    std::string wine;
    fs::path Template(Persona persona) const { return dir / (std::string("wineprefix-") + WineVersion(persona)); }
};

const char* EnvOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

std::optional<WindowsBuild> FindWindowsBuild(std::string& missing)
{
    const char* dir = EnvOr("TARVICK_WINDOWS_BUILD_DIR", TARVICK_DEFAULT_WINDOWS_BUILD_DIR);
    const char* wine = EnvOr("TARVICK_WINE", TARVICK_DEFAULT_WINE);
    if (!dir || !*dir) {
        missing = "TARVICK_WINDOWS_BUILD_DIR is not set";
        return std::nullopt;
    }
    if (!wine || !*wine) {
        missing = "no wine found";
        return std::nullopt;
    }
    WindowsBuild build { dir, fs::path(dir) / TARVICK_ZIP_NAME, fs::path(dir) / "tarvick_scripted.exe",
        fs::path(dir) / "tests/wine/tarvick_form_message.exe", wine };
    for (const fs::path& file : { build.zip, build.scripted, build.formMessage }) {
        if (!fs::exists(file)) {
            missing = file.string() + " is missing: build the windows preset first";
            return std::nullopt;
        }
    }
    return build;
}

EnvChanges WineEnv(const fs::path& prefix)
{
    return {
        { "WINEPREFIX", prefix.string() },
        { "WINEDEBUG", "-all" },
        { "WINEDLLOVERRIDES", "mscoree,mshtml=" },
    };
}

// Runs `program` to its end, at most `timeout`; throws unless it ends with 0.
void RunToEnd(Command command, milliseconds timeout)
{
    ChildProcess child(command);
    ExitStatus status = child.WaitFor(timeout);
    if (!status.ExitedWith(0))
        throw std::runtime_error(command.argv.front() + " " + status.Describe() + ": " + child.Stderr());
}

// What each process of the prefix is doing, thread by thread: for a start
// that shows nothing, so that the failure says where it stands.
std::string PrefixProcesses(const fs::path& prefix)
{
    std::string out;
    for (pid_t pid : ProcessesWithEnvironment("WINEPREFIX=" + prefix.string())) {
        std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        out += "  " + std::to_string(pid) + " " + command.substr(0, 120) + "\n" + ThreadStates(pid, "    ");
    }
    return out.empty() ? "  none\n" : out;
}

// Ends every process of the prefix (the program, wine's desktop and its
// services) and waits for its server to go.
void StopWineServer(const fs::path& prefix)
{
    for (const char* option : { "-k", "-w" }) {
        Command command;
        command.argv = { "wineserver", option };
        command.env = WineEnv(prefix);
        ChildProcess server(command);
        server.WaitFor(20s);
    }
}

// A booted prefix for `persona`, made once for the build (booting takes
// 10 s and more); wine-run.sh lets one maker at a time at it.
void EnsureTemplate(const WindowsBuild& build, Persona persona)
{
    fs::path prefix = build.Template(persona);
    if (fs::exists(prefix / ".ready"))
        return;
    Command prepare;
    prepare.argv = { TARVICK_WINE_RUN, prefix.string(), build.wine, "cmd", "/c", "exit" };
    prepare.env = { { "DISPLAY", std::nullopt }, { "TARVICK_WINE_VERSION", WineVersion(persona) } };
    Merge(prepare.env, WineEnv(prefix));
    RunToEnd(prepare, 600s);
    // Nothing of the boot left to load the machine under a flight.
    StopWineServer(prefix);
}

// A prefix of the test's own, in a moment: the system's files linked (wine
// never writes them), what wine writes (the registry, the users' folders,
// the .ini files) copied.
void ClonePrefix(const fs::path& from, const fs::path& to)
{
    Command link;
    link.argv = { "cp", "-al", from.string(), to.string() };
    RunToEnd(link, 60s);
    auto unshare = [&](const fs::path& relative) {
        fs::path copy = to / relative;
        fs::remove_all(copy);
        fs::copy(from / relative, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    for (const char* file : { "system.reg", "user.reg", "userdef.reg" })
        unshare(file);
    unshare("drive_c/users");
    for (const fs::directory_entry& entry : fs::directory_iterator(from / "drive_c/windows"))
        if (entry.is_regular_file())
            unshare(fs::relative(entry.path(), from));
}

// The program's own windows but the insect's: an error box, say.
bool IsInsectWindow(const MappedWindow& window)
{
    return window.width == SpriteSide && window.height == SpriteSide && window.name == "Tarvick";
}

// Where recoveries from a platform that failed to start are noted, for the
// end of the run to show.
void NoteRecovery(const std::string& what)
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string line = std::string("RECOVERED ") + test->test_suite_name() + "." + test->name() + ": " + what;
    std::cout << line << std::endl;
    testing::Test::RecordProperty("recovered", what);
    if (const char* dir = getenv("TARVICK_E2E_ARTIFACTS"); dir && *dir) {
        fs::create_directories(dir);
        std::ofstream(fs::path(dir) / "recoveries.log", std::ios::app) << line << "\n";
    }
}

class WineTest : public testing::Test {
protected:
    virtual Persona Which() const = 0;

    void SetUp() override
    {
        static std::string missing;
        static std::optional<WindowsBuild> build = FindWindowsBuild(missing);
        TARVICK_NEED(build, missing);
        build_ = &*build;
        EnsureTemplate(*build_, Which());
        desktop_.emplace();
        prefix_ = D().Temp().Path() / "wineprefix";
        ClonePrefix(build_->Template(Which()), prefix_);
        Command unpack;
        unpack.argv = { TARVICK_CMAKE, "-E", "tar", "xf", build_->zip.string() };
        unpack.cwd = desktop_->WorkDir();
        RunToEnd(unpack, 30s);
        programDir_ = desktop_->WorkDir() / "tarvick";
        fs::copy_file(build_->scripted, programDir_ / build_->scripted.filename());
    }

    void TearDown() override
    {
        tarvick_.reset();
        if (!prefix_.empty())
            StopWineServer(prefix_);
    }

    Desktop& D() { return *desktop_; }

    // A Windows program from the prefix or a path, in the program's folder,
    // on this desktop.
    Command WineCommand(const std::string& program, const std::string& output, const EnvChanges& env = {})
    {
        EnvChanges all = WineEnv(prefix_);
        Merge(all, env);
        Command command = D().ProgramCommand({ TARVICK_WINE_RUN, prefix_.string(), build_->wine, program }, all);
        command.cwd = programDir_;
        command.stdoutFile = D().Temp().Path() / (output + ".out");
        command.stderrFile = D().Temp().Path() / (output + ".err");
        return command;
    }

    // The program as a user gets it.
    ChildProcess& StartTarvick(const EnvChanges& env = {})
    {
        tarvick_.reset();
        tarvick_.emplace(WineCommand("tarvick.exe", "tarvick", env));
        return *tarvick_;
    }

    // The test build, its insect never resting: a flight the test can count on.
    ChildProcess& StartFlight(const EnvChanges& env = {})
    {
        EnvChanges all = SteadyFlightEnv();
        Merge(all, env);
        tarvick_.reset();
        tarvick_.emplace(WineCommand(build_->scripted.filename().string(), "tarvick", all));
        return *tarvick_;
    }

    // Looks until the insect is seen, within a bound that covers wine's
    // start. Wine itself now and then fails to start a program when many
    // start at once: a process gone without a word of Tarvick's, or one
    // that, in a loaded run, showed nothing and said nothing for the whole
    // bound (three times in all, never on an otherwise idle machine; the
    // wine processes' states are noted, to find out where it stands). Either
    // is started once more, and
    // the recovery is reported; the second start must show the insect.
    std::optional<Look> FirstSighting(milliseconds timeout = 60s)
    {
        for (int start = 0;; ++start) {
            std::vector<Look> looks = D().Watch(timeout, 20ms, [&](const Look& look) {
                return look.reading.kind != Kind::Background || !tarvick_->Running();
            });
            if (!looks.empty() && looks.back().reading.kind != Kind::Background)
                return looks.back();
            std::optional<ExitStatus> ended = tarvick_->Poll();
            std::string processes = ended ? "" : PrefixProcesses(prefix_);
            if (start > 0 || !TarvickLines().empty()) {
                if (!ended)
                    std::cout << "nothing seen in " << timeout.count() << " ms; the prefix's processes:\n"
                              << processes << std::flush;
                return std::nullopt;
            }
            if (ended)
                NoteRecovery("wine ended before the program started (" + ended->Describe() + ": "
                    + tarvick_->Stderr() + "); started again");
            else
                NoteRecovery("nothing of the program seen in " + std::to_string(timeout.count())
                    + " ms and nothing on its stderr; started again. The prefix's processes:\n" + processes);
            Command again = tarvick_->GetCommand();
            tarvick_.reset();
            StopWineServer(prefix_);
            tarvick_.emplace(again);
        }
    }

    // `message` sent to the form's window by another program
    // (form_message.exe), which must deliver it; returns what it prints.
    std::string SendToForm(const std::string& message)
    {
        Command command = WineCommand(build_->formMessage.string(), "form_message");
        command.argv.push_back(message);
        ChildProcess sender(command);
        ExitStatus status = sender.WaitFor(30s);
        if (!status.ExitedWith(0))
            throw std::runtime_error("form_message " + message + " " + status.Describe() + ": " + sender.Stderr());
        std::string answer = sender.Stdout();
        while (!answer.empty() && isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        return answer;
    }

    // Its stderr, a line each, without the CR that Windows' text mode adds.
    std::vector<std::string> TarvickLines() const
    {
        std::vector<std::string> lines = Lines(tarvick_->Stderr());
        for (std::string& line : lines)
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        return lines;
    }

    // Mapped windows of the program other than the insect's own.
    std::vector<MappedWindow> OtherWindows()
    {
        std::vector<MappedWindow> windows = D().X().MappedChildren();
        std::erase_if(windows, IsInsectWindow);
        return windows;
    }
    std::vector<MappedWindow> InsectWindows()
    {
        std::vector<MappedWindow> windows = D().X().MappedChildren();
        std::erase_if(windows, [](const MappedWindow& window) { return !IsInsectWindow(window); });
        return windows;
    }

    const WindowsBuild* build_ = nullptr;
    std::optional<Desktop> desktop_;
    fs::path prefix_;
    fs::path programDir_;
    std::optional<ChildProcess> tarvick_;
};

// The tests that take nothing but the persona.
class WineRun : public WineTest, public testing::WithParamInterface<Persona> {
protected:
    Persona Which() const override { return GetParam(); }
};

std::string PersonaName(const testing::TestParamInfo<Persona>& info) { return Name(info.param); }

// What a few seconds of looks at a flight showed.
struct FlightSeen {
    int looks = 0;
    int seen = 0;
    // Both frames of a move at once, the newer above: a look between the
    // insect's showing in one pane and the old frame's going from the other.
    int doubled = 0;
    // Out of sight where it cannot have flown out of it: a look between an
    // erase and the drawing.
    int gone = 0;
    // Looks that are neither the background nor one frame, nor doubled.
    std::vector<std::string> faults;
    // Looks that are not what the screen shows between ticks (a fault, a
    // doubled look), seen for longer than two of the insect's ticks and
    // through which it moved on more than two steps, or which never ended:
    // what stays is wrong (a trail, a frame out of place). Judged by the
    // insect's own pace, which a loaded machine slows.
    std::vector<std::string> lasting;
    std::set<Frame> frames;
    std::set<std::pair<int, int>> places;
};

// Looks every 20 ms until the insect has been seen at `places` places, or
// for `limit`: a watch that lasts as many of the insect's moves however
// much a loaded machine slows its ticks.
FlightSeen WatchFlight(Desktop& desktop, milliseconds limit, size_t places = SIZE_MAX)
{
    struct Shot {
        Clock::time_point at;
        ScreenReading reading;
        RgbImage image; // kept for faults only
    };
    std::vector<Shot> shots;
    std::set<std::pair<int, int>> seenAt;
    Clock::time_point end = Clock::now() + limit;
    // One look more once enough is seen: the last look only tells what the
    // one before it was.
    for (Clock::time_point next = Clock::now(); shots.empty() || shots.back().at < end; next += 20ms) {
        bool enough = seenAt.size() >= places;
        RgbImage image = desktop.X().Capture();
        ScreenReading reading = ReadScreen(desktop.Background(), image);
        bool fault = reading.kind == Kind::Fault;
        if (reading.kind == Kind::Insect)
            seenAt.insert({ reading.insect.x, reading.insect.y });
        shots.push_back({ Clock::now(), reading, fault ? std::move(image) : RgbImage {} });
        if (enough)
            break;
        std::this_thread::sleep_until(next + 20ms);
    }
    auto sighted = [&](size_t i) { return i < shots.size() && shots[i].reading.kind == Kind::Insect; };
    // The last look only tells what the one before it was.
    FlightSeen flight;
    flight.looks = int(shots.size()) - 1;
    // The insect's pace in this watch: the time of a move between two looks
    // that saw it.
    Clock::duration moving {};
    int moves = 0;
    for (size_t i = 0; i + 1 < shots.size(); ++i)
        if (sighted(i) && sighted(i + 1)) {
            moving += shots[i + 1].at - shots[i].at;
            moves += shots[i + 1].reading.insect.x != shots[i].reading.insect.x
                || shots[i + 1].reading.insect.y != shots[i].reading.insect.y;
        }
    Clock::duration tick = moves ? moving / moves : Clock::duration(50ms);
    int oddInARow = 0;
    size_t runStart = 0;
    for (size_t i = 0; i + 1 < shots.size(); ++i) {
        const ScreenReading& reading = shots[i].reading;
        bool odd = reading.kind == Kind::Fault;
        if (reading.kind == Kind::Insect) {
            ++flight.seen;
            flight.frames.insert(reading.insect.frame);
            flight.places.insert({ reading.insect.x, reading.insect.y });
        } else if (odd) {
            std::string what = "look " + std::to_string(i + 1) + ": " + reading.Describe();
            if (i > 0 && sighted(i - 1) && sighted(i + 1)
                && ComposeAbove(desktop.Background(), shots[i - 1].reading.insect, shots[i + 1].reading.insect)
                    == shots[i].image)
                ++flight.doubled;
            else {
                if (flight.faults.empty())
                    desktop.SaveArtifact("fault", shots[i].image);
                flight.faults.push_back(what);
            }
            if (oddInARow == 0)
                runStart = i;
        } else if (i > 0 && sighted(i - 1)) {
            const Sighting& s = shots[i - 1].reading.insect;
            int reach = int(15 * ((shots[i].at - shots[i - 1].at) / 50ms + 1)) + 5;
            flight.gone += s.x > reach && s.y > reach && s.x + SpriteSide + reach < desktop.X().Width()
                && s.y + SpriteSide + reach < desktop.X().Height();
        }
        if (!odd && oddInARow > 0) {
            // The run ends: a move half-way if its looks saw the wrong
            // picture for two of the insect's ticks at most (looks that a
            // loaded machine delays may see the insect a few steps on), or
            // if the insect is seen at most two steps on from where it was
            // last seen before it, looks of neither (a tick's erase, a
            // pane's picture late) passed over. At the screen's edge it may
            // be gone by then; and there, under a compositor, Wine shows a
            // window partly off the screen late: known, not judged.
            std::optional<Sighting> before, after;
            for (size_t k = runStart; k-- > 0 && !before;)
                if (sighted(k))
                    before = shots[k].reading.insect;
            for (size_t k = i; k < shots.size() && !after; ++k)
                if (sighted(k))
                    after = shots[k].reading.insect;
            const Box& wrong = shots[runStart].reading.difference.bounds;
            bool nearEdge = wrong.left < 30 || wrong.top < 30 || wrong.right + 30 > desktop.X().Width()
                || wrong.bottom + 30 > desktop.X().Height();
            Clock::duration seenFor = shots[i - 1].at - shots[runStart].at;
            bool transient = nearEdge || seenFor <= 2 * tick
                || (before && after && std::abs(after->x - before->x) <= 30 && std::abs(after->y - before->y) <= 30);
            auto place = [](const std::optional<Sighting>& s) {
                return s ? "(" + std::to_string(s->x) + ", " + std::to_string(s->y) + ")" : std::string("nowhere");
            };
            if (!transient && flight.lasting.empty()) {
                desktop.SaveArtifact("lasting-first", shots[runStart].image);
                desktop.SaveArtifact("lasting-last", shots[i - 1].image);
            }
            if (!transient)
                flight.lasting.push_back("looks " + std::to_string(runStart + 1) + " to " + std::to_string(i) + ": "
                    + shots[runStart].reading.Describe() + ", seen for " + std::to_string(seenFor / 1ms)
                    + " ms (a tick " + std::to_string(tick / 1ms) + " ms); the insect seen at " + place(before)
                    + " before, at " + place(after) + " after");
        }
        oddInARow = odd ? oddInARow + 1 : 0;
    }
    if (oddInARow > 0 && shots[shots.size() - 2].at - shots[runStart].at > 2 * tick)
        flight.lasting.push_back("the last " + std::to_string(oddInARow) + " looks: " + shots[runStart].reading.Describe());
    std::cout << "seen in " << flight.seen << " of " << flight.looks << " looks at " << flight.places.size()
              << " places, " << flight.doubled << " doubled; gone from sight in " << flight.gone << "; "
              << flight.faults.size() << " faults\n";
    return flight;
}

// Between ticks the screen shows the background and one exact frame. A look
// may catch a tick half-way: on the screen between the erase and the
// drawing (out of sight), in the window between its two panes (doubled, and
// under Wine a pane's picture and place may reach the X server apart: a
// fault). Such looks are allowed, none lasting while the insect moves on:
// the frames are exact and nothing stays behind. How many there are depends
// on the machine's load: a third of the looks at most.
testing::AssertionResult SeenExactly(const FlightSeen& flight, Persona persona)
{
    int allowed = flight.looks / 3;
    int halfway = flight.doubled + int(flight.faults.size());
    if (!flight.lasting.empty())
        return testing::AssertionFailure() << flight.lasting.size() << " lasting wrong pictures, the first "
                                           << flight.lasting.front();
    if (!DrawsInWindow(persona) && !flight.faults.empty())
        return testing::AssertionFailure() << flight.faults.size() << " faults, the first " << flight.faults.front();
    if (halfway > allowed)
        return testing::AssertionFailure() << halfway << " of " << flight.looks << " looks caught a move half-way"
                                           << (flight.faults.empty() ? "" : ", the first fault " + flight.faults.front());
    if (flight.gone > allowed)
        return testing::AssertionFailure() << "gone from sight in " << flight.gone << " of " << flight.looks
                                           << " looks";
    return testing::AssertionSuccess();
}

// As many places as a flight of two seconds at the insect's pace: enough to
// show frames, moves and trails.
constexpr size_t FlightPlaces = 40;

bool SameWindows(const std::vector<MappedWindow>& a, const std::vector<MappedWindow>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MappedWindow& x, const MappedWindow& y) {
        return x.id == y.id && x.x == y.x && x.y == y.y;
    });
}

// What the insect looks like, where it is drawn: on Windows 7 on the screen
// itself, with no window; on Windows 10 in the insect's own window, which
// stands where the insect is seen.
TEST_P(WineRun, FramesAreTheImagesAndedIntoTheBackgroundWithNoTrail)
{
    StartFlight();
    std::optional<Look> first = FirstSighting();
    ASSERT_TRUE(first) << "no insect seen; " << tarvick_->Stderr();
    ASSERT_EQ(first->reading.kind, Kind::Insect) << first->reading.Describe();

    FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces);
    EXPECT_TRUE(SeenExactly(flight, GetParam()));
    EXPECT_EQ(flight.frames.size(), 2u) << "both wing frames";
    EXPECT_GE(flight.places.size(), FlightPlaces) << "it flies";
    EXPECT_TRUE(OtherWindows().empty()) << "a window of the program shows: " << OtherWindows().front().Describe();
    if (DrawsInWindow(GetParam())) {
        // Seen where one of its windows stands, judged on looks that fall
        // between two equal lists of its windows: no tick came in between.
        // The insect wholly on the screen, where nothing clips its window.
        int judged = 0;
        for (Clock::time_point deadline = Clock::now() + 20s; judged < 10 && Clock::now() < deadline;) {
            std::vector<MappedWindow> windows = InsectWindows();
            Look look = D().LookAtScreen();
            const Sighting& s = look.reading.insect;
            if (look.reading.kind != Kind::Insect || s.x < 0 || s.y < 0 || s.x + SpriteSide > D().X().Width()
                || s.y + SpriteSide > D().X().Height() || !SameWindows(windows, InsectWindows()))
                continue;
            ++judged;
            ASSERT_TRUE(std::any_of(windows.begin(), windows.end(),
                [&](const MappedWindow& window) { return window.x == s.x && window.y == s.y; }))
                << "seen at (" << s.x << ", " << s.y << "), where no window of the insect's own stands; "
                << windows.size() << " of them, the first " << (windows.empty() ? "none" : windows.front().Describe());
        }
        EXPECT_EQ(judged, 10) << "its windows never stood still over a look in 20 s";
    } else {
        EXPECT_TRUE(InsectWindows().empty()) << "drawn on the screen, in no window";
    }
    EXPECT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
}

// Length of a plain PCM wave file.
milliseconds WaveLength(const fs::path& file)
{
    std::string wave = ReadFile(file);
    auto field = [&](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint32_t(uint8_t(wave.at(at + i))) << (8 * i);
        return value;
    };
    uint32_t bytesPerSecond = 0;
    for (size_t chunk = 12; chunk + 8 <= wave.size(); chunk += 8 + ((field(chunk + 4, 4) + 1) & ~1u)) {
        std::string id = wave.substr(chunk, 4);
        if (id == "fmt ")
            bytesPerSecond = field(chunk + 16, 4);
        else if (id == "data" && bytesPerSecond)
            return milliseconds { uint64_t { field(chunk + 4, 4) } * 1000 / bytesPerSecond };
    }
    throw std::runtime_error(file.string() + " is not a wave file");
}

// A restart of the buzz may pause for about a tick; allow two.
constexpr milliseconds LongestBuzzGap { 100 };

// An insect that never rests buzzes for as long as it flies: the file over
// and over, started again at its end, with no silence longer than about two
// ticks, seen or not.
TEST_P(WineRun, BuzzLoopsThroughTheFlight)
{
    milliseconds buzz = WaveLength(programDir_ / "mous.wav");
    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "sound.raw");
    StartFlight();
    std::optional<Look> first = FirstSighting();
    ASSERT_TRUE(first) << tarvick_->Stderr();
    std::this_thread::sleep_for(buzz * 3 + 1s);
    Clock::time_point end = Clock::now();
    ASSERT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "nothing heard";

    // What it played comes a little later through the sound server.
    milliseconds from = recording.At(first->at) + 200ms;
    milliseconds to = std::min(recording.At(end), recording.Duration()) - 100ms;
    ASSERT_GT(to - from, buzz * 2) << "too short a recording";
    milliseconds gap = hearing.LongestGap(from, to);
    std::cout << "sound in " << hearing.SoundBetween(from, to) / 1ms << " of " << (to - from) / 1ms
              << " ms of flight; longest silence " << gap / 1ms << " ms\n";
    EXPECT_LE(gap, LongestBuzzGap) << "between " << from / 1ms << " and " << to / 1ms << " ms of the recording";
}

TEST_P(WineRun, PointerOnTheInsectSquashesItAndTheSplatStays)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    // Chase it: a pointer put on the centre where it is drawn is on it at
    // the next tick, unless a tick came in between.
    std::optional<Sighting> target;
    std::optional<Sighting> splat;
    Clock::time_point squashed {};
    Clock::time_point deadline = Clock::now() + 30s;
    while (!splat && tarvick_->Running() && Clock::now() < deadline) {
        Look look = D().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
        if (look.reading.kind == Kind::Insect && look.reading.insect.frame == Frame::mort1) {
            splat = look.reading.insect;
            squashed = look.at;
        } else if (look.reading.kind == Kind::Insect) {
            target = look.reading.insect;
            D().X().MovePointer(target->CentreX(), target->CentreY());
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(target);
    D().ParkPointer();
    auto splatShown = [&] { return ReadScreen(D().Background(), D().X().Capture(), SplatFrame); };
    auto expectSplat = [&](const ScreenReading& reading, const char* when) {
        ASSERT_EQ(reading.kind, Kind::Insect) << reading.Describe() << when;
        EXPECT_EQ(reading.insect.frame, Frame::mort1) << when;
        EXPECT_LE(std::abs(reading.insect.x - target->x), 15) << when;
        EXPECT_LE(std::abs(reading.insect.y - target->y), 15) << when;
    };
    if (DrawsInWindow(GetParam())) {
        // In the insect's window, which goes with the process: the process
        // stays a few seconds with it, then ends by itself.
        ASSERT_TRUE(splat) << "no splat seen; " << tarvick_->Stderr();
        std::this_thread::sleep_for(1s);
        expectSplat(splatShown(), " a second after the squash");
        EXPECT_TRUE(tarvick_->Running()) << "gone with its splat at once";
        ExitStatus status = tarvick_->WaitFor(15s);
        ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
        std::cout << "the splat stayed " << (status.at - squashed) / 1ms << " ms\n";
        EXPECT_GT(status.at - squashed, 2s) << "gone at once";
        std::vector<Look> gone = D().Watch(2s, 20ms, [](const Look& look) {
            return look.reading.kind == Kind::Background;
        }, SplatFrame);
        EXPECT_EQ(gone.back().reading.kind, Kind::Background) << gone.back().reading.Describe();
    } else {
        // On the screen: nothing paints it over, not even wine's desktop
        // going away with the last of its processes.
        ExitStatus status = tarvick_->WaitFor(10s);
        ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
        expectSplat(splatShown(), "");
        StopWineServer(prefix_);
        expectSplat(splatShown(), " after wine ended");
    }
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// Where the splat is kept in the insect's window, a click on it takes it
// away at once, as on Linux; on the screen it stays whatever is clicked.
TEST_P(WineRun, AClickOnTheSplatTakesItAwayWhereItIsKeptInAWindow)
{
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::optional<Sighting> splat;
    for (Clock::time_point deadline = Clock::now() + 30s; !splat && tarvick_->Running() && Clock::now() < deadline;) {
        Look look = D().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
        if (look.reading.kind == Kind::Insect && look.reading.insect.frame == Frame::mort1)
            splat = look.reading.insect;
        else if (look.reading.kind == Kind::Insect)
            D().X().MovePointer(look.reading.insect.CentreX(), look.reading.insect.CentreY());
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(splat) << "could not squash it; " << tarvick_->Stderr();
    std::this_thread::sleep_for(500ms);
    // A red pixel of it (row 1, column 11).
    D().X().MovePointer(splat->x + 11, splat->y + 1);
    D().X().Click();
    ExitStatus status = tarvick_->WaitFor(DrawsInWindow(GetParam()) ? 2s : 10s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
    D().ParkPointer();
    std::vector<Look> after = D().Watch(1s, 20ms, [](const Look& look) {
        return look.reading.kind == Kind::Background;
    }, SplatFrame);
    EXPECT_EQ(after.back().reading.kind, DrawsInWindow(GetParam()) ? Kind::Background : Kind::Insect)
        << after.back().reading.Describe();
}

TEST_P(WineRun, CloseMessageToTheFormEndsWithStatusZeroAndNoBox)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    SendToForm("close");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(D().X().MappedChildren().empty()) << D().X().MappedChildren().front().Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// A log-off asks every top-level window, the hidden form too: it lets the
// session end and the program ends by itself.
TEST_P(WineRun, EndOfTheSessionIsAllowedAndEndsWithStatusZero)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    EXPECT_EQ(SendToForm("query-end-session"), "1");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// Under a compositing manager with a busy desktop beneath, the nearest this
// machine comes to Windows' desktop compositor: in its own window the insect
// is seen exactly, with no trail; drawn on the screen (Windows 7) the
// compositor paints it over.
TEST_P(WineRun, UnderACompositorTheInsectIsSeenExactlyInItsWindow)
{
    BusyWindow busy(D().X().DisplayName(), D().Background());
    busy.Start();
    CompositingManager picom("picom", D());
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    if (DrawsInWindow(GetParam())) {
        FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces * 3 / 2);
        EXPECT_GE(flight.places.size(), FlightPlaces * 3 / 2) << "it flies";
        EXPECT_GT(flight.seen, flight.looks / 4) << "hardly seen";
        EXPECT_TRUE(SeenExactly(flight, GetParam()));
    } else {
        FlightSeen flight = WatchFlight(D(), 4s);
        EXPECT_TRUE(!SeenExactly(flight, GetParam()) || flight.seen < flight.looks / 4)
            << "drawn on the screen, yet seen steadily";
    }
}

// A sound file that cannot be opened, and how the program says so.
struct BadSound {
    const char* name; // of the case
    const char* file;
    std::function<void(const fs::path&)> spoil;
    std::string reason; // after "cannot open FILE: "; empty: the device's own text
    friend void PrintTo(const BadSound& bad, std::ostream* out) { *out << bad.name; }
};

class WineBadSound : public WineTest, public testing::WithParamInterface<std::tuple<Persona, BadSound>> {
protected:
    Persona Which() const override { return std::get<0>(GetParam()); }
};

// Either file stops the start-up (the squish is needed only at the end, but
// its player opens with the form), before anything is drawn.
TEST_P(WineBadSound, ShowsTheErrorBoxAndEndsTheStartUp)
{
    const BadSound& bad = std::get<1>(GetParam());
    const std::string file = bad.file;
    bad.spoil(programDir_ / file);
    StartTarvick();

    std::optional<MappedWindow> box;
    Clock::time_point deadline = Clock::now() + 30s;
    while (!box && tarvick_->Running() && Clock::now() < deadline) {
        std::vector<MappedWindow> windows = OtherWindows();
        if (!windows.empty())
            box = windows.front();
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(box) << "no error box; " << tarvick_->Stderr();
    EXPECT_EQ(box->name, "Tarvick") << "captioned with the application's title";

    // Dismissed as a user would: Return on the box, or a click on its button.
    std::this_thread::sleep_for(500ms); // the box takes the focus once shown
    D().X().MovePointer(box->CentreX(), box->CentreY());
    D().X().PressKey("Return");
    ExitStatus status = tarvick_->WaitFor(5s);
    if (!status.Ended()) {
        D().X().MovePointer(box->CentreX(), box->y + box->height - 20);
        D().X().Click();
        status = tarvick_->WaitFor(5s);
    }
    ASSERT_TRUE(status.Ended()) << "the box was not dismissed";
    EXPECT_EQ(status.kind, ExitStatus::Kind::Exited) << status.Describe();
    EXPECT_NE(status.code, 0);

    std::vector<std::string> lines = TarvickLines();
    ASSERT_EQ(lines.size(), 1u) << tarvick_->Stderr();
    const std::string expected = "tarvick: cannot open " + file + ": " + bad.reason;
    if (bad.reason.empty()) {
        EXPECT_EQ(lines.front().rfind(expected, 0), 0u) << lines.front();
        EXPECT_GT(lines.front().size(), expected.size()) << "with the device's text";
    } else
        EXPECT_EQ(lines.front(), expected);
    D().ParkPointer();
    EXPECT_EQ(D().LookAtScreen().reading.kind, Kind::Background) << "nothing drawn";
}

const BadSound BadSounds[] = {
    { "missingBuzz", "mous.wav", RemoveFile, "" },
    { "missingSquish", "prrr.wav", RemoveFile, "" },
    { "folder", "mous.wav", ReplaceWithFolder, "not a regular file" },
    { "empty", "mous.wav", [](const fs::path& file) { SetSize(file, 0); }, "" },
    { "text", "prrr.wav", [](const fs::path& file) { WriteText(file, "a squish, in words: prrrt\n"); }, "" },
    // MPEG layer 3 in the format tag: a wave the device does not play.
    { "refusedFormat", "mous.wav", [](const fs::path& file) { SetFormatTag(file, 0x0055); }, "" },
    // Wine does not open a FIFO as a file, so nothing waits for a writer.
    { "fifo", "mous.wav", ReplaceWithFifo, "" },
    { "symlinkLoop", "mous.wav", ReplaceWithLinkLoop, "" },
    // Sparse: 64 MiB and one byte, nothing written.
    { "huge", "prrr.wav", [](const fs::path& file) { SetSize(file, (uintmax_t { 64 } << 20) + 1); },
        "larger than 64 MiB" },
};

INSTANTIATE_TEST_SUITE_P(Files, WineBadSound, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(BadSounds)),
    [](const testing::TestParamInfo<std::tuple<Persona, BadSound>>& info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A sound file the user may not read. Root reads whatever the mode bits say,
// and wine will not run as another user in a prefix it does not own: as
// root, wine and its server run without the two capabilities that let root
// pass the mode bits, so that the mode bits count as for any user.
TEST_P(WineRun, UnreadableSoundFileShowsTheErrorBox)
{
    fs::permissions(programDir_ / "mous.wav", fs::perms::none);
    Command command = WineCommand("tarvick.exe", "tarvick");
    if (getuid() == 0) {
        TARVICK_REQUIRE(access("/usr/bin/setpriv", X_OK) == 0, "setpriv (package util-linux)");
        command.argv.insert(command.argv.begin(),
            { "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--" });
    }
    tarvick_.emplace(command);
    std::optional<MappedWindow> box;
    for (Clock::time_point deadline = Clock::now() + 30s; !box && tarvick_->Running() && Clock::now() < deadline;) {
        std::vector<MappedWindow> windows = OtherWindows();
        if (!windows.empty())
            box = windows.front();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(box) << "no error box; " << tarvick_->Stderr();
    std::vector<std::string> lines = TarvickLines();
    ASSERT_EQ(lines.size(), 1u) << tarvick_->Stderr();
    EXPECT_EQ(lines.front().rfind("tarvick: cannot open mous.wav: ", 0), 0u) << lines.front();
}

// Files the device opens although they are not what they say: it plays
// what there is, and the program runs as with any file.
struct OddSound {
    const char* name;
    std::function<void(const fs::path& dir)> spoil;
    friend void PrintTo(const OddSound& odd, std::ostream* out) { *out << odd.name; }
};

class WineTest_Runs : public WineTest, public testing::WithParamInterface<std::tuple<Persona, OddSound>> {
protected:
    Persona Which() const override { return std::get<0>(GetParam()); }

    // Flies with no box; then a close request ends it with status 0 and no
    // line.
    void FliesThenCloses()
    {
        FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces);
        EXPECT_TRUE(SeenExactly(flight, Which()));
        EXPECT_TRUE(OtherWindows().empty()) << "a box: " << tarvick_->Stderr();
        EXPECT_GE(flight.places.size(), FlightPlaces) << "it does not fly";
        ASSERT_TRUE(tarvick_->Running()) << tarvick_->Poll()->Describe() << "; " << tarvick_->Stderr();
        SendToForm("close");
        ExitStatus status = tarvick_->WaitFor(10s);
        EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
        EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
    }
};

TEST_P(WineTest_Runs, OddButPlayableFileRunsLikeAnyOther)
{
    std::get<1>(GetParam()).spoil(programDir_);
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    FliesThenCloses();
}

const OddSound OddSounds[] = {
    // The data chunk claims all of the buzz, the file holds 1000 bytes of it.
    { "truncated", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 44100, 44 + 1000); } },
    // 4 GiB claimed, a kilobyte there.
    { "claimsFarMore", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 0xFFFFFF00u, 44 + 1024); } },
};

std::string OddName(const testing::TestParamInfo<std::tuple<Persona, OddSound>>& info)
{
    return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Runs, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(OddSounds)),
    OddName);

// The device may read its file as it plays, not all at the open: the files
// changed or gone under a running program leave it flying, with a box at
// most.
class WineTest_Changed : public WineTest_Runs { };

TEST_P(WineTest_Changed, SoundFileChangedWhileFlyingLeavesItFlying)
{
    milliseconds buzz = WaveLength(programDir_ / "mous.wav");
    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "sound.raw");
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::get<1>(GetParam()).spoil(programDir_);
    Clock::time_point changed = Clock::now();
    // Past the end of the buzz, so that it starts again from the changed file.
    std::set<std::pair<int, int>> places;
    std::set<unsigned long> boxes;
    for (Clock::time_point end = Clock::now() + buzz * 2 + 1s; Clock::now() < end;) {
        std::vector<MappedWindow> windows = OtherWindows();
        for (const MappedWindow& window : windows)
            boxes.insert(window.id);
        if (!windows.empty()) {
            D().X().MovePointer(windows.front().CentreX(), windows.front().CentreY());
            D().X().PressKey("Return");
            D().ParkPointer();
        } else if (Look look = D().LookAtScreen(); look.reading.kind == Kind::Insect) {
            places.insert({ look.reading.insect.x, look.reading.insect.y });
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_LE(boxes.size(), 1u) << "one box a fault at most; " << tarvick_->Stderr();
    EXPECT_LE(TarvickLines().size(), 1u) << tarvick_->Stderr();
    EXPECT_GT(places.size(), 5u) << "it does not fly";
    ASSERT_TRUE(tarvick_->Running()) << tarvick_->Poll()->Describe() << "; " << tarvick_->Stderr();
    // What is heard once the buzz has started again: reported, not judged
    // (what a device makes of a changed file is its own affair).
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    milliseconds from = recording.At(changed) + buzz + 200ms;
    std::cout << boxes.size() << " box(es); sound in " << (recording.Duration() - from) / 1ms
              << " ms after the buzz's restart: " << hearing.SoundBetween(from, recording.Duration()) / 1ms
              << " ms; stderr: "
              << (tarvick_->Stderr().empty() ? "(nothing)\n" : tarvick_->Stderr());
    SendToForm("close");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
}

const OddSound Changes[] = {
    { "bothDeleted",
        [](const fs::path& dir) {
            RemoveFile(dir / "mous.wav");
            RemoveFile(dir / "prrr.wav");
        } },
    { "buzzTruncated", [](const fs::path& dir) { SetSize(dir / "mous.wav", 100); } },
    { "buzzOverwrittenWithText", [](const fs::path& dir) { WriteText(dir / "mous.wav", "no longer a buzz\n"); } },
};

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Changed, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(Changes)),
    OddName);

INSTANTIATE_TEST_SUITE_P(Personas, WineRun, testing::ValuesIn(Personas), PersonaName);

} // namespace
} // namespace tarvick::e2e
