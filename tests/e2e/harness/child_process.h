// A child process owned by a test: started with its own argv, folder and
// environment, its output kept in files, and never left behind. It runs in a
// process group of its own, which is killed when its owner goes; and the
// kernel kills it when the thread that started it dies, so a crashed test
// leaves nothing running (start children from the test's main thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Variables laid over the test's own environment; a nullopt value removes one.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Adds `more` to `env`, later entries winning.
void Merge(EnvChanges& env, const EnvChanges& more);

struct Command {
    // argv[0] is looked up in PATH unless it holds a '/'.
    std::vector<std::string> argv;
    std::filesystem::path cwd; // empty: the test's own
    EnvChanges env;
    std::filesystem::path stdoutFile; // empty: /dev/null
    std::filesystem::path stderrFile; // empty: /dev/null
    // Open descriptors of ours that the child gets as 3, 4, ...
    std::vector<int> passFds;
};

struct ExitStatus {
    enum class Kind { Exited, Signalled, TimedOut };
    Kind kind = Kind::TimedOut;
    int code = 0; // exit code or signal number
    Clock::time_point at {}; // when the end was seen; for TimedOut, when the wait gave up

    bool ExitedWith(int exitCode) const { return kind == Kind::Exited && code == exitCode; }
    bool Ended() const { return kind != Kind::TimedOut; }
    std::string Describe() const;
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const Command& command);
    // Kills what is left of its process group, and only then reaps it: an
    // ended child stays a zombie until here, so that its number, its
    // group's, is nobody else's (another test's server) when that is killed.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    Clock::time_point StartedAt() const { return startedAt_; }
    const Command& GetCommand() const { return command_; }

    // The exit, if it has happened; never blocks.
    std::optional<ExitStatus> Poll();
    bool Running() { return !Poll(); }
    // Waits for the exit, at most `timeout`.
    ExitStatus WaitFor(milliseconds timeout);
    // To the process itself, not its group; does nothing once it has ended.
    void Signal(int signal);
    // SIGTERM, then SIGKILL after `grace`; returns how it ended.
    ExitStatus Stop(milliseconds grace = milliseconds { 2000 });

    std::string Stdout() const;
    std::string Stderr() const;

private:
    void KillAndReap();

    Command command_;
    pid_t pid_ = -1;
    Clock::time_point startedAt_ = Clock::now();
    std::optional<ExitStatus> exit_;
};

// Starts one of a test's servers (X, sound) with `start`; one that fails to
// come up is the machine's fault, not the program's, and is tried once more.
// Each second try is written to the file TARVICK_RECOVERY_LOG names, which
// scripts/test shows at its end; a second failure throws.
void StartRecovering(const std::string& what, const std::function<void()>& start);

// A program of that name on PATH (or that path, with a '/'), executable.
bool OnPath(const std::string& program);

std::string ReadFile(const std::filesystem::path& file);
// Each thread of `pid`, a line each after `indent`: its name, the kernel
// function it waits in and its syscall. For a start that shows nothing.
std::string ThreadStates(pid_t pid, const std::string& indent);
// Processes whose /proc folder satisfies `holds`; one that goes meanwhile
// (its files throw) is left out.
std::vector<pid_t> ProcessesWhere(const std::function<bool(const std::filesystem::path&)>& holds);
// Processes whose environment holds `entry` ("NAME=value"): what a program
// started, or a library of it, inherits it.
std::vector<pid_t> ProcessesWithEnvironment(const std::string& entry);
// Non-empty lines.
std::vector<std::string> Lines(const std::string& text);

} // namespace tarvick::e2e
