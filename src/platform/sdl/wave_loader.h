// The loading half of SdlSound: a wave file read whole, decoded by SDL, and
// converted to what a device plays. Kept apart so that tests can reach it.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvick::platform::sdl {

using Bytes = std::vector<Uint8>;

// Throws "<what> <file>: <detail>".
[[noreturn]] void Fail(std::string_view what, const std::string& file, std::string_view detail);
// SDL_GetError(), never empty.
std::string SdlError();

// The whole of `file`. Refuses what is not a regular file (without blocking
// on a FIFO) and anything over SdlSound::MaxFileBytes.
Bytes ReadWholeFile(const std::string& file);

struct FreeWav {
    void operator()(Uint8* buffer) const { SDL_FreeWAV(buffer); }
};

struct DecodedWave {
    SDL_AudioSpec format {};
    std::unique_ptr<Uint8, FreeWav> buffer;
    Uint32 length = 0; // bytes
};

// Any wave SDL reads; a data chunk cut short is an error.
DecodedWave DecodeWave(const std::string& file, const Bytes& bytes);

// The whole sound in the format, channels and rate of `device`.
Bytes ConvertForDevice(const std::string& file, const DecodedWave& wave, const SDL_AudioSpec& device);

} // namespace tarvick::platform::sdl
