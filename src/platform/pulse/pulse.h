// Sound on a PulseAudio server, or on PipeWire's PulseAudio service: both
// players share one stream, which the server is given up to two seconds of
// sound ahead at a time, so that neither it nor the program wakes often. It
// runs on the program's own loop, with no thread of its own, and closing it
// waits for nothing. libpulse's headers stay in the .cpp files.
#pragma once

#include "platform/linux/event_loop.h"
#include "platform/lost_device.h"
#include "platform/platform.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvick::platform::pulse {

// No sound server answered: nothing can be played through this one.
class NoSoundServer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PulseSound final : public Sound {
public:
    // How far ahead of what is heard the server is given the sound.
    static constexpr std::chrono::milliseconds Ahead { 2000 };
    // How long the first Open waits for the server before it goes on
    // without sound for now (the server may still answer later).
    static constexpr std::chrono::milliseconds ConnectWait { 200 };
    // A lost server is tried again by Play at most this often.
    static constexpr std::chrono::milliseconds ReopenInterval = Retry::Interval;

    // Connects nothing yet. It runs on `loop`, which must outlive it and
    // the devices it opens.
    explicit PulseSound(EventLoop& loop);
    ~PulseSound() override;
    PulseSound(const PulseSound&) = delete;
    PulseSound& operator=(const PulseSound&) = delete;

    // Reads and decodes `file` (the wave loader's errors come first), then,
    // on the first open, reaches the server named by the environment as
    // libpulse finds it (never starting one). Throws NoSoundServer
    // ("no sound output: ...") when none answers.
    //
    // A server lost later does not play; Play reaches it afresh when it may
    // and the sound goes on from where it stood. The first try that fails
    // after a loss throws "cannot play <file>: the sound device is gone";
    // the later ones are silent until the server is back.
    std::unique_ptr<SoundDevice> Open(const std::string& file) override;

    struct Engine;

private:
    std::shared_ptr<Engine> engine_;
};

} // namespace tarvick::platform::pulse
