// Wine for the tests of the Windows build: where the build and wine are, the
// environment a wine command runs in, its prefixes and their server.
#pragma once

#include "harness/child_process.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

// `name` from the environment, or `fallback` where it is unset or empty.
const char* EnvOr(const char* name, const char* fallback);

// The Windows build and the wine to run it, from TARVICK_WINDOWS_BUILD_DIR
// and TARVICK_WINE or the build's settings.
struct WineSetup {
    std::filesystem::path buildDir;
    std::string wine;
};

// None when either is not to be had; `missing` says which.
std::optional<WineSetup> FindWine(const char* defaultBuildDir, const char* defaultWine, std::string& missing);

// Quiet, with no Mono or Gecko download attempted and no menu entries made
// on the host's desktop.
EnvChanges WineEnv(const std::filesystem::path& prefix);
// The same for a program whose output is read once it has ended: wine-run.sh
// then says a status other than zero, and makes once more a start that
// Wine's loader failed (its line on), listing it with the run's recoveries.
EnvChanges WineRunToEndEnv(const std::filesystem::path& prefix);

// Runs `command` to its end, at most `timeout`; throws unless it ends with 0.
void RunToEnd(const Command& command, milliseconds timeout);

// Ends every process of the prefix (the programs, wine's desktop and its
// services) and waits for its server to go.
void StopWineServer(const std::filesystem::path& prefix);

// Boots `prefix` through `wineRun` (cmake/wine-run.sh, which lets one maker
// at a time at it) unless it is booted, reporting `version` (win7, win10;
// empty: wine's default), and stops what the boot leaves running, which
// would load the machine under the first test.
void BootPrefix(const std::filesystem::path& wineRun, const std::filesystem::path& prefix, const std::string& wine,
    const std::string& version);

// A prefix of one's own in a moment: the system's files linked (wine never
// writes them), what wine writes (the registry, the users' folders, the .ini
// files) copied.
void ClonePrefix(const std::filesystem::path& from, const std::filesystem::path& to);

// Processes of the prefix whose command line holds `name`, in any case.
std::vector<pid_t> PrefixProcessesNamed(const std::filesystem::path& prefix, const std::string& name);

// What each process of the prefix is doing, thread by thread: for a start
// that shows nothing, so that the failure says where it stands.
std::string PrefixProcesses(const std::filesystem::path& prefix);

} // namespace tarvick::e2e
