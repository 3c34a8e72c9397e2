#include "platform/sdl/sdl.h"
#include "platform/lost_device.h"
#include "platform/wave/convert.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tarvick::platform::sdl {

namespace {

using Clock = std::chrono::steady_clock;

// SDL_GetError(), never empty.
std::string SdlError()
{
    const char* text = SDL_GetError();
    return text && *text ? text : "unknown SDL error";
}

// No device to play on: the machine's fault, not the file's.
[[noreturn]] void NoSoundOutput()
{
    throw std::runtime_error("no sound output: " + SdlError());
}

// SDL's audio subsystem, up while any device is open.
class AudioSubsystem {
public:
    AudioSubsystem()
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            NoSoundOutput();
    }
    AudioSubsystem(const AudioSubsystem&) = delete;
    AudioSubsystem& operator=(const AudioSubsystem&) = delete;
    ~AudioSubsystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    static std::shared_ptr<AudioSubsystem> Acquire()
    {
        static std::mutex mutex;
        static std::weak_ptr<AudioSubsystem> current;
        std::lock_guard lock(mutex);
        std::shared_ptr<AudioSubsystem> audio = current.lock();
        if (!audio) {
            audio = std::make_shared<AudioSubsystem>();
            current = audio;
        }
        return audio;
    }

    // A lost sound server takes every device with it: one report for all of
    // them. Only the main thread reopens devices.
    LostDevice loss;
};

class AudioDevice {
public:
    AudioDevice(const SDL_AudioSpec& desired, SDL_AudioSpec& obtained, int allowedChanges)
        : id_(SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, allowedChanges))
    {
        if (id_ == 0)
            NoSoundOutput();
    }
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice() { SDL_CloseAudioDevice(id_); }
    SDL_AudioDeviceID Id() const { return id_; }

private:
    SDL_AudioDeviceID id_ = 0;
};

// Holds off the device's callback while the main thread touches its state.
// SDL ignores the id 0 of no device.
class DeviceLock {
public:
    explicit DeviceLock(SDL_AudioDeviceID id)
        : id_(id)
    {
        SDL_LockAudioDevice(id_);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock() { SDL_UnlockAudioDevice(id_); }

private:
    SDL_AudioDeviceID id_;
};

constexpr int MinDeviceRate = 8000;
constexpr int MaxDeviceRate = 192000;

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
    SdlSoundDevice(const std::string& file, const wave::Pcm& pcm)
        : file_(file)
        , audio_(AudioSubsystem::Acquire())
    {
        SDL_AudioSpec wanted {};
        wanted.format = AUDIO_S16SYS;
        wanted.channels = Uint8(std::clamp(pcm.channels, 1, 2));
        // The wave's own rate, within what sound cards take: SDL's audio
        // thread sleeps a buffer's time at once, which at a rate of a few
        // hertz would hold up the close for minutes.
        wanted.freq = std::clamp(pcm.rate, MinDeviceRate, MaxDeviceRate);
        // The device starts paused: the callback sees none of this until
        // Play. Its own rate is taken, and the whole sound resampled to it
        // at once: SDL 2.26's SDL_AudioStream drops frames when resampling.
        device_.emplace(Desired(wanted), format_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        samples_ = wave::Convert(file, pcm, format_.freq, format_.channels).samples;
        totalFrames_ = int64_t(samples_.size()) / format_.channels;
    }

    void Play() override
    {
        if (Lost() && !Reopen())
            return;
        {
            DeviceLock lock(Id());
            playing_ = playedFrames_ < totalFrames_;
        }
        SDL_PauseAudioDevice(Id(), 0);
    }

    void Stop() override
    {
        {
            DeviceLock lock(Id());
            playing_ = false;
        }
        SDL_PauseAudioDevice(Id(), 1);
    }

    void SeekToStart() override
    {
        DeviceLock lock(Id());
        playedFrames_ = 0;
    }

    int32_t Position() override
    {
        DeviceLock lock(Id());
        return ToMilliseconds(playedFrames_);
    }

    int32_t Length() override { return ToMilliseconds(totalFrames_); }

    bool Playing() override
    {
        if (Lost())
            return false;
        DeviceLock lock(Id());
        return playing_ && playedFrames_ < totalFrames_;
    }

private:
    SDL_AudioDeviceID Id() const { return device_ ? device_->Id() : 0; }

    SDL_AudioSpec Desired(const SDL_AudioSpec& wanted)
    {
        SDL_AudioSpec desired = wanted;
        desired.samples = BufferFrames(desired.freq);
        desired.callback = &SdlSoundDevice::Callback;
        desired.userdata = this;
        return desired;
    }

    // SDL stops a device whose sound server or card has gone and never
    // starts it again (its callback may still run, into nothing). The sound
    // then stands where it was.
    bool Lost()
    {
        if (device_ && SDL_GetAudioDeviceStatus(device_->Id()) != SDL_AUDIO_STOPPED)
            return false;
        DeviceLock lock(Id());
        playing_ = false;
        return true;
    }

    // A lost device is closed and a new one opened, when the lost-device
    // policy lets it. False while there is none.
    bool Reopen()
    {
        audio_->loss.Lost();
        if (!retry_.MayTry(Clock::now()))
            return false;
        device_.reset();
        try {
            // Exactly the samples' format: SDL converts, should the new
            // device want another.
            SDL_AudioSpec obtained {};
            device_.emplace(Desired(format_), obtained, 0);
        } catch (const std::runtime_error&) {
            audio_->loss.TryFailed();
            audio_->loss.ReportIfDue(file_);
            return false;
        }
        audio_->loss.Found();
        return true;
    }

    // Same formula for both, so that at the end Position() == Length().
    int32_t ToMilliseconds(int64_t frames) const { return int32_t(frames * 1000 / format_.freq); }

    static void SDLCALL Callback(void* self, Uint8* stream, int length)
    {
        static_cast<SdlSoundDevice*>(self)->Fill(stream, length);
    }

    // On the audio thread, with the device locked.
    void Fill(Uint8* stream, int length)
    {
        int64_t frameBytes = int64_t(sizeof(int16_t)) * format_.channels;
        int64_t frames = playing_ ? std::min(length / frameBytes, totalFrames_ - playedFrames_) : 0;
        size_t bytes = size_t(frames * frameBytes);
        if (bytes > 0)
            std::memcpy(stream, samples_.data() + playedFrames_ * format_.channels, bytes);
        std::memset(stream + bytes, format_.silence, size_t(length) - bytes);
        playedFrames_ += frames;
        if (playedFrames_ == totalFrames_)
            playing_ = false;
    }

    // Declared in the order they are needed; the device closes first.
    std::string file_;
    std::shared_ptr<AudioSubsystem> audio_;
    SDL_AudioSpec format_ {}; // what the first device took; the samples' format
    std::vector<int16_t> samples_;
    int64_t totalFrames_ = 0;
    Retry retry_;
    // Shared with the callback, under DeviceLock.
    int64_t playedFrames_ = 0;
    bool playing_ = false;
    std::optional<AudioDevice> device_;
};

} // namespace

std::unique_ptr<SoundDevice> SdlSound::Open(const std::string& file)
{
    return std::make_unique<SdlSoundDevice>(file, wave::Load(file));
}

} // namespace tarvick::platform::sdl
