// What the program leaves in the world around it: standard streams it was
// started without, processes of its own or of its libraries, files.
#include "harness/steady_flight.h"
#include "reliability_support.h"

#include <unistd.h>

#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;

// -- Standard streams --------------------------------------------------------

struct ClosedStreams {
    const char* name;
    const char* redirection; // for sh, before the exec
    std::vector<int> fds;
};

void PrintTo(const ClosedStreams& row, std::ostream* out) { *out << row.name; }

class StartedWithout : public testing::TestWithParam<ClosedStreams> { };

// Each closed stream is /dev/null before any connection is made: an error
// line (the sound server gone) goes nowhere, not into the X stream, and the
// program flies on and ends at a close. On the steady course: a chance
// flight may settle or leave the screen while it is watched.
TEST_P(StartedWithout, StandardStreamsAreDevNullAndTheProgramRunsOn)
{
    const ClosedStreams& row = GetParam();
    TarvickRun run;
    ChildProcess& tarvick = run.StartCommand(
        { "/bin/sh", "-c", std::string("exec \"$0\" ") + row.redirection, TarvickScripted.string() },
        SteadyFlightEnv());
    ASSERT_TRUE(run.WaitForInsect(10s)) << tarvick.Stderr();
    for (int fd : row.fds) {
        std::error_code error;
        fs::path target = fs::read_symlink("/proc/" + std::to_string(tarvick.Pid()) + "/fd/" + std::to_string(fd), error);
        EXPECT_EQ(target, "/dev/null") << "fd " << fd;
    }
    run.Screen().Pulse().Kill();
    BoxDismisser boxes(run.Screen());
    int moves = FlyFor(run, 1500ms, boxes);
    EXPECT_GE(moves, 5) << "the insect does not fly on";
    tarvick.Signal(SIGTERM);
    ExitStatus status = tarvick.WaitFor(2s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
}

INSTANTIATE_TEST_SUITE_P(Streams, StartedWithout,
    testing::Values(ClosedStreams { "Stdin", "<&-", { 0 } }, ClosedStreams { "Stdout", ">&-", { 1 } },
        ClosedStreams { "Stderr", "2>&-", { 2 } }, ClosedStreams { "AllThree", "<&- >&- 2>&-", { 0, 1, 2 } }),
    [](const testing::TestParamInfo<ClosedStreams>& info) { return std::string(info.param.name); });

// -- Processes and files -----------------------------------------------------

std::vector<std::string> FilesUnder(const fs::path& dir)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), dir).string());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Describe(const std::vector<pid_t>& pids)
{
    std::string text;
    for (pid_t pid : pids) {
        std::string command;
        try {
            command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        } catch (const std::exception&) {
        }
        std::replace(command.begin(), command.end(), '\0', ' ');
        text += std::to_string(pid) + " " + command + "; ";
    }
    return text;
}

class Traces : public testing::TestWithParam<bool> { };

// With and without a session bus: while it flies, the program alone; after
// its end, nothing of it; its home (with no folder for libpulse's cookie),
// temp folder and current folder as they were.
TEST_P(Traces, NothingStartedNothingWritten)
{
    bool withBus = GetParam();
    TarvickRun run;
    fs::path temp = run.Screen().Temp().Path();
    fs::path home = run.Screen().Temp().Sub("home");
    fs::path tmp = run.Screen().Temp().Sub("tmp");
    std::string mark = "TARVICK_TEST_MARK=" + std::to_string(getpid()) + "-" + CurrentTestLabel();
    EnvChanges env { { "HOME", home.string() }, { "TMPDIR", tmp.string() },
        { "TARVICK_TEST_MARK", mark.substr(mark.find('=') + 1) } };
    std::optional<ChildProcess> bus;
    if (withBus) {
        fs::path socket = temp / "bus";
        Command command;
        command.argv = { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string() };
        command.stderrFile = temp / "bus.log";
        bus.emplace(command);
        for (Clock::time_point deadline = Clock::now() + 5s; !fs::exists(socket) && Clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(socket)) << "no session bus: " << bus->Stderr();
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
    } else {
        env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    }
    std::vector<std::string> workBefore = FilesUnder(run.Screen().WorkDir());

    ChildProcess& tarvick = run.StartWithMoods("never", env);
    ASSERT_TRUE(run.WaitForInsect(10s)) << tarvick.Stderr();
    EXPECT_TRUE(KeepsFlying(run));
    std::vector<pid_t> marked = ProcessesWithEnvironment(mark);
    EXPECT_EQ(marked, std::vector<pid_t> { tarvick.Pid() }) << Describe(marked);
    EXPECT_TRUE(ChildrenOf(tarvick.Pid()).empty()) << Describe(ChildrenOf(tarvick.Pid()));
    if (bus) {
        EXPECT_TRUE(ChildrenOf(bus->Pid()).empty()) << "the bus started " << Describe(ChildrenOf(bus->Pid()));
    }
    tarvick.Signal(SIGTERM);
    ASSERT_TRUE(tarvick.WaitFor(2s).ExitedWith(0)) << tarvick.Stderr();

    std::this_thread::sleep_for(100ms);
    marked = ProcessesWithEnvironment(mark);
    EXPECT_TRUE(marked.empty()) << "left behind: " << Describe(marked);
    std::vector<std::string> homeFiles = FilesUnder(home);
    EXPECT_TRUE(homeFiles.empty()) << "written in the home folder: " << testing::PrintToString(homeFiles);
    EXPECT_TRUE(FilesUnder(tmp).empty()) << testing::PrintToString(FilesUnder(tmp));
    EXPECT_EQ(FilesUnder(run.Screen().WorkDir()), workBefore);
    if (bus) {
        EXPECT_TRUE(ChildrenOf(bus->Pid()).empty()) << "the bus started " << Describe(ChildrenOf(bus->Pid()));
    }
}

INSTANTIATE_TEST_SUITE_P(SessionBus, Traces, testing::Values(false, true),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "WithABus" : "WithoutABus"); });

// -- A home that cannot hold libpulse's cookie -----------------------------------

struct Home {
    const char* name;
    // The HOME given, in the test's folder; "" for the one below.
    const char* inTemp;
    const char* elsewhere;
};

void PrintTo(const Home& row, std::ostream* out) { *out << row.name; }

class CookieLess : public testing::TestWithParam<Home> { };

// No cookie, and a home that is not there, or that even root may not write
// in: the home is left as it was, and libpulse says nothing on stderr (left
// to itself it makes the missing home for its cookie, or writes "Failed to
// load cookie file").
TEST_P(CookieLess, TheHomeIsLeftAloneAndStderrStaysEmpty)
{
    TarvickRun run;
    fs::path home = *GetParam().inTemp ? run.Screen().Temp().Path() / GetParam().inTemp : fs::path(GetParam().elsewhere);
    bool existed = fs::exists(home);
    ChildProcess& tarvick = run.StartWithMoods("never", { { "HOME", home.string() }, { "XDG_CONFIG_HOME", std::nullopt } });
    ASSERT_TRUE(run.WaitForInsect(10s)) << tarvick.Stderr();
    EXPECT_TRUE(KeepsFlying(run));
    tarvick.Signal(SIGTERM);
    ASSERT_TRUE(tarvick.WaitFor(2s).ExitedWith(0)) << tarvick.Stderr();
    EXPECT_EQ(fs::exists(home), existed) << home;
    EXPECT_EQ(tarvick.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Homes, CookieLess,
    testing::Values(Home { "Missing", "no-such-home", "" }, Home { "NotWritable", "", "/proc/self/fdinfo" }),
    [](const testing::TestParamInfo<Home>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
