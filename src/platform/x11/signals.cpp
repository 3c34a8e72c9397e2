#include "platform/x11/x11.h"

#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <unistd.h>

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

// The signals stay blocked: one that comes in while the program ends must
// not turn its clean exit into death by signal.
CloseSignals::~CloseSignals()
{
    close(fd_);
}

} // namespace tarvick::platform::x11
