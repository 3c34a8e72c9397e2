// The loop's wait, on epoll: the descriptors stay registered with the kernel
// from one wait to the next. A poll() sets up and tears down a watch on
// every descriptor at every wait, which is most of what a resting tick
// costs beyond a plain sleep.
#pragma once

#include <poll.h>
#include <time.h>

#include <span>
#include <vector>

namespace tarvick::platform::x11 {

class DescriptorWatch {
public:
    DescriptorWatch();
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    // Until one of `fds` is ready (their revents set, as poll() sets them)
    // or `timeout` has passed (null: no limit). A descriptor below zero is
    // ignored. `renewed`: a descriptor may be a new file under a number
    // watched before, so all are registered afresh. Returns as poll() does:
    // the count of ready ones, 0, or -1 with errno (EINTR).
    int Wait(std::span<pollfd> fds, const timespec* timeout, bool renewed);

private:
    void Register(std::span<const pollfd> fds, bool renewed);
    void Forget(int fd);

    int epoll_ = -1;
    // What the kernel holds, one entry a descriptor, events merged.
    std::vector<pollfd> registered_;
    std::vector<pollfd> wanted_;
    // Taken by no epoll: reported POLLNVAL at once, as poll() does.
    std::vector<int> invalid_;
};

} // namespace tarvick::platform::x11
