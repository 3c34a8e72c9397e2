// Wave files on the multimedia command interface's "waveaudio" device, as a
// media player component drives it. Play notifies the form's window.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32.h"

#include <cstdint>

namespace tarvick::platform::win32 {

// Larger wave files are refused before the device sees them.
inline constexpr uint64_t MaxSoundFileBytes = uint64_t { 64 } << 20;

class MciSound final : public Sound {
public:
    explicit MciSound(HWND notifyWindow)
        : notifyWindow_(notifyWindow)
    {
    }
    std::unique_ptr<SoundDevice> Open(const std::string& file) override;

private:
    HWND notifyWindow_;
};

} // namespace tarvick::platform::win32
