#include "platform/pulse/pulse.h"
#include "platform/pulse/loop_api.h"
#include "platform/sdl/wave_loader.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::platform::pulse {

namespace {

using Clock = EventLoop::Clock;

constexpr int MinRate = 8000;
constexpr int MaxRate = 192000;
// A stream with nothing to play is corked this long after, unless a sound
// comes first: an uncork just after a cork loses the new sound's start.
constexpr std::chrono::milliseconds CorkDelay { 150 };

// One player's sound, in the stream's format, and where it stands.
struct Voice {
    std::string file;
    std::vector<int16_t> samples; // interleaved
    int64_t frames = 0;
    // Where it stood when the stream's time line last began (or stands,
    // while the line is stopped).
    int64_t startAt = 0;
    bool playing = false;
};

} // namespace

struct PulseSound::Engine {
    explicit Engine(EventLoop& events)
        : loop(events)
    {
    }
    ~Engine() { Release(); }

    // -- What the devices ask -------------------------------------------------

    void SetFormat(const SDL_AudioSpec& wave)
    {
        if (formatSet)
            return;
        formatSet = true;
        sampleSpec.format = PA_SAMPLE_S16LE;
        sampleSpec.rate = uint32_t(std::clamp(wave.freq, MinRate, MaxRate));
        sampleSpec.channels = uint8_t(std::clamp<int>(wave.channels, 1, 2));
    }

    // The first open waits a little for the server; a refusal is the end of
    // the start-up, a server slow to answer is waited for by the loop.
    void ConnectAtStart()
    {
        if (context || lost)
            return;
        Connect();
        Clock::time_point until = Clock::now() + ConnectWait;
        while (!StreamReady() && context && !contextFailed && Clock::now() < until)
            loop.Loop().Turn(until);
        if (contextFailed || !context) {
            std::string why = lastError.empty() ? "no answer" : lastError;
            Release();
            throw NoSoundServer("no sound output: no sound server answers (" + why + ")");
        }
    }

    int64_t Heard(const Voice& voice, Clock::time_point now) const
    {
        if (!voice.playing || !origin)
            return voice.startAt;
        int64_t elapsed = std::max<int64_t>(0, (now - *origin) * int64_t(sampleSpec.rate) / std::chrono::seconds(1));
        return std::min({ voice.startAt + elapsed, voice.startAt + written, voice.frames });
    }

    bool Sounding(const Voice& voice, Clock::time_point now) const
    {
        return !lost && voice.playing && Heard(voice, now) < voice.frames;
    }

    void Play(Voice& voice)
    {
        Clock::time_point now = Clock::now();
        ReleaseIfDead();
        if (lost && !Reconnect(voice.file, now))
            return;
        if (voice.playing && Heard(voice, now) < voice.frames)
            return;
        Rebase(now);
        voice.playing = voice.startAt < voice.frames;
        Restart(now);
    }

    void Stop(Voice& voice)
    {
        if (!voice.playing)
            return;
        Clock::time_point now = Clock::now();
        Rebase(now);
        voice.playing = false;
        Restart(now);
    }

    void SeekToStart(Voice& voice)
    {
        Clock::time_point now = Clock::now();
        Rebase(now);
        voice.startAt = 0;
        Restart(now);
    }

    // -- The loop ------------------------------------------------------------------

    // At every turn, before the loop waits: what the server's callbacks
    // left to do, and the next block of a long sound once its time has come,
    // which the loop wakes for.
    bool BeforeWait()
    {
        ReleaseIfDead();
        Feed(Clock::now());
        loop.Loop().SetTimer(nextBlock.Get(), NextOwnWork());
        return false;
    }

    // -- The server ----------------------------------------------------------------

    void Connect()
    {
        contextFailed = false;
        context = pa_context_new(loop.Api(), "Tarvick");
        if (!context) {
            contextFailed = true;
            lastError = "cannot make a client";
            return;
        }
        pa_context_set_state_callback(context, &Engine::OnContextState, this);
        // Never start a server of our own: a desktop without one stays so.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            Failed(pa_strerror(pa_context_errno(context)));
        loop.RunDeferredNow();
    }

    static void OnContextState(pa_context* context, void* self)
    {
        Engine& e = *static_cast<Engine*>(self);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            e.OpenStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            e.Failed(pa_strerror(pa_context_errno(context)));
            break;
        default:
            break;
        }
    }

    void OpenStream()
    {
        stream = pa_stream_new(context, "Tarvick", &sampleSpec, nullptr);
        if (!stream) {
            Failed(pa_strerror(pa_context_errno(context)));
            return;
        }
        pa_stream_set_state_callback(stream, &Engine::OnStreamState, this);
        pa_buffer_attr attr {};
        attr.maxlength = std::numeric_limits<uint32_t>::max();
        attr.tlength = uint32_t(pa_usec_to_bytes(std::chrono::microseconds(Ahead).count(), &sampleSpec));
        // A request from the server for each quarter played, at most.
        attr.minreq = attr.tlength / 4;
        // No prebuffering: what is written plays at once, and after a flush too.
        attr.prebuf = 0;
        attr.fragsize = std::numeric_limits<uint32_t>::max();
        corked = true;
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
            Failed(pa_strerror(pa_context_errno(context)));
    }

    static void OnStreamState(pa_stream* stream, void* self)
    {
        Engine& e = *static_cast<Engine*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            e.Connected();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            e.Failed(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            break;
        default:
            break;
        }
    }

    bool StreamReady() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY && !dead; }

    void Connected()
    {
        lost = false;
        reported = false;
        reportDue = false;
        Restart(Clock::now());
    }

    // From libpulse's callbacks: the connection is done for. It is let go
    // outside them.
    void Failed(const char* why)
    {
        if (dead)
            return;
        lastError = why ? why : "unknown error";
        contextFailed = true;
        Rebase(Clock::now());
        for (Voice* voice : voices)
            voice->playing = false;
        origin.reset();
        dead = true;
        if (lost && !reported)
            reportDue = true;
        lost = true;
    }

    void ReleaseIfDead()
    {
        if (dead)
            Release();
    }

    // Closing waits for nothing: the socket just closes.
    void Release()
    {
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        dead = false;
        origin.reset();
        corkAt.reset();
        queuedUntil.reset();
    }

    // After a loss: a new connection at most once a ReopenInterval. False
    // while there is none.
    bool Reconnect(const std::string& file, Clock::time_point now)
    {
        if (reportDue) {
            reportDue = false;
            reported = true;
            throw std::runtime_error("cannot play " + file + ": the sound device is gone");
        }
        if (context)
            return false; // on its way
        if (lastTry && now - *lastTry < ReopenInterval)
            return false;
        lastTry = now;
        Connect();
        ReleaseIfDead();
        return !lost;
    }

    // -- The stream's time line ------------------------------------------------------

    // Every voice's place, as heard now, becomes where it stands; the time
    // line stops, to be begun again by Restart.
    void Rebase(Clock::time_point now)
    {
        for (Voice* voice : voices) {
            voice->startAt = Heard(*voice, now);
            if (voice->startAt >= voice->frames)
                voice->playing = false;
        }
        origin.reset();
        written = 0;
    }

    // What was given ahead is dropped, and the playing voices go on from
    // where they stand, at once; with none, the stream is corked. A stream
    // is uncorked before it is written to: written first, the server would
    // drop the start of the sound at the uncork.
    void Restart(Clock::time_point now)
    {
        if (!StreamReady())
            return;
        bool any = std::any_of(voices.begin(), voices.end(), [](const Voice* v) { return v->playing; });
        corkAt.reset();
        if (any)
            Cork(false);
        // Dropping makes the server rewind its sink: only when something is
        // left to drop (not when the buzz comes round again at its end).
        if (queuedUntil && now < *queuedUntil)
            Drop(pa_stream_flush(stream, nullptr, nullptr));
        queuedUntil.reset();
        if (any) {
            origin = now;
            Write(now, PA_SEEK_RELATIVE_ON_READ);
        } else if (!corked) {
            // Silent at once; corked a little later, so that a sound played
            // right after (the squish after the buzz) finds it running.
            corkAt = now + CorkDelay;
        }
        loop.RunDeferredNow();
    }

    void Cork(bool cork)
    {
        if (corked == cork || !StreamReady())
            return;
        corked = cork;
        Drop(pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr));
    }

    static void Drop(pa_operation* operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    int64_t AheadFrames() const { return int64_t(sampleSpec.rate) * Ahead.count() / 1000; }

    // Where the last of the playing voices ends on the time line.
    int64_t End() const
    {
        int64_t end = 0;
        for (const Voice* voice : voices)
            if (voice->playing)
                end = std::max(end, voice->frames - voice->startAt);
        return end;
    }

    int64_t Elapsed(Clock::time_point now) const
    {
        return origin ? (now - *origin) * int64_t(sampleSpec.rate) / std::chrono::seconds(1) : 0;
    }

    // Up to Ahead of the time line, mixed.
    void Write(Clock::time_point now, pa_seek_mode_t seek)
    {
        int64_t to = std::min(End(), Elapsed(now) + AheadFrames());
        if (to <= written)
            return;
        size_t channels = sampleSpec.channels;
        size_t count = size_t(to - written) * channels;
        const int16_t* block = Mix(count, channels);
        if (pa_stream_write(stream, block, count * sizeof(int16_t), nullptr, 0, seek) < 0) {
            Failed(pa_strerror(pa_context_errno(context)));
            return;
        }
        written = to;
        queuedUntil = *origin + std::chrono::microseconds(to * 1000000 / int64_t(sampleSpec.rate));
    }

    // The next `count` samples of the time line. One voice alone (the
    // buzz, nearly always) is its own samples, unmixed and uncopied.
    const int16_t* Mix(size_t count, size_t channels)
    {
        const Voice* only = nullptr;
        int many = 0;
        for (const Voice* voice : voices)
            if (voice->playing && voice->startAt + written < voice->frames) {
                only = voice;
                ++many;
            }
        if (many == 1 && size_t(only->frames - only->startAt - written) * channels >= count)
            return only->samples.data() + size_t(only->startAt + written) * channels;
        sum.assign(count, 0);
        for (const Voice* voice : voices) {
            int64_t from = voice->startAt + written;
            if (!voice->playing || from >= voice->frames)
                continue;
            const int16_t* samples = voice->samples.data() + size_t(from) * channels;
            size_t n = std::min(count, size_t(voice->frames - from) * channels);
            for (size_t i = 0; i < n; ++i)
                sum[i] += samples[i];
        }
        mixed.resize(count);
        for (size_t i = 0; i < count; ++i)
            mixed[i] = int16_t(std::clamp(sum[i], -32768, 32767));
        return mixed.data();
    }

    // The next block once a quarter of what was given has been heard. The
    // rest (the cork) waits for the loop's next turn, which the tick brings
    // anyway: no wake-up of its own.
    std::optional<Clock::time_point> NextOwnWork() const
    {
        if (!origin || !StreamReady() || written >= End())
            return std::nullopt;
        int64_t at = written - AheadFrames() * 3 / 4;
        return *origin + std::chrono::microseconds(at * 1000000 / int64_t(sampleSpec.rate));
    }

    void Feed(Clock::time_point now)
    {
        bool sent = false;
        if (corkAt && now >= *corkAt) {
            corkAt.reset();
            Cork(true);
            sent = true;
        }
        if (origin && StreamReady()) {
            if (written < End()) {
                if (Elapsed(now) + AheadFrames() * 3 / 4 >= written) {
                    Write(now, PA_SEEK_RELATIVE);
                    sent = true;
                }
            } else if (Elapsed(now) >= written) {
                // All of it heard: nothing runs until the next Play.
                Rebase(now);
                corkAt = now + CorkDelay;
            }
        }
        if (sent)
            loop.RunDeferredNow();
    }

    LoopApi loop;
    EventLoop::Owned<EventLoop::Hook> everyTurn { loop.Loop(), loop.Loop().AddHook([this] { return BeforeWait(); }) };
    EventLoop::Owned<EventLoop::Timer> nextBlock { loop.Loop(),
        loop.Loop().AddTimer(std::nullopt, [this] { BeforeWait(); }) };
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec sampleSpec {};
    bool formatSet = false;
    std::vector<Voice*> voices;
    // Kept for the next mix.
    std::vector<int32_t> sum;
    std::vector<int16_t> mixed;

    // The time line: `origin` is when its frame 0 was given to the server,
    // to be played at once; `written` frames of it are given so far. No
    // origin: nothing runs, and every voice stands at its startAt.
    std::optional<Clock::time_point> origin;
    int64_t written = 0;
    bool corked = true;
    std::optional<Clock::time_point> corkAt;
    // When what was given to the server has all been played.
    std::optional<Clock::time_point> queuedUntil;

    bool contextFailed = false;
    bool dead = false; // failed, not yet let go
    bool lost = false; // had a server, or wanted one, and has none
    bool reportDue = false;
    bool reported = false;
    std::optional<Clock::time_point> lastTry;
    std::string lastError;
};

namespace {

class PulseDevice final : public SoundDevice {
public:
    PulseDevice(std::shared_ptr<PulseSound::Engine> engine, Voice voice)
        : engine_(std::move(engine))
        , voice_(std::move(voice))
    {
        engine_->voices.push_back(&voice_);
    }

    ~PulseDevice() override
    {
        engine_->Stop(voice_);
        std::erase(engine_->voices, &voice_);
    }

    void Play() override { engine_->Play(voice_); }
    void Stop() override { engine_->Stop(voice_); }
    void SeekToStart() override { engine_->SeekToStart(voice_); }
    int32_t Position() override { return ToMilliseconds(engine_->Heard(voice_, Clock::now())); }
    int32_t Length() override { return ToMilliseconds(voice_.frames); }
    bool Playing() override { return engine_->Sounding(voice_, Clock::now()); }

private:
    // Same formula for both, so that at the end Position() == Length().
    int32_t ToMilliseconds(int64_t frames) const { return int32_t(frames * 1000 / engine_->sampleSpec.rate); }

    std::shared_ptr<PulseSound::Engine> engine_;
    Voice voice_;
};

} // namespace

PulseSound::PulseSound(EventLoop& loop)
    : engine_(std::make_shared<Engine>(loop))
{
}

PulseSound::~PulseSound() = default;

std::unique_ptr<SoundDevice> PulseSound::Open(const std::string& file)
{
    sdl::Bytes bytes = sdl::ReadWholeFile(file);
    sdl::DecodedWave wave = sdl::DecodeWave(file, bytes);
    bytes = {};
    engine_->SetFormat(wave.format);
    SDL_AudioSpec target {};
    target.freq = int(engine_->sampleSpec.rate);
    target.format = AUDIO_S16LSB;
    target.channels = engine_->sampleSpec.channels;
    sdl::Bytes pcm = sdl::ConvertForDevice(file, wave, target);
    engine_->ConnectAtStart();

    Voice voice;
    voice.file = file;
    voice.samples.resize(pcm.size() / sizeof(int16_t));
    std::memcpy(voice.samples.data(), pcm.data(), voice.samples.size() * sizeof(int16_t));
    voice.frames = int64_t(voice.samples.size()) / engine_->sampleSpec.channels;
    return std::make_unique<PulseDevice>(engine_, std::move(voice));
}

} // namespace tarvick::platform::pulse
