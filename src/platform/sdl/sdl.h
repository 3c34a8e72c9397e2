// Sound on top of SDL2. Each opened wave file plays on an
// audio device of its own, so the buzz and the squish can sound together.
// SDL's headers stay in the .cpp files.
#pragma once

#include "platform/lost_device.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvick::platform::sdl {

class SdlSound final : public Sound {
public:
    // A device the system took away (its sound server went, say) is tried
    // again by Play at most this often.
    static constexpr std::chrono::milliseconds ReopenInterval = Retry::Interval;

    // Reads `file` whole, decodes it (the wave loader's errors) and opens a
    // device for it. SDL's audio subsystem starts with the first device and
    // stops with the last.
    //
    // A lost device does not play; Play opens it afresh when it may, and the
    // sound goes on from where it stood. The first reopen that fails after a
    // loss throws "cannot play <file>: the sound device is gone"; the later
    // ones are silent until some device opens again.
    std::unique_ptr<SoundDevice> Open(const std::string& file) override;
};

} // namespace tarvick::platform::sdl
