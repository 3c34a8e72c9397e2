// The loop's wait reports what poll() would, though it keeps its
// descriptors registered from one wait to the next.
#include <gtest/gtest.h>

#include "platform/x11/descriptor_watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tarvick::platform::x11 {
namespace {

using namespace std::chrono_literals;

constexpr timespec NoWait { 0, 0 };
constexpr timespec Short { 0, 20'000'000 };

struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() { Close(); }
    void Close()
    {
        for (int& fd : fds)
            if (fd >= 0)
                close(std::exchange(fd, -1));
    }
    void Put() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
    int in() const { return fds[0]; }
    int out() const { return fds[1]; }
    int fds[2] { -1, -1 };
};

TEST(DescriptorWatch, ReportsWhatIsReadyAsPollDoes)
{
    DescriptorWatch watch;
    Pipe quiet, busy;
    busy.Put();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The same socket twice, for reading and for writing, as two callers
    // may ask; and a place left empty.
    pollfd fds[] = { { quiet.in(), POLLIN, 0 }, { busy.in(), POLLIN, 0 }, { -1, POLLIN, 0 },
        { pair[0], POLLIN, 0 }, { pair[0], POLLOUT, 0 } };
    EXPECT_EQ(watch.Wait(fds, &Short, false), 2);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
    EXPECT_EQ(fds[2].revents, 0);
    EXPECT_EQ(fds[3].revents, 0);
    EXPECT_EQ(fds[4].revents, POLLOUT);

    // Read, it waits again; what came since is seen at the next wait.
    char byte;
    ASSERT_EQ(read(busy.in(), &byte, 1), 1);
    ASSERT_EQ(write(pair[1], "y", 1), 1);
    EXPECT_EQ(watch.Wait(fds, &NoWait, false), 2);
    EXPECT_EQ(fds[1].revents, 0);
    EXPECT_EQ(fds[3].revents, POLLIN);
    EXPECT_EQ(fds[4].revents, POLLOUT);

    // The far end gone: a hang-up, whatever was asked.
    close(pair[1]);
    pollfd writing[] = { { pair[0], POLLOUT, 0 } };
    EXPECT_EQ(watch.Wait(writing, &NoWait, false), 1);
    EXPECT_TRUE(writing[0].revents & POLLHUP);
    close(pair[0]);
}

TEST(DescriptorWatch, WaitsForTheTimeoutWhenNothingComes)
{
    DescriptorWatch watch;
    Pipe quiet;
    pollfd fds[] = { { quiet.in(), POLLIN, 0 } };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(watch.Wait(fds, &Short, false), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(DescriptorWatch, LeftOutDescriptorsAreNoLongerReported)
{
    DescriptorWatch watch;
    Pipe first, second;
    pollfd both[] = { { first.in(), POLLIN, 0 }, { second.in(), POLLIN, 0 } };
    EXPECT_EQ(watch.Wait(both, &NoWait, false), 0);
    first.Put();
    pollfd onlySecond[] = { { second.in(), POLLIN, 0 } };
    EXPECT_EQ(watch.Wait(onlySecond, &Short, false), 0);
    // Asked again, it is there.
    EXPECT_EQ(watch.Wait(both, &NoWait, false), 1);
    EXPECT_EQ(both[0].revents, POLLIN);
}

TEST(DescriptorWatch, ANewFileUnderAnOldNumberIsWatchedOnceRenewed)
{
    DescriptorWatch watch;
    auto old = std::make_unique<Pipe>();
    int number = old->in();
    pollfd fds[] = { { number, POLLIN, 0 } };
    EXPECT_EQ(watch.Wait(fds, &NoWait, false), 0);
    old.reset();
    // The lowest free numbers: the old ones.
    Pipe fresh;
    ASSERT_EQ(fresh.in(), number);
    fresh.Put();
    EXPECT_EQ(watch.Wait(fds, &Short, true), 1);
    EXPECT_EQ(fds[0].revents, POLLIN);
}

TEST(DescriptorWatch, AClosedDescriptorIsInvalidAtOnce)
{
    DescriptorWatch watch;
    Pipe gone;
    int number = gone.in();
    gone.Close();
    pollfd fds[] = { { number, POLLIN, 0 } };
    EXPECT_EQ(watch.Wait(fds, nullptr, false), 1);
    EXPECT_EQ(fds[0].revents, POLLNVAL);
}

} // namespace
} // namespace tarvick::platform::x11
