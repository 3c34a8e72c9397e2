/*
 * Locates the Windows build and wine, sets the environment for wine commands, and manages
 * prefixes. BootPrefix prepares a prefix once and leaves it stopped, ClonePrefix makes cheap
 * copies of such a prefix, and StopWineServer ends what runs in one. The process listings
 * recognise a prefix by the WINEPREFIX text in a process's environment, so the path must be
 * spelled as it was for WineEnv.
 */
#include "harness/wine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tarvick::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* EnvOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

std::optional<WineSetup> FindWine(const char* defaultBuildDir, const char* defaultWine, std::string& missing)
{
    // The environment wins over the defaults. A default may be null, hence the null checks below.
    const char* dir = EnvOr("TARVICK_WINDOWS_BUILD_DIR", defaultBuildDir);
    const char* wine = EnvOr("TARVICK_WINE", defaultWine);
    if (!dir || !*dir) {
        missing = "TARVICK_WINDOWS_BUILD_DIR is not set";
        return std::nullopt;
    }
    if (!wine || !*wine) {
        missing = "no wine found";
        return std::nullopt;
    }
    return WineSetup { dir, wine };
}

EnvChanges WineEnv(const fs::path& prefix)
{
    return {
        { "WINEPREFIX", prefix.string() },
        // Quiet but for Wine's own word on a program it could not start or
        // give a window (its loader, its desktop or graphics driver).
        { "WINEDEBUG", "-all,err+winediag,err+win,err+virtual" },
        { "WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d" },
    };
}

EnvChanges WineRunToEndEnv(const fs::path& prefix)
{
    EnvChanges env = WineEnv(prefix);
    env["TARVICK_WINE_RUN_STATUS"] = "1";
    return env;
}

void RunToEnd(const Command& command, milliseconds timeout)
{
    ChildProcess child(command);
    ExitStatus status = child.WaitFor(timeout);
    if (!status.ExitedWith(0))
        throw std::runtime_error(command.argv.front() + " " + status.Describe() + ": " + child.Stderr());
}

void StopWineServer(const fs::path& prefix)
{
    // -k ends the server and its programs, -w then waits until it has gone. The exit statuses are
    // not looked at, so a prefix with no server running is no error.
    for (const char* option : { "-k", "-w" }) {
        Command command;
        command.argv = { "wineserver", option };
        command.env = WineEnv(prefix);
        ChildProcess(command).WaitFor(20s);
    }
}

void BootPrefix(const fs::path& wineRun, const fs::path& prefix, const std::string& wine, const std::string& version)
{
    // Nothing here writes `.ready`: a prefix without it is booted through `wineRun` on each call.
    if (fs::exists(prefix / ".ready"))
        return;
    Command boot;
    boot.argv = { wineRun.string(), prefix.string(), wine, "cmd", "/c", "exit" };
    boot.env = { { "DISPLAY", std::nullopt } };
    if (!version.empty())
        boot.env["TARVICK_WINE_VERSION"] = version;
    Merge(boot.env, WineEnv(prefix));
    RunToEnd(boot, 600s);
    StopWineServer(prefix);
}

// `from` must have no server running, as BootPrefix leaves it: wineserver holds registry changes
// in memory and writes them to the .reg files later. Hard links need both paths on one file
// system, and `to` must not exist yet, or cp would put the copy inside it.
void ClonePrefix(const fs::path& from, const fs::path& to)
{
    Command link;
    link.argv = { "cp", "-al", from.string(), to.string() };
    RunToEnd(link, 60s);
    auto unshare = [&](const fs::path& relative) {
        fs::path copy = to / relative;
        // Removing first drops just this name of the linked file. Copying over it would write into
        // the file `from` still shares.
        fs::remove_all(copy);
        fs::copy(from / relative, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    for (const char* file : { "system.reg", "user.reg", "userdef.reg" })
        unshare(file);
    unshare("drive_c/users");
    // Regular files directly in the windows folder get their own copy; its sub-folders, such as
    // system32, stay linked.
    for (const fs::directory_entry& entry : fs::directory_iterator(from / "drive_c/windows"))
        if (entry.is_regular_file())
            unshare(fs::relative(entry.path(), from));
}

namespace {

std::string CommandLine(pid_t pid)
{
    std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // /proc separates the arguments with zero bytes: "cmd\0/c\0" becomes "cmd /c ".
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

} // namespace

// Matches anywhere in the command line, arguments and paths included; an empty `name` matches
// every process of the prefix.
std::vector<pid_t> PrefixProcessesNamed(const fs::path& prefix, const std::string& name)
{
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(tolower(c)); });
        return text;
    };
    std::vector<pid_t> found;
    for (pid_t pid : ProcessesWithEnvironment("WINEPREFIX=" + prefix.string()))
        if (lower(CommandLine(pid)).find(lower(name)) != std::string::npos)
            found.push_back(pid);
    return found;
}

std::string PrefixProcesses(const fs::path& prefix)
{
    std::string out;
    for (pid_t pid : ProcessesWithEnvironment("WINEPREFIX=" + prefix.string()))
        out += "  " + std::to_string(pid) + " " + CommandLine(pid).substr(0, 120) + "\n" + ThreadStates(pid, "    ");
    return out.empty() ? "  none\n" : out;
}

} // namespace tarvick::e2e
