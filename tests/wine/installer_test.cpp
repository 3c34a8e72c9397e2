// The Windows installer under Wine, run silently (/S) as a script or a
// careful user would: what it puts where, the Start-menu shortcut and the
// program it starts, the entry in the list of programs and the uninstaller
// it names, and what both do when run again, over an older install, or
// while Tarvick runs. Each test has a wine prefix of its own, copied from
// the Windows build's.
#include "harness/audio_analysis.h"
#include "harness/desktop.h"
#include "harness/requirement.h"
#include "harness/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <X11/Xlib.h>
#include <csignal>
#include <unistd.h>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

const std::string UninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvick";
// What the installer puts in the program's folder.
const std::set<std::string> ProgramFiles { "license.txt", "mous.wav", "prrr.wav", "readme.txt", "tarvick.exe",
    "uninstall.exe" };

std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        files.insert(entry.path().lexically_relative(root).generic_string() + (entry.is_directory() ? "/" : ""));
    return files;
}

// A Windows path on drive C, as a path in `prefix`.
fs::path OnDriveC(const fs::path& prefix, std::string windowsPath)
{
    if (windowsPath.size() < 3 || (windowsPath.compare(0, 3, "C:\\") != 0 && windowsPath.compare(0, 3, "c:\\") != 0))
        throw std::runtime_error("not a path on drive C: " + windowsPath);
    std::replace(windowsPath.begin(), windowsPath.end(), '\\', '/');
    return prefix / "drive_c" / windowsPath.substr(3);
}

// The working folder and the target's path of a shell link (.lnk) file.
struct ShellLink {
    std::string target;
    std::string workingDir;
};

ShellLink ReadShellLink(const fs::path& file)
{
    std::string bytes = ReadFile(file);
    auto little = [&](size_t at, int count) {
        if (at + size_t(count) > bytes.size())
            throw std::runtime_error(file.string() + " is cut short");
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
        return value;
    };
    if (little(0, 4) != 0x4C)
        throw std::runtime_error(file.string() + " is not a shell link");
    const uint32_t flags = little(20, 4);
    enum : uint32_t { HasIdList = 1, HasLinkInfo = 2, HasName = 4, HasRelativePath = 8, HasWorkingDir = 16, IsUnicode = 128 };
    ShellLink link;
    size_t at = 0x4C;
    if (flags & HasIdList)
        at += 2 + little(at, 2);
    if (flags & HasLinkInfo) {
        size_t info = at;
        if (little(info + 8, 4) & 1) // a local path
            link.target = bytes.c_str() + info + little(info + 16, 4);
        at += little(info, 4);
    }
    auto text = [&] {
        size_t count = little(at, 2);
        at += 2;
        std::string value;
        for (size_t i = 0; i < count; ++i) {
            value += char(little(at, (flags & IsUnicode) ? 2 : 1));
            at += (flags & IsUnicode) ? 2 : 1;
        }
        while (!value.empty() && value.back() == '\0') // some writers count the terminator
            value.pop_back();
        return value;
    };
    for (uint32_t field : { HasName, HasRelativePath, HasWorkingDir }) {
        if (flags & field) {
            std::string value = text();
            if (field == HasWorkingDir)
                link.workingDir = value;
        }
    }
    return link;
}

class Installer : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        std::optional<WineSetup> setup = FindWine(TARVICK_DEFAULT_WINDOWS_BUILD_DIR, TARVICK_DEFAULT_WINE, missing);
        TARVICK_NEED(setup, missing);
        build_ = setup->buildDir;
        wine_ = setup->wine;
        setup_ = build_ / TARVICK_INSTALLER_NAME;
        stage_ = build_ / "installer-files";
        ASSERT_TRUE(fs::exists(setup_)) << setup_ << " is missing: build the windows preset (makensis: package nsis)";

        // A prefix of this test's own, from the build's (made on first use).
        fs::path shared = build_ / "wineprefix";
        BootPrefix(TARVICK_WINE_RUN, shared, wine_, "");
        desktop_.emplace();
        prefix_ = desktop_->Temp().Sub("wineprefix");
        fs::copy(shared, prefix_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(prefix_ / "wineserver"); // nothing of the build's server
        for (const fs::directory_entry& user : fs::directory_iterator(prefix_ / "drive_c/users"))
            if (user.path().filename() != "Public")
                profile_ = user.path();
        ASSERT_FALSE(profile_.empty()) << "no user profile in the prefix";
    }

    void TearDown() override
    {
        if (!prefix_.empty())
            StopWineServer(prefix_);
        children_.clear();
    }

    // Starts a Windows program (or a wine command) in this prefix on this
    // desktop. The process is kept until the test ends: what it started (a
    // program, an uninstaller's copy of itself) lives on.
    ChildProcess& StartWine(std::vector<std::string> args, const EnvChanges& env = {})
    {
        std::vector<std::string> argv { TARVICK_WINE_RUN, prefix_.string(), wine_ };
        argv.insert(argv.end(), args.begin(), args.end());
        // Each is read once it has ended, or not at all.
        EnvChanges wineEnv = WineRunToEndEnv(prefix_);
        Merge(wineEnv, env);
        Command command = desktop_->ProgramCommand(argv, wineEnv);
        std::string name = "wine" + std::to_string(children_.size());
        command.stdoutFile = desktop_->Temp().Path() / (name + ".out");
        command.stderrFile = desktop_->Temp().Path() / (name + ".err");
        return children_.emplace_back(command);
    }

    // The same, to its end.
    ExitStatus Wine(std::vector<std::string> args, milliseconds timeout = 60s, const EnvChanges& env = {})
    {
        return StartWine(args, env).WaitFor(timeout);
    }

    // The installer's windows on the screen: its own, and its message box.
    size_t SetupWindows()
    {
        size_t count = 0;
        for (const MappedWindow& window : desktop_->X().MappedChildren())
            count += window.name.starts_with("Tarvick Setup");
        return count;
    }

    // Gives the installer's front window (its message box, if one is up)
    // the keyboard, as a click on it would: with no window manager, keys go
    // where the pointer is, and the pointer stays parked away from the
    // insect.
    // On a loaded machine the list of windows may be read while a new one
    // is still being named: it is read again until the front window shows.
    void FocusSetupWindow()
    {
        std::optional<MappedWindow> front;
        for (auto until = Clock::now() + 5s; !front && Clock::now() < until;) {
            for (const MappedWindow& window : desktop_->X().MappedChildren())
                if (window.name.starts_with("Tarvick Setup") && (!front || window.height < front->height))
                    front = window;
            if (!front)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(front) << "no installer window";
        Display* display = XOpenDisplay(desktop_->X().DisplayName().c_str());
        ASSERT_NE(display, nullptr);
        XSetInputFocus(display, Window(front->id), RevertToPointerRoot, CurrentTime);
        XCloseDisplay(display);
    }

    // Presses Return (each page's default button) until `done`, looking for
    // it up to 3 s after each press; at most `presses` presses.
    testing::AssertionResult PressReturnUntil(const std::function<bool()>& done, int presses)
    {
        for (int press = 0; press < presses; ++press) {
            FocusSetupWindow();
            desktop_->X().PressKey("Return");
            for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(50ms))
                if (done())
                    return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "not there after " << presses << " presses of Return";
    }

    // Waits for the uninstaller to end: it runs from a copy of itself in the
    // temporary folder (~nsuN.tmp\Un.exe), which goes on after it returns.
    void WaitForUninstaller()
    {
        auto until = Clock::now() + 60s;
        while (!PrefixProcessesNamed(prefix_, "\\~nsu").empty() || !PrefixProcessesNamed(prefix_, "uninstall.exe").empty()) {
            ASSERT_LT(Clock::now(), until) << "the uninstaller is still running after 60 s";
            std::this_thread::sleep_for(100ms);
        }
    }

    fs::path DefaultFolder() const { return profile_ / "AppData/Local/Programs/Tarvick"; }
    fs::path Shortcut() const { return profile_ / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarvick.lnk"; }

    // The program's entry in the user's list of programs; empty if none.
    std::map<std::string, std::string> UninstallEntry()
    {
        std::map<std::string, std::string> values;
        if (!Wine({ "reg", "query", UninstallKey }, 30s).ExitedWith(0))
            return values;
        for (const std::string& raw : Lines(children_.back().Stdout())) {
            std::string line = raw;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t type = line.find("    REG_");
            if (line.rfind("    ", 0) != 0 || type == std::string::npos)
                continue;
            size_t value = line.find("    ", type + 4);
            values[line.substr(4, type - 4)] = value == std::string::npos ? "" : line.substr(value + 4);
        }
        return values;
    }

    // The prefix's drive C as a user sees it: Windows' own folders and the
    // temporary folder left out.
    std::set<std::string> DriveC() const
    {
        std::set<std::string> files;
        std::string temp = (profile_ / "Temp").lexically_relative(prefix_ / "drive_c").generic_string() + "/";
        for (const std::string& file : FilesUnder(prefix_ / "drive_c"))
            if (file.rfind("windows/", 0) != 0 && file.rfind(temp, 0) != 0)
                files.insert(file);
        return files;
    }

    std::string SilentInstall(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args { setup_.string(), "/S" };
        args.insert(args.end(), extra.begin(), extra.end());
        // Wine's errors kept: a failure is otherwise silent.
        ExitStatus status = Wine(args, 120s, { { "WINEDEBUG", "fixme-all,err+all" } });
        if (status.ExitedWith(0))
            return "";
        std::string installed;
        if (fs::exists(DefaultFolder()))
            for (const fs::directory_entry& entry : fs::directory_iterator(DefaultFolder()))
                installed += " " + entry.path().filename().string();
        return "installer: " + status.Describe() + "\nin its folder:" + (installed.empty() ? " nothing" : installed)
            + "\n" + children_.back().Stderr();
    }

    // Starts Tarvick as the Start menu does, and sees it fly.
    testing::AssertionResult StartFromShortcut()
    {
        ExitStatus start = Wine({ "start", "/unix", Shortcut().string() }, 60s);
        if (!start.ExitedWith(0))
            return testing::AssertionFailure() << "start: " << start.Describe();
        std::vector<Look> looks = desktop_->Watch(30s, 20ms, [](const Look& look) {
            return look.reading.kind != Kind::Background;
        });
        if (looks.empty() || looks.back().reading.kind != Kind::Insect)
            return testing::AssertionFailure() << "no insect seen: "
                                               << (looks.empty() ? "no look" : looks.back().reading.Describe());
        return testing::AssertionSuccess();
    }

    void ExpectInstalledIn(const fs::path& folder)
    {
        std::set<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files.insert(entry.path().filename());
        EXPECT_EQ(files, ProgramFiles) << folder;
        for (const std::string& file : ProgramFiles) {
            if (file != "uninstall.exe") {
                EXPECT_TRUE(ReadFile(folder / file) == ReadFile(stage_ / file)) << file << " is not the build's";
            }
        }
    }

    fs::path build_;
    fs::path setup_;
    fs::path stage_;
    std::string wine_;
    std::optional<Desktop> desktop_;
    fs::path prefix_;
    fs::path profile_;
    std::list<ChildProcess> children_;
};

TEST_F(Installer, SilentInstallPutsTheProgramItsShortcutAndItsEntryForTheUserAlone)
{
    std::set<std::string> before = DriveC();
    ASSERT_EQ(SilentInstall(), "");

    ExpectInstalledIn(DefaultFolder());
    ShellLink link = ReadShellLink(Shortcut());
    std::map<std::string, std::string> entry = UninstallEntry();
    ASSERT_FALSE(entry.empty()) << "no entry in the list of programs";
    std::string folder = entry["InstallLocation"];
    EXPECT_EQ(OnDriveC(prefix_, folder), DefaultFolder());
    EXPECT_EQ(link.workingDir, folder) << "the shortcut does not start it in the folder of its sounds";
    if (!link.target.empty()) {
        EXPECT_EQ(link.target, folder + "\\tarvick.exe");
    }
    EXPECT_EQ(entry["DisplayName"], "Tarvick");
    EXPECT_EQ(entry["DisplayVersion"], TARVICK_PROJECT_VERSION);
    EXPECT_EQ(entry["UninstallString"], "\"" + folder + "\\uninstall.exe\"");
    EXPECT_EQ(entry["QuietUninstallString"], "\"" + folder + "\\uninstall.exe\" /S");

    // Nothing but the folder, the shortcut and the folders they lie in.
    std::set<std::string> added;
    std::set<std::string> after = DriveC();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    std::string programs = DefaultFolder().lexically_relative(prefix_ / "drive_c").generic_string();
    std::string shortcut = Shortcut().lexically_relative(prefix_ / "drive_c").generic_string();
    for (const std::string& file : added) {
        bool expected = file == shortcut || (programs + "/").rfind(file, 0) == 0 || file.rfind(programs + "/", 0) == 0;
        EXPECT_TRUE(expected) << "the installer also wrote " << file;
    }
    for (const std::string& file : before) {
        EXPECT_TRUE(after.count(file)) << "the installer removed " << file;
    }
}

TEST_F(Installer, ProgramStartedFromTheShortcutFliesAndBuzzesInItsFolder)
{
    ASSERT_EQ(SilentInstall(), "");
    Recorder recorder = desktop_->Pulse().Record(desktop_->Temp().Path() / "sound.raw", RecorderLatency::Low10ms);
    ASSERT_TRUE(StartFromShortcut());
    std::set<std::pair<int, int>> places;
    for (const Look& look : desktop_->Watch(2s, 20ms))
        if (look.reading.kind == Kind::Insect)
            places.insert({ look.reading.insect.x, look.reading.insect.y });
    EXPECT_GT(places.size(), 5u) << "it does not fly";
    Recording recording = recorder.Stop();
    EXPECT_TRUE(Hearing(RmsEnvelope(recording)).AnySound()) << "no buzz: its sounds were not found";

    std::vector<pid_t> tarvick = PrefixProcessesNamed(prefix_, "tarvick.exe");
    ASSERT_EQ(tarvick.size(), 1u);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(tarvick.front()) + "/cwd"), DefaultFolder());
}

TEST_F(Installer, SilentUninstallAsTheListOfProgramsRunsItLeavesNothing)
{
    std::set<std::string> before = DriveC();
    ASSERT_EQ(SilentInstall(), "");
    std::map<std::string, std::string> entry = UninstallEntry();
    std::string quiet = entry["QuietUninstallString"];
    ASSERT_TRUE(quiet.starts_with("\"") && quiet.ends_with("\" /S")) << quiet;
    std::string uninstaller = quiet.substr(1, quiet.size() - 5);
    ASSERT_TRUE(Wine({ uninstaller, "/S" }).ExitedWith(0));
    WaitForUninstaller();

    EXPECT_EQ(DriveC(), before);
    EXPECT_FALSE(fs::exists(DefaultFolder()));
    EXPECT_TRUE(UninstallEntry().empty()) << "still in the list of programs";
}

TEST_F(Installer, RunTwiceKeepsOneCopyOneShortcutAndOneEntry)
{
    ASSERT_EQ(SilentInstall(), "");
    std::set<std::string> once = DriveC();
    std::map<std::string, std::string> entry = UninstallEntry();
    ASSERT_EQ(SilentInstall(), "");
    EXPECT_EQ(DriveC(), once);
    EXPECT_EQ(UninstallEntry(), entry);
    ExpectInstalledIn(DefaultFolder());
}

TEST_F(Installer, OverAnOlderInstallInAnotherFolderUpdatesThatOne)
{
    const std::string games = "C:\\Games\\Tarvick";
    ASSERT_EQ(SilentInstall({ "/D=" + games }), "");
    fs::path folder = OnDriveC(prefix_, games);
    ExpectInstalledIn(folder);
    // Make it an older version: another program and version number.
    std::ofstream(folder / "tarvick.exe", std::ios::trunc) << "an older tarvick.exe";
    ASSERT_TRUE(Wine({ "reg", "add", UninstallKey, "/v", "DisplayVersion", "/d", "0.0.1", "/f" }).ExitedWith(0));
    std::set<std::string> older = DriveC();

    ASSERT_EQ(SilentInstall(), "");
    ExpectInstalledIn(folder);
    EXPECT_FALSE(fs::exists(DefaultFolder())) << "a second copy";
    EXPECT_EQ(DriveC(), older);
    std::map<std::string, std::string> entry = UninstallEntry();
    EXPECT_EQ(entry["DisplayVersion"], TARVICK_PROJECT_VERSION);
    EXPECT_EQ(entry["InstallLocation"], games);
    EXPECT_EQ(ReadShellLink(Shortcut()).workingDir, games);
}

TEST_F(Installer, WhileTarvickRunsNeitherInstallerNorUninstallerChangesAnything)
{
    ASSERT_EQ(SilentInstall(), "");
    ASSERT_TRUE(StartFromShortcut());
    std::set<std::string> installed = DriveC();
    std::map<std::string, std::string> entry = UninstallEntry();
    ASSERT_FALSE(entry.empty()) << "no entry in the list of programs";
    std::string folder = entry["InstallLocation"];

    ExitStatus install = Wine({ setup_.string(), "/S" }, 60s);
    EXPECT_TRUE(install.ExitedWith(2)) << "installer over a running Tarvick: " << install.Describe();
    // Run in place (_?=), the uninstaller's own exit code is seen.
    ExitStatus inPlace = Wine({ folder + "\\uninstall.exe", "/S", "_?=" + folder }, 60s);
    EXPECT_TRUE(inPlace.ExitedWith(2)) << "uninstaller beside a running Tarvick: " << inPlace.Describe();
    // As the list of programs runs it: from a copy of itself, which stops.
    ASSERT_TRUE(Wine({ folder + "\\uninstall.exe", "/S" }).ExitedWith(0));
    WaitForUninstaller();

    EXPECT_EQ(DriveC(), installed) << "files changed under a running Tarvick";
    ExpectInstalledIn(DefaultFolder());
    EXPECT_EQ(UninstallEntry(), entry);
    std::vector<pid_t> tarvick = PrefixProcessesNamed(prefix_, "tarvick.exe");
    ASSERT_EQ(tarvick.size(), 1u) << "Tarvick is no longer running";

    // Once it has ended, the uninstaller goes ahead.
    kill(tarvick.front(), SIGKILL);
    for (auto until = Clock::now() + 10s; !PrefixProcessesNamed(prefix_, "tarvick.exe").empty() && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(Wine({ folder + "\\uninstall.exe", "/S" }).ExitedWith(0));
    WaitForUninstaller();
    EXPECT_FALSE(fs::exists(DefaultFolder()));
    EXPECT_TRUE(UninstallEntry().empty());
}

// The installer as a user runs it, over a running Tarvick: through the
// licence and folder pages, then the message that it must wait. Cancel ends
// it with nothing changed; Retry, once Tarvick has ended, installs, and the
// finish page starts Tarvick in its folder.
TEST_F(Installer, ShownOverARunningTarvickItSaysSoAndWaitsForIt)
{
    ASSERT_EQ(SilentInstall(), "");
    ASSERT_TRUE(StartFromShortcut());
    std::set<std::string> installed = DriveC();
    auto asking = [&] { return SetupWindows() >= 2; };
    auto waitForWindow = [&] {
        for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(50ms))
            if (SetupWindows() >= 1)
                return true;
        return false;
    };

    ChildProcess& cancelled = StartWine({ setup_.string() });
    ASSERT_TRUE(waitForWindow()) << "no installer window";
    ASSERT_TRUE(PressReturnUntil(asking, 4)) << "no message that Tarvick runs";
    FocusSetupWindow();
    desktop_->X().PressKey("Escape"); // Cancel
    ExitStatus status = cancelled.WaitFor(20s);
    EXPECT_TRUE(status.ExitedWith(2)) << status.Describe();
    EXPECT_EQ(DriveC(), installed);

    ChildProcess& retried = StartWine({ setup_.string() });
    ASSERT_TRUE(waitForWindow()) << "no installer window";
    ASSERT_TRUE(PressReturnUntil(asking, 4)) << "no message that Tarvick runs";
    std::vector<pid_t> tarvick = PrefixProcessesNamed(prefix_, "tarvick.exe");
    ASSERT_EQ(tarvick.size(), 1u);
    kill(tarvick.front(), SIGKILL);
    for (auto until = Clock::now() + 10s; !PrefixProcessesNamed(prefix_, "tarvick.exe").empty() && Clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    // Retry, then Finish (with "Start Tarvick" ticked).
    ASSERT_TRUE(PressReturnUntil([&] { return retried.Poll().has_value(); }, 4)) << "the installer did not finish";
    EXPECT_TRUE(retried.Poll()->ExitedWith(0)) << retried.Poll()->Describe();
    ExpectInstalledIn(DefaultFolder());

    std::vector<pid_t> started;
    for (auto until = Clock::now() + 20s; started.empty() && Clock::now() < until; std::this_thread::sleep_for(50ms))
        started = PrefixProcessesNamed(prefix_, "tarvick.exe");
    ASSERT_EQ(started.size(), 1u) << "the finish page did not start Tarvick";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started.front()) + "/cwd"), DefaultFolder());
}

} // namespace
} // namespace tarvick::e2e
