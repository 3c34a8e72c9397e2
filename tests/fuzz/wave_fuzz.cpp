#include "wave_fuzz.h"

#include "platform/sdl/sdl.h"
#include "platform/sdl/wave_loader.h"

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarvick::fuzz {

namespace {

using namespace std::chrono_literals;
using platform::sdl::Bytes;

// Devices of the disk driver write nowhere, as fast as they can; the audio
// subsystem stays up between inputs, so that each input opens only devices.
// Inputs go through a file of this process's own.
class Setup {
public:
    Setup()
        : file_(std::filesystem::temp_directory_path() / ("tarvick-fuzz-" + std::to_string(getpid()) + ".wav"))
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            throw std::runtime_error(std::string("no SDL audio: ") + SDL_GetError());
    }
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;
    ~Setup()
    {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
};

// What devices are commonly given: CD stereo, float at 48 kHz, and a small
// one; a wave in another format is converted to each.
SDL_AudioSpec Device(SDL_AudioFormat format, Uint8 channels, int rate)
{
    SDL_AudioSpec audio {};
    audio.format = format;
    audio.channels = channels;
    audio.freq = rate;
    return audio;
}

void DecodeAndConvert(const Bytes& bytes)
{
    platform::sdl::DecodedWave wave;
    try {
        wave = platform::sdl::DecodeWave("fuzz.wav", bytes);
    } catch (const std::runtime_error&) {
        return;
    }
    for (const SDL_AudioSpec& device :
        { Device(AUDIO_S16SYS, 2, 44100), Device(AUDIO_F32SYS, 2, 48000), Device(AUDIO_U8, 1, 8000) }) {
        try {
            platform::sdl::ConvertForDevice("fuzz.wav", wave, device);
        } catch (const std::runtime_error&) {
        }
    }
}

// As the program does: open, play, look at it, stop, rewind, close.
WaveOutcome OpenAndPlay(const std::filesystem::path& file)
{
    platform::sdl::SdlSound sound;
    std::unique_ptr<platform::SoundDevice> device;
    try {
        device = sound.Open(file.string());
    } catch (const std::runtime_error&) {
        return WaveOutcome::Refused;
    }
    int32_t length = device->Length();
    device->Play();
    auto end = std::chrono::steady_clock::now() + 20ms;
    while (device->Playing() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    int32_t position = device->Position();
    if (position < 0 || position > length)
        std::abort(); // the players rely on 0 <= Position <= Length
    device->Stop();
    device->SeekToStart();
    if (device->Position() != 0)
        std::abort();
    return WaveOutcome::Played;
}

} // namespace

WaveOutcome FuzzWaveFile(std::span<const uint8_t> bytes)
{
    static Setup setup;
    Bytes copy(bytes.begin(), bytes.end());
    DecodeAndConvert(copy);
    {
        std::ofstream out(setup.File(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return OpenAndPlay(setup.File());
}

} // namespace tarvick::fuzz
