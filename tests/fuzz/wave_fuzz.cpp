#include "wave_fuzz.h"

#include "platform/sdl/sdl.h"
#include "platform/wave/convert.h"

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

// What streams are commonly given: CD stereo, 48 kHz stereo, and a small
// one; a wave in another format is converted to each.
void DecodeAndConvert(std::span<const uint8_t> bytes)
{
    platform::wave::Pcm pcm;
    try {
        pcm = platform::wave::Decode("fuzz.wav", bytes);
    } catch (const std::runtime_error&) {
        return;
    }
    for (auto [rate, channels] : { std::pair { 44100, 2 }, std::pair { 48000, 2 }, std::pair { 8000, 1 } }) {
        try {
            platform::wave::Convert("fuzz.wav", pcm, rate, channels);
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
    DecodeAndConvert(bytes);
    {
        std::ofstream out(setup.File(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return OpenAndPlay(setup.File());
}

} // namespace tarvick::fuzz
