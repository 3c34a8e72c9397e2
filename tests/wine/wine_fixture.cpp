#include "wine_fixture.h"

#include "harness/artifacts.h"
#include "harness/requirement.h"
#include "harness/steady_flight.h"
#include "harness/wine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

namespace tarvick::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

const char* WineVersion(Persona persona) { return persona == Persona::Windows7 ? "win7" : "win10"; }
const char* Name(Persona persona) { return persona == Persona::Windows7 ? "Windows7" : "Windows10"; }
void PrintTo(Persona persona, std::ostream* out) { *out << Name(persona); }
std::string PersonaName(const testing::TestParamInfo<Persona>& info) { return Name(info.param); }

fs::path WindowsBuild::Template(Persona persona) const
{
    return dir / (std::string("wineprefix-") + WineVersion(persona));
}

namespace {

// From the build's settings or the environment; none when it is not there.
std::optional<WindowsBuild> FindWindowsBuild(std::string& missing)
{
    std::optional<WineSetup> setup = FindWine(TARVICK_DEFAULT_WINDOWS_BUILD_DIR, TARVICK_DEFAULT_WINE, missing);
    if (!setup)
        return std::nullopt;
    const fs::path& dir = setup->buildDir;
    WindowsBuild build { dir, dir / TARVICK_ZIP_NAME, dir / "tarvick_scripted.exe",
        dir / "tests/wine/tarvick_form_message.exe", dir / "tests/wine/tarvick_mci_restarts.exe", setup->wine };
    for (const fs::path& file : { build.zip, build.scripted, build.formMessage, build.mciRestarts }) {
        if (!fs::exists(file)) {
            missing = file.string() + " is missing: build the windows preset first";
            return std::nullopt;
        }
    }
    return build;
}

// The program's own windows but the insect's: an error box, say.
bool IsInsectWindow(const MappedWindow& window)
{
    return window.width == SpriteSide && window.height == SpriteSide && window.name == "Tarvick";
}

// What Wine says where it has no graphics driver for a program's window.
constexpr const char* NoDriverLine = "Application tried to create a window, but no driver could be loaded";

// The lines the program wrote itself, without Wine's ("0024:err:win:...").
std::vector<std::string> ProgramsOwnLines(std::vector<std::string> lines)
{
    static const std::regex wine("^[0-9a-f]{4}:(err|warn|fixme|trace):");
    std::erase_if(lines, [](const std::string& line) { return std::regex_search(line, wine); });
    return lines;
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

} // namespace

void WineTest::SetUp()
{
    static std::string missing;
    static std::optional<WindowsBuild> build = FindWindowsBuild(missing);
    TARVICK_NEED(build, missing);
    build_ = &*build;
    BootPrefix(TARVICK_WINE_RUN, build_->Template(Which()), build_->wine, WineVersion(Which()));
    DesktopOptions options;
    Adjust(options);
    desktop_.emplace(options);
    // The desktop keeps the program's stderr (program.err) if the test
    // fails; the helpers' are kept beside it.
    for (const char* helper : { "form_message.err", "mci_restarts.err" })
        helpersStderr_.emplace_back(helper, D().Temp().Path() / helper);
    if (std::string where = KeepOnFailure("program.err", {}).Where(); !where.empty())
        whereKept_.emplace(__FILE__, __LINE__, "if the test fails, the program's stderr is kept in " + where);
    prefix_ = D().Temp().Path() / "wineprefix";
    ClonePrefix(build_->Template(Which()), prefix_);
    Command unpack;
    unpack.argv = { TARVICK_CMAKE, "-E", "tar", "xf", build_->zip.string() };
    unpack.cwd = desktop_->WorkDir();
    RunToEnd(unpack, 30s);
    programDir_ = desktop_->WorkDir() / "tarvick";
    fs::copy_file(build_->scripted, programDir_ / build_->scripted.filename());
}

void WineTest::TearDown()
{
    tarvick_.reset();
    if (!prefix_.empty())
        StopWineServer(prefix_);
    helpersStderr_.clear();
    whereKept_.reset();
}

Command WineTest::WineCommand(const std::string& program, const std::string& output, const EnvChanges& env)
{
    EnvChanges all = WineEnv(prefix_);
    Merge(all, env);
    Command command = D().ProgramCommand({ TARVICK_WINE_RUN, prefix_.string(), build_->wine, program }, all);
    command.cwd = programDir_;
    command.stdoutFile = D().Temp().Path() / (output + ".out");
    command.stderrFile = D().Temp().Path() / (output + ".err");
    return command;
}

Command WineTest::HelperCommand(const std::string& program, const std::string& output)
{
    return WineCommand(program, output, WineRunToEndEnv(prefix_));
}

ChildProcess& WineTest::StartTarvick(const EnvChanges& env)
{
    tarvick_.reset();
    tarvick_.emplace(WineCommand("tarvick.exe", "program", env));
    return *tarvick_;
}

ChildProcess& WineTest::StartFlight(const EnvChanges& env)
{
    EnvChanges all = SteadyFlightEnv();
    Merge(all, env);
    tarvick_.reset();
    tarvick_.emplace(WineCommand(build_->scripted.filename().string(), "program", all));
    return *tarvick_;
}

// Wine itself now and then fails to start a program when many start at
// once: a process gone without a word of Tarvick's, or one that, in a loaded
// run, showed nothing and said nothing for the whole bound (three times in
// all, never on an otherwise idle machine; the wine processes' states are
// noted, to find out where it stands), or one Wine gave no graphics driver,
// its desktop not up in the new session (once: Wine says so itself, and the
// program's first window fails with no reason given). Each is started once
// more, and the recovery is reported; the second start must show the insect.
std::optional<Shot> WineTest::FirstSighting(milliseconds timeout)
{
    for (int start = 0;; ++start) {
        for (Clock::time_point next = Clock::now(), end = next + timeout; Clock::now() < end && tarvick_->Running();) {
            RgbImage image = D().X().Capture();
            Shot shot { Clock::now(), ReadScreen(D().Background(), image), {} };
            if (shot.reading.kind != Kind::Background) {
                shot.image = std::move(image);
                return shot;
            }
            std::this_thread::sleep_until(next += 20ms);
        }
        std::optional<ExitStatus> ended = tarvick_->Poll();
        std::string processes = ended ? "" : PrefixProcesses(prefix_);
        bool noDriver = ended && tarvick_->Stderr().find(NoDriverLine) != std::string::npos;
        if (start > 0 || (!ProgramsOwnLines(TarvickLines()).empty() && !noDriver)) {
            if (!ended)
                std::cout << "nothing seen in " << timeout.count() << " ms; the prefix's processes:\n"
                          << processes << std::flush;
            return std::nullopt;
        }
        if (noDriver)
            StartAgain("wine gave the program no graphics driver (" + ended->Describe() + ": " + tarvick_->Stderr()
                + "); started again");
        else if (ended)
            StartAgain("wine ended before the program started (" + ended->Describe() + ": " + tarvick_->Stderr()
                + "); started again");
        else
            StartAgain("nothing of the program seen in " + std::to_string(timeout.count())
                + " ms and nothing on its stderr; started again. The prefix's processes:\n" + processes);
    }
}

std::optional<MappedWindow> WineTest::FirstBox(milliseconds timeout)
{
    for (int start = 0;; ++start) {
        for (Clock::time_point end = Clock::now() + timeout; tarvick_->Running() && Clock::now() < end;) {
            std::vector<MappedWindow> windows = OtherWindows();
            if (!windows.empty())
                return windows.front();
            std::this_thread::sleep_for(50ms);
        }
        std::optional<ExitStatus> ended = tarvick_->Poll();
        if (start > 0 || !ended || !ProgramsOwnLines(TarvickLines()).empty())
            return std::nullopt;
        StartAgain("wine ended before the program started (" + ended->Describe() + ": " + tarvick_->Stderr()
            + "); started again");
    }
}

void WineTest::StartAgain(const std::string& why)
{
    NoteRecovery(why);
    Command again = tarvick_->GetCommand();
    tarvick_.reset();
    StopWineServer(prefix_);
    tarvick_.emplace(again);
}

std::vector<Sighting> WineTest::DrawnIn(const Shot& first) const
{
    return ReadLook(desktop_->Background(), first, {}).drawn;
}

std::string WineTest::SendToForm(const std::string& message)
{
    Command command = HelperCommand(build_->formMessage.string(), "form_message");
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

std::vector<std::string> WineTest::TarvickLines() const
{
    std::vector<std::string> lines = Lines(tarvick_->Stderr());
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

std::vector<MappedWindow> WineTest::OtherWindows()
{
    std::vector<MappedWindow> windows = D().X().MappedChildren();
    std::erase_if(windows, IsInsectWindow);
    return windows;
}

std::vector<MappedWindow> WineTest::InsectWindows()
{
    std::vector<MappedWindow> windows = D().X().MappedChildren();
    std::erase_if(windows, [](const MappedWindow& window) { return !IsInsectWindow(window); });
    return windows;
}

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

// The tests of WineRun are in several files, instantiated once for all.
INSTANTIATE_TEST_SUITE_P(Personas, WineRun, testing::ValuesIn(Personas), PersonaName);

} // namespace tarvick::e2e
