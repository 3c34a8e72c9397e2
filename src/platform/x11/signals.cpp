#include "platform/x11/x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace tarvick::platform::x11 {

namespace {

sigset_t CloseSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

struct CloseSignals::Guard {
    static constexpr Milliseconds Step { 5 };

    explicit Guard(int signalFd)
        : signalFd(signalFd)
        , wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wake < 0)
            throw std::system_error(errno, std::generic_category(), "cannot guard the close");
        thread = std::thread([this] { Watch(); });
    }
    ~Guard()
    {
        stop = true;
        Wake();
        thread.join();
        close(wake);
    }

    void Wake()
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
    }

    // Sleeps until a close signal is pending or a close was heard, then
    // counts the time the program takes to end.
    void Watch()
    {
        pollfd fds[] = { { signalFd, POLLIN, 0 }, { wake, POLLIN, 0 } };
        while (!stop && !heard && !(fds[0].revents & POLLIN)) {
            if (poll(fds, std::size(fds), -1) < 0 && errno != EINTR)
                return;
        }
        Milliseconds counted { 0 };
        while (!stop) {
            std::this_thread::sleep_for(Step);
            if (ownWaits == 0)
                counted += Step;
            if (counted >= CloseLimit && !stop) {
                const char line[] = "tarvick: closed without waiting any longer for a server that does not answer\n";
                [[maybe_unused]] ssize_t written = write(2, line, sizeof line - 1);
                _exit(1);
            }
        }
    }

    int signalFd;
    int wake;
    std::atomic<bool> stop { false };
    std::atomic<bool> heard { false };
    std::atomic<int> ownWaits { 0 };
    std::thread thread;
};

CloseSignals::CloseSignals()
{
    sigset_t set = CloseSignalSet();
    if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "cannot block the close signals");
    // A peer that goes away (the X server, the session manager) must show
    // up as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot listen for signals");
}

void CloseSignals::GuardTheClose()
{
    if (!guard_)
        guard_ = std::make_unique<Guard>(fd_);
}

// The signals stay blocked: one that comes in while the program ends must
// not turn its clean exit into death by signal.
CloseSignals::~CloseSignals()
{
    guard_.reset();
    close(fd_);
}

void CloseSignals::Heard()
{
    if (guard_) {
        guard_->heard = true;
        guard_->Wake();
    }
}

CloseSignals::OwnWait::OwnWait(CloseSignals& signals)
    : signals_(signals)
{
    if (signals_.guard_)
        ++signals_.guard_->ownWaits;
}

CloseSignals::OwnWait::~OwnWait()
{
    if (signals_.guard_)
        --signals_.guard_->ownWaits;
}

} // namespace tarvick::platform::x11
