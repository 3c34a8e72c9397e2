#include "platform/x11/descriptor_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace tarvick::platform::x11 {

namespace {

// Only what poll() asks for; errors and hang-ups come always.
uint32_t ToEpoll(short events)
{
    return (events & POLLIN ? uint32_t(EPOLLIN) : 0u) | (events & POLLOUT ? uint32_t(EPOLLOUT) : 0u)
        | (events & POLLPRI ? uint32_t(EPOLLPRI) : 0u);
}

short FromEpoll(uint32_t events)
{
    return short((events & EPOLLIN ? POLLIN : 0) | (events & EPOLLOUT ? POLLOUT : 0) | (events & EPOLLPRI ? POLLPRI : 0)
        | (events & EPOLLERR ? POLLERR : 0) | (events & EPOLLHUP ? POLLHUP : 0));
}

// epoll_pwait2 came with Linux 5.11; before it, whole milliseconds,
// rounded up so that a deadline is never woken for early.
int WaitOn(int epoll, epoll_event* events, int count, const timespec* timeout)
{
    static bool nanoseconds = true;
    if (nanoseconds) {
        int ready = epoll_pwait2(epoll, events, count, timeout, nullptr);
        if (ready >= 0 || errno != ENOSYS)
            return ready;
        nanoseconds = false;
    }
    int ms = -1;
    if (timeout) {
        long long total = timeout->tv_sec * 1000LL + (timeout->tv_nsec + 999'999) / 1'000'000;
        ms = int(std::min<long long>(total, INT_MAX));
    }
    return epoll_wait(epoll, events, count, ms);
}

} // namespace

DescriptorWatch::DescriptorWatch()
    : epoll_(epoll_create1(EPOLL_CLOEXEC))
{
    if (epoll_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot wait for events");
}

DescriptorWatch::~DescriptorWatch()
{
    close(epoll_);
}

void DescriptorWatch::Forget(int fd)
{
    // A file already closed has left the set by itself.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

void DescriptorWatch::Register(std::span<const pollfd> fds, bool renewed)
{
    wanted_.clear();
    for (const pollfd& fd : fds) {
        if (fd.fd < 0)
            continue;
        auto same = std::find_if(wanted_.begin(), wanted_.end(), [&](const pollfd& w) { return w.fd == fd.fd; });
        if (same == wanted_.end())
            wanted_.push_back({ fd.fd, fd.events, 0 });
        else
            same->events |= fd.events;
    }
    if (renewed) {
        for (const pollfd& old : registered_)
            Forget(old.fd);
        registered_.clear();
    }
    invalid_.clear();
    if (wanted_.size() == registered_.size()
        && std::equal(wanted_.begin(), wanted_.end(), registered_.begin(),
            [](const pollfd& a, const pollfd& b) { return a.fd == b.fd && a.events == b.events; }))
        return;
    for (const pollfd& old : registered_)
        if (std::none_of(wanted_.begin(), wanted_.end(), [&](const pollfd& w) { return w.fd == old.fd; }))
            Forget(old.fd);
    for (const pollfd& want : wanted_) {
        auto old = std::find_if(registered_.begin(), registered_.end(), [&](const pollfd& r) { return r.fd == want.fd; });
        epoll_event event {};
        event.events = ToEpoll(want.events);
        event.data.fd = want.fd;
        int op = old == registered_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (op == EPOLL_CTL_MOD && old->events == want.events)
            continue;
        int done = epoll_ctl(epoll_, op, want.fd, &event);
        // Closed and opened again under the same number, unannounced: the
        // old file left the set with its close.
        if (done < 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
            done = epoll_ctl(epoll_, EPOLL_CTL_ADD, want.fd, &event);
        if (done < 0)
            invalid_.push_back(want.fd);
    }
    registered_.clear();
    for (const pollfd& want : wanted_)
        if (std::find(invalid_.begin(), invalid_.end(), want.fd) == invalid_.end())
            registered_.push_back(want);
}

int DescriptorWatch::Wait(std::span<pollfd> fds, const timespec* timeout, bool renewed)
{
    Register(fds, renewed);
    for (pollfd& fd : fds)
        fd.revents = 0;
    int ready = 0;
    for (pollfd& fd : fds)
        if (fd.fd >= 0 && std::find(invalid_.begin(), invalid_.end(), fd.fd) != invalid_.end()) {
            fd.revents = POLLNVAL;
            ++ready;
        }
    // An invalid one is news at once; what else is ready comes with it.
    static constexpr timespec Now { 0, 0 };
    // More ready than this: the rest at the next wait, as they stay ready.
    epoll_event events[8];
    int count = WaitOn(epoll_, events, int(std::size(events)), ready > 0 ? &Now : timeout);
    if (count < 0)
        return ready > 0 ? ready : -1;
    for (int i = 0; i < count; ++i) {
        short revents = FromEpoll(events[i].events);
        for (pollfd& fd : fds)
            if (fd.fd == events[i].data.fd) {
                fd.revents = short(revents & (fd.events | POLLERR | POLLHUP));
                if (fd.revents)
                    ++ready;
            }
    }
    return ready;
}

} // namespace tarvick::platform::x11
