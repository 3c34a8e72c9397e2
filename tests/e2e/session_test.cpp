// The program as a member of an XSMP session: the manager's Die ends it like
// the end of a desktop session, and a manager that goes away does not.
#include "tarvick_run.h"

#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

// A test session manager, with the SESSION_MANAGER value it listens on.
class TestSessionManager {
public:
    explicit TestSessionManager(const std::filesystem::path& dir)
    {
        Command command;
        command.argv = { SessionManager.string(), "--timeout-ms", "30000" };
        command.stdoutFile = dir / "sm.out";
        command.stderrFile = dir / "sm.log";
        process_.emplace(command);
        Clock::time_point deadline = Clock::now() + 5s;
        while (Lines(process_->Stdout()).empty() && process_->Running() && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        std::vector<std::string> lines = Lines(process_->Stdout());
        if (lines.empty())
            throw std::runtime_error("the session manager did not say where it listens: " + process_->Stderr());
        address_ = lines.front();
    }

    const std::string& Address() const { return address_; }
    ChildProcess& Process() { return *process_; }
    std::string Log() const { return process_->Stderr(); }

    // Until its log holds `line`; false after `timeout`.
    bool WaitForLog(const std::string& line, milliseconds timeout)
    {
        Clock::time_point deadline = Clock::now() + timeout;
        while (Log().find(line) == std::string::npos) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    std::optional<ChildProcess> process_;
    std::string address_;
};

TEST(Session, DieEndsTheProgramWithStatusZero)
{
    TarvickRun run;
    TestSessionManager manager(run.Screen().Temp().Path());
    // Never resting: a rest off the screen would hide it for seconds.
    ChildProcess& tarvick = run.StartWithMoods("never", { { "SESSION_MANAGER", manager.Address() } });
    ASSERT_TRUE(manager.WaitForLog("received RegisterClient", 5s)) << manager.Log() << tarvick.Stderr();
    // Well inside, so that it is still on the screen a tick or two later.
    std::optional<Look> before = run.WaitForInsect(10s, 60);
    ASSERT_TRUE(before) << "the insect never showed well inside the screen";

    manager.Process().Signal(SIGUSR1); // SaveYourself, then Die
    ExitStatus status = tarvick.WaitFor(2s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr() << manager.Log();
    EXPECT_EQ(tarvick.Stderr(), "");
    EXPECT_NE(manager.Log().find("received SaveYourselfDone success=1"), std::string::npos) << manager.Log();
    EXPECT_TRUE(manager.Process().WaitFor(2s).ExitedWith(0)) << "the program did not close its session connection\n"
                                                             << manager.Log();
    // Like any close request: the last frame stays, near where it was seen
    // (three ticks at most at 15 px).
    Look after = run.Screen().LookAtScreen();
    ASSERT_EQ(after.reading.kind, Kind::Insect) << after.reading.Describe();
    EXPECT_LE(std::abs(after.reading.insect.x - before->reading.insect.x), 45);
    EXPECT_LE(std::abs(after.reading.insect.y - before->reading.insect.y), 45);
}

TEST(Session, ManagerGoneLeavesTheInsectFlying)
{
    TarvickRun run;
    TestSessionManager manager(run.Screen().Temp().Path());
    ChildProcess& tarvick = run.Start({ { "SESSION_MANAGER", manager.Address() } });
    // Its properties come once its connection is open: the manager logs the
    // registration before its reply goes, and one killed in between ends
    // the program's opening, not a connection.
    ASSERT_TRUE(manager.WaitForLog("received SetProperties", 5s)) << manager.Log() << tarvick.Stderr();

    manager.Process().Signal(SIGKILL);
    manager.Process().WaitFor(2s);
    // It says so, once.
    Clock::time_point deadline = Clock::now() + 5s;
    while (tarvick.Stderr().empty() && tarvick.Running() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::vector<Look> looks = run.Screen().Watch(1s, 37ms);
    EXPECT_TRUE(NoFaults(looks));
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    EXPECT_TRUE(OneErrorLine(tarvick.Stderr(), "session manager"));
    EXPECT_TRUE(KeepsFlying(run));
    EXPECT_TRUE(tarvick.Stop().ExitedWith(0));
}

} // namespace
} // namespace tarvick::e2e
