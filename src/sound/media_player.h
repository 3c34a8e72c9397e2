// A media player in the manner of a form's component: it opens its file when
// built, rewinds on Play at the end, and closes itself when destroyed.
#pragma once

#include "platform/platform.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace tarvick::sound {

class NotOpenError : public std::runtime_error {
public:
    NotOpenError()
        : std::runtime_error("Player is not open")
    {
    }
};

enum class Mode { NotReady, Stopped, Playing };

class MediaPlayer {
public:
    // Opens `fileName` at once; throws what the device or loader says.
    MediaPlayer(platform::Sound& sound, const std::string& fileName);

    bool IsOpen() const { return device_ != nullptr; }

    void Play();
    void Stop();
    void Close();
    // Milliseconds. Position is 0 and Mode NotReady when not open.
    int32_t Position();
    int32_t Length();
    Mode GetMode();

private:
    platform::SoundDevice& Device();

    std::unique_ptr<platform::SoundDevice> device_;
};

// Keeps a looping sound going: replays it in its last 200 ms (Play rewinds
// at the end) and whenever it is not playing.
void BuzzKeepAlive(MediaPlayer& son);

} // namespace tarvick::sound
