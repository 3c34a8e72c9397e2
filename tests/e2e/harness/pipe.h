// A pipe that closes itself, for tests of what waits on descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace tarvick::e2e {

struct Pipe {
    Pipe()
    {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot make a pipe");
    }
    ~Pipe() { Close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void Close()
    {
        for (int& fd : fds)
            if (fd >= 0)
                close(std::exchange(fd, -1));
    }
    // One byte in, and out again: false if there was none.
    bool Put() { return write(fds[1], "x", 1) == 1; }
    bool Take()
    {
        char byte;
        return read(fds[0], &byte, 1) == 1;
    }
    int in() const { return fds[0]; }

    int fds[2] { -1, -1 };
};

} // namespace tarvick::e2e
