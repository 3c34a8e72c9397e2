/*
 * Starts a program by fork and exec, follows it until it ends, and reads its output files and
 * /proc. Whatever needs memory or a PATH search is prepared in the parent, because the forked
 * child may only make async-signal-safe calls. A pipe between the two tells the constructor
 * whether exec worked, so an object that exists has a started program behind it. Polling notes the
 * end without reaping it; the pid stays reserved until the destructor kills the group and reaps
 * the leader. Waiting, signalling and stopping all go through that poll.
 */
#include "harness/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvick::e2e {

void Merge(EnvChanges& env, const EnvChanges& more)
{
    // A nullopt in `more` is copied like any value, so a removal there overrides a setting already
    // in `env`.
    for (const auto& [name, value] : more)
        env[name] = value;
}

std::string ExitStatus::Describe() const
{
    switch (kind) {
    case Kind::Exited: return "exited with status " + std::to_string(code);
    case Kind::Signalled: return std::string("killed by signal ") + strsignal(code);
    case Kind::TimedOut: return "still running";
    }
    return "?";
}

namespace {

// Resolves the name before the fork, since execve does no PATH search of its own. A name with a
// slash is returned unchecked.
std::filesystem::path FindInPath(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry stands for the current folder: "/usr/bin::/bin" tries /usr/bin, then ".",
        // then /bin.
        std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("cannot find " + program + " in PATH");
}

// Goes through a map so that each name ends up in the result once. Entries are split at the first
// '=', so "A=b=c" is the name A with the value "b=c"; an entry without '=' is dropped.
std::vector<std::string> Environment(const EnvChanges& changes)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        size_t equals = text.find('=');
        if (equals != std::string_view::npos)
            merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : changes) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : merged)
        env.push_back(name + "=" + value);
    return env;
}

// The result points into `strings`, which must stay alive and unchanged until exec has used it.
// The closing null pointer is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Sole owner of a descriptor; a negative number means none. Reset can be called early and again by
// the destructor, because it forgets the number once closed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) { }
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Sends errno to the parent as one raw int, which is the size the constructor checks for. errno is
// saved first, before another call can change it.
[[noreturn]] void ReportAndExit(int reportFd)
{
    int error = errno;
    [[maybe_unused]] ssize_t written = write(reportFd, &error, sizeof error);
    _exit(127);
}

// In the forked child, before exec: only async-signal-safe calls from here.
[[noreturn]] void ChildSide(pid_t parent, const char* program, char* const argv[], char* const envp[],
    const char* cwd, const char* out, const char* err, const std::vector<int>& passFds, int reportFd)
{
    auto fail = [reportFd] { ReportAndExit(reportFd); };
    setpgid(0, 0);
    // The death signal only covers a parent that dies after prctl. If it died between fork and
    // prctl, getppid already differs and the child leaves by itself.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    // Blocked and ignored signals are inherited through exec, so a test that blocks SIGTERM would
    // otherwise start a program that Stop cannot end politely.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &byDefault, nullptr);

    int in = open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so relative output paths count from the test's own folder and
    // not from `cwd`.
    int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || outFd < 0 || errFd < 0)
        fail();
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // Out of the way first, so that placing one cannot overwrite another.
    int moved[16];
    size_t count = passFds.size() < 16 ? passFds.size() : 16;
    // With passFds {4, 3}, copying 4 straight onto 3 would destroy the descriptor due next. Copies
    // numbered 100 and up avoid that, and are marked for closing below like the rest.
    for (size_t i = 0; i < count; ++i)
        if ((moved[i] = fcntl(passFds[i], F_DUPFD, 100)) < 0)
            fail();
    for (size_t i = 0; i < count; ++i)
        if (dup2(moved[i], int(3 + i)) < 0)
            fail();
    // Everything else closes at exec; the report pipe stays open until then.
    constexpr unsigned CloseRangeCloexec = 1U << 2;
    unsigned firstToClose = unsigned(3 + count);
    // The flag marks the descriptors close-on-exec instead of closing them now, so a failing
    // execve can still be reported. If the call is refused, the loop marks them one at a time up
    // to 4095.
    if (syscall(SYS_close_range, firstToClose, ~0U, CloseRangeCloexec) != 0) {
        for (int fd = int(firstToClose); fd < 4096; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (*cwd && chdir(cwd) != 0)
        fail();
    execve(program, argv, envp);
    ReportAndExit(reportFd);
}

} // namespace

ChildProcess::ChildProcess(const Command& command)
    : command_(command)
{
    if (command.argv.empty())
        throw std::runtime_error("empty command");
    if (command.passFds.size() > 16)
        throw std::runtime_error("too many descriptors to pass");
    std::string program = FindInPath(command.argv[0]).string();
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = Environment(command.env);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    std::string cwd = command.cwd.string();
    std::string out = command.stdoutFile.empty() ? "/dev/null" : command.stdoutFile.string();
    std::string err = command.stderrFile.empty() ? "/dev/null" : command.stderrFile.string();

    int report[2];
    // Close-on-exec makes success visible: a working exec closes the child's write end and the
    // parent reads end of file, while a failure delivers an errno.
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    Fd readEnd(report[0]);
    Fd writeEnd(report[1]);
    pid_t parent = getpid();
    startedAt_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    if (pid_ == 0)
        ChildSide(parent, program.c_str(), argv.data(), envp.data(), cwd.c_str(), out.c_str(), err.c_str(),
            command.passFds, writeEnd.Get());
    // Both sides set the group, so a signal to it right away cannot miss.
    setpgid(pid_, pid_);
    // The parent's own copy has to go before the read, which would otherwise never see end of
    // file.
    writeEnd.Reset();
    int childError = 0;
    ssize_t got;
    do
        got = read(readEnd.Get(), &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    // Cleaned up by hand, because the destructor does not run for an object whose constructor
    // throws.
    if (got == sizeof childError) {
        KillAndReap();
        throw std::runtime_error("cannot start " + program + ": " + strerror(childError));
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : command_(std::move(other.command_))
    , pid_(other.pid_)
    , startedAt_(other.startedAt_)
    , exit_(other.exit_)
{
    // Leaves the source with nothing to kill; otherwise its destructor would end the process that
    // now belongs to the new object.
    other.pid_ = -1;
}

ChildProcess::~ChildProcess()
{
    KillAndReap();
}

void ChildProcess::KillAndReap()
{
    // Also keeps kill from being given a negated 0 or -1, which would mean the caller's own group
    // or process 1.
    if (pid_ <= 0)
        return;
    // The whole group: helpers the program started die with it. Its leader
    // is reaped only now, so that until now no other process can have its
    // number, as a group or otherwise.
    kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    pid_ = -1;
}

// The first end seen is stored and returned from then on, so `at` is the time of that poll and not
// the exact moment of exit.
std::optional<ExitStatus> ChildProcess::Poll()
{
    if (exit_ || pid_ <= 0)
        return exit_;
    // Seen, not reaped (see KillAndReap).
    siginfo_t info {};
    // With WNOHANG, waitid also returns 0 when nothing has ended; `info` was zeroed, so si_pid
    // then stays 0 and tells the cases apart.
    if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return std::nullopt;
    ExitStatus result;
    result.at = Clock::now();
    result.kind = info.si_code == CLD_EXITED ? ExitStatus::Kind::Exited : ExitStatus::Kind::Signalled;
    result.code = info.si_status; // the exit code or the signal
    exit_ = result;
    return exit_;
}

// Sleeps on a pidfd, which becomes readable when the process ends, or polls each millisecond if
// none can be had. The status is checked before the deadline, so a zero timeout still reports a
// child that has already ended.
ExitStatus ChildProcess::WaitFor(milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    int pidFd = int(syscall(SYS_pidfd_open, pid_, 0));
    Fd owner(pidFd);
    while (true) {
        if (auto status = Poll())
            return *status;
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            return ExitStatus { ExitStatus::Kind::TimedOut, 0, now };
        // The cast rounds down: 0.4 ms left would become 0 and make the loop spin, so one is
        // added.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds { 1 };
        if (pidFd >= 0) {
            pollfd ready { pidFd, POLLIN, 0 };
            poll(&ready, 1, int(std::min<milliseconds::rep>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, milliseconds { 1 }));
        }
    }
}

void ChildProcess::Signal(int signal)
{
    // An ended child is still unreaped here, so `pid_` cannot have passed to another process
    // between the check and the kill.
    if (pid_ > 0 && !Poll())
        kill(pid_, signal);
}

// For a child that has already ended, both signals are skipped and the stored status comes back.
// The result can still be TimedOut if the end is not seen within five seconds of SIGKILL.
ExitStatus ChildProcess::Stop(milliseconds grace)
{
    Signal(SIGTERM);
    ExitStatus status = WaitFor(grace);
    if (!status.Ended()) {
        Signal(SIGKILL);
        status = WaitFor(milliseconds { 5000 });
    }
    return status;
}

std::string ChildProcess::Stdout() const
{
    return command_.stdoutFile.empty() ? std::string() : ReadFile(command_.stdoutFile);
}

std::string ChildProcess::Stderr() const
{
    return command_.stderrFile.empty() ? std::string() : ReadFile(command_.stderrFile);
}

bool OnPath(const std::string& program)
{
    try {
        // Checked again because FindInPath does not test a name that holds a slash.
        return access(FindInPath(program).c_str(), X_OK) == 0;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void StartRecovering(const std::string& what, const std::function<void()>& start)
{
    try {
        start();
        return;
    } catch (const std::runtime_error& error) {
        const char* log = getenv("TARVICK_RECOVERY_LOG");
        std::string line = what + " did not start (" + error.what() + "); tried again";
        std::cerr << "tarvick test harness: " << line << std::endl;
        if (log && *log)
            std::ofstream(log, std::ios::app) << "pid " << getpid() << ": " << line << "\n";
    }
    // Outside the try, so a second failure reaches the caller. Exceptions other than runtime_error
    // are not retried even the first time.
    start();
}

// A file that cannot be opened gives an empty string, the same as an empty file. Reading to the
// end of the stream also suits /proc files, whose reported size is 0.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ThreadStates(pid_t pid, const std::string& indent)
{
    std::string out;
    std::error_code error;
    for (const std::filesystem::directory_entry& task :
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string call;
        // Takes only the first word, the syscall number or "running", and leaves out the arguments
        // after it.
        std::stringstream(ReadFile(task.path() / "syscall")) >> call;
        std::vector<std::string> name = Lines(ReadFile(task.path() / "comm"));
        out += indent + task.path().filename().string() + " " + (name.empty() ? "?" : name.front()) + ": "
            + ReadFile(task.path() / "wchan") + ", syscall " + call + "\n";
    }
    return out;
}

std::vector<pid_t> ProcessesWhere(const std::function<bool(const std::filesystem::path&)>& holds)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Only the all-digit folders in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        try {
            if (holds(entry.path()))
                found.push_back(pid_t(std::stol(name)));
        } catch (const std::exception&) {
            // gone meanwhile
        }
    }
    return found;
}

std::vector<pid_t> ProcessesWithEnvironment(const std::string& entry)
{
    std::string nul(1, '\0');
    return ProcessesWhere([&](const std::filesystem::path& process) {
        // Entries in environ are separated by NUL bytes. Matching with one on both sides keeps
        // "A=1" from being found in "A=10" or "BA=1"; the one put in front lets the first entry
        // match too.
        return (nul + ReadFile(process / "environ")).find(nul + entry + nul) != std::string::npos;
    });
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace tarvick::e2e
