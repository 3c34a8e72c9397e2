#include "platform/sdl/sdl.h"
#include "platform/sdl/wave_loader.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tarvick::platform::sdl {

namespace {

// SDL's audio subsystem, up while any device is open.
class AudioSubsystem {
public:
    explicit AudioSubsystem(const std::string& file)
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            Fail("cannot open a sound device for", file, SdlError());
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
    ~AudioSubsystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    static std::shared_ptr<AudioSubsystem> Acquire(const std::string& file)
    {
        static std::mutex mutex;
        static std::weak_ptr<AudioSubsystem> current;
        std::lock_guard lock(mutex);
        std::shared_ptr<AudioSubsystem> audio = current.lock();
        if (!audio) {
            audio = std::make_shared<AudioSubsystem>(file);
            current = audio;
        }
        return audio;
    }
};

class AudioDevice {
public:
    AudioDevice(const std::string& file, const SDL_AudioSpec& desired, SDL_AudioSpec& obtained)
        : id_(SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_ANY_CHANGE))
    {
        if (id_ == 0)
            Fail("cannot open a sound device for", file, SdlError());
    }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice() { SDL_CloseAudioDevice(id_); }
    SDL_AudioDeviceID Id() const { return id_; }

private:
    SDL_AudioDeviceID id_ = 0;
};

// Holds off the device's callback while the main thread touches its state.
class DeviceLock {
public:
    explicit DeviceLock(const AudioDevice& device)
        : id_(device.Id())
    {
        SDL_LockAudioDevice(id_);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock() { SDL_UnlockAudioDevice(id_); }

private:
    SDL_AudioDeviceID id_;
};

// About 20 ms of frames, a power of two as some back ends want.
Uint16 BufferFrames(int rate)
{
    Uint16 frames = 64;
    while (frames < 4096 && frames < rate / 50)
        frames *= 2;
    return frames;
}

class SdlSoundDevice final : public SoundDevice {
public:
    SdlSoundDevice(const std::string& file, const DecodedWave& wave)
        : audio_(AudioSubsystem::Acquire(file))
        , device_(file, Desired(wave.spec), spec_)
    {
        // The device starts paused: the callback sees none of this until Play.
        samples_ = ConvertForDevice(file, wave, spec_);
        frameBytes_ = int64_t(SDL_AUDIO_BITSIZE(spec_.format) / 8) * spec_.channels;
        totalFrames_ = int64_t(samples_.size()) / frameBytes_;
    }

    void Play() override
    {
        {
            DeviceLock lock(device_);
            playing_ = playedFrames_ < totalFrames_;
        }
        SDL_PauseAudioDevice(device_.Id(), 0);
    }

    void Stop() override
    {
        {
            DeviceLock lock(device_);
            playing_ = false;
        }
        SDL_PauseAudioDevice(device_.Id(), 1);
    }

    void SeekToStart() override
    {
        DeviceLock lock(device_);
        playedFrames_ = 0;
    }

    int32_t Position() override
    {
        DeviceLock lock(device_);
        return ToMilliseconds(playedFrames_);
    }

    int32_t Length() override { return ToMilliseconds(totalFrames_); }

    bool Playing() override
    {
        DeviceLock lock(device_);
        return playing_ && playedFrames_ < totalFrames_;
    }

private:
    SDL_AudioSpec Desired(const SDL_AudioSpec& wave)
    {
        SDL_AudioSpec desired {};
        desired.freq = wave.freq;
        desired.format = wave.format;
        desired.channels = wave.channels;
        desired.samples = BufferFrames(wave.freq);
        desired.callback = &SdlSoundDevice::Callback;
        desired.userdata = this;
        return desired;
    }

    // Same formula for both, so that at the end Position() == Length().
    int32_t ToMilliseconds(int64_t frames) const { return int32_t(frames * 1000 / spec_.freq); }

    static void SDLCALL Callback(void* self, Uint8* stream, int length)
    {
        static_cast<SdlSoundDevice*>(self)->Fill(stream, length);
    }

    // On the audio thread, with the device locked.
    void Fill(Uint8* stream, int length)
    {
        int64_t frames = playing_ ? std::min(length / frameBytes_, totalFrames_ - playedFrames_) : 0;
        size_t bytes = size_t(frames * frameBytes_);
        if (bytes > 0)
            std::memcpy(stream, samples_.data() + playedFrames_ * frameBytes_, bytes);
        std::memset(stream + bytes, spec_.silence, size_t(length) - bytes);
        playedFrames_ += frames;
        if (playedFrames_ == totalFrames_)
            playing_ = false;
    }

    // Declared in the order they are needed; the device closes first.
    std::shared_ptr<AudioSubsystem> audio_;
    SDL_AudioSpec spec_ {}; // what the device took
    Bytes samples_;
    int64_t frameBytes_ = 1;
    int64_t totalFrames_ = 0;
    // Shared with the callback, under DeviceLock.
    int64_t playedFrames_ = 0;
    bool playing_ = false;
    AudioDevice device_;
};

} // namespace

std::unique_ptr<SoundDevice> SdlSound::Open(const std::string& file)
{
    Bytes bytes = ReadWholeFile(file);
    DecodedWave wave = DecodeWave(file, bytes);
    bytes = {}; // decoded: the file itself is no longer needed
    return std::make_unique<SdlSoundDevice>(file, wave);
}

} // namespace tarvick::platform::sdl
