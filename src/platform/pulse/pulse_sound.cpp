#include "platform/pulse/pulse.h"

#include "platform/lost_device.h"
#include "platform/pulse/server_link.h"
#include "platform/pulse/timeline.h"
#include "platform/wave/convert.h"

#include <algorithm>
#include <utility>

namespace tarvick::platform::pulse {

namespace {

constexpr int MinRate = 8000;
constexpr int MaxRate = 192000;
// A stream with nothing to play is corked this long after, unless a sound
// comes first: an uncork just after a cork loses the new sound's start.
constexpr std::chrono::milliseconds CorkDelay { 150 };

} // namespace

// The players' sounds on the server's stream: what the devices ask is put on
// the time line, and what the time line then holds is given to the server.
struct PulseSound::Engine final : ServerLink::Listener {
    using Frame = Timeline::Frame;

    explicit Engine(EventLoop& loop)
        : link(loop, *this)
    {
    }

    // The first sound's rate and channels are the stream's.
    void SetFormat(const wave::Pcm& pcm)
    {
        if (timeline)
            return;
        int rate = std::clamp(pcm.rate, MinRate, MaxRate);
        int channels = std::clamp(pcm.channels, 1, 2);
        timeline.emplace(rate, channels);
        link.SetFormat(rate, channels);
    }

    void ConnectAtStart()
    {
        if (std::exchange(connected, true))
            return;
        link.ConnectAtStart(ConnectWait);
    }

    Frame Heard(Clock::time_point now) { return link.Heard(now); }

    // -- What the devices ask ------------------------------------------------------

    void Play(Timeline::Voice voice, const std::string& file)
    {
        Clock::time_point now = Clock::now();
        if (!link.Ready() && !Reachable(file, now))
            return;
        // Its end comes soon: heard by the server's fresh word, not by
        // the clock since the last.
        if (timeline->Play(voice, link.Changeable(now)))
            link.Refresh();
        Sync(now);
    }

    void Stop(Timeline::Voice voice)
    {
        Clock::time_point now = Clock::now();
        timeline->Stop(voice, link.Changeable(now));
        Sync(now);
    }

    void SeekToStart(Timeline::Voice voice)
    {
        Clock::time_point now = Clock::now();
        timeline->SeekToStart(voice, link.Changeable(now));
        Sync(now);
    }

    void Remove(Timeline::Voice voice)
    {
        Clock::time_point now = Clock::now();
        timeline->Remove(voice, link.Changeable(now));
        Sync(now);
    }

    int32_t Milliseconds(Frame frames) const { return int32_t(frames * 1000 / timeline->Rate()); }

    // A server lost is reached for afresh as the lost-device policy lets it;
    // false while there is none. Before the first stream, the sound waits
    // for it.
    bool Reachable(const std::string& file, Clock::time_point now)
    {
        if (!loss.IsLost())
            return true;
        loss.ReportIfDue(file);
        if (link.GetState() == ServerLink::State::None && retry.MayTry(now)) {
            link.Connect();
            link.LetGoIfFailed();
        }
        return false;
    }

    // -- The server --------------------------------------------------------------------

    void StreamReady() override
    {
        loss.Found();
        Sync(Clock::now());
    }

    void StreamLost(Frame heard) override
    {
        timeline->Restart(heard);
        corkAt.reset();
        ownWork.reset();
        if (loss.IsLost())
            loss.TryFailed();
        else
            loss.Lost();
    }

    // Most turns have nothing to do: they return at once.
    void Turned() override
    {
        bool asked = link.TakeRequest();
        if (!asked && !corkAt && !ownWork)
            return;
        Clock::time_point now = Clock::now();
        if (corkAt && now >= *corkAt) {
            corkAt.reset();
            if (timeline->Silent(Heard(now)))
                link.Cork(true);
        }
        if (asked || (ownWork && now >= *ownWork))
            Sync(now);
    }

    // The server is given what changed on the time line and what follows;
    // a stream with nothing to play is corked a little later. A stream is
    // uncorked before it is written to: written first, the server would drop
    // the start of the sound at the uncork.
    void Sync(Clock::time_point now)
    {
        if (!link.Ready())
            return;
        Frame heard = link.Changeable(now);
        timeline->Expire(heard);
        bool silent = timeline->Silent(heard);
        if (!silent) {
            corkAt.reset();
            link.Cork(false);
        }
        Frame ahead = timeline->FramesOf(PulseSound::Ahead);
        while (std::optional<Timeline::Block> block = timeline->Next(heard, ahead)) {
            link.Write(block->at, block->samples, block->replaces);
            if (!link.Ready())
                return;
            timeline->Given(*block);
        }
        if (silent && !link.Corked() && !corkAt)
            corkAt = now + CorkDelay;
        std::optional<Frame> expiry = timeline->NextExpiry();
        ownWork = expiry ? std::optional(link.WhenHeard(*expiry, now)) : std::nullopt;
        link.WakeAt(ownWork);
    }

    ServerLink link;
    std::optional<Timeline> timeline;
    LostDevice loss;
    Retry retry;
    bool connected = false;
    std::optional<Clock::time_point> corkAt;
    std::optional<Clock::time_point> ownWork;
};

namespace {

class PulseDevice final : public SoundDevice {
public:
    PulseDevice(std::shared_ptr<PulseSound::Engine> engine, std::string file, Timeline::Voice voice)
        : engine_(std::move(engine))
        , file_(std::move(file))
        , voice_(voice)
    {
    }

    ~PulseDevice() override { engine_->Remove(voice_); }

    void Play() override { engine_->Play(voice_, file_); }
    void Stop() override { engine_->Stop(voice_); }
    void SeekToStart() override { engine_->SeekToStart(voice_); }
    // Same formula for both, so that at the end Position() == Length().
    int32_t Position() override
    {
        return engine_->Milliseconds(engine_->timeline->Position(voice_, engine_->Heard(Clock::now())));
    }
    int32_t Length() override { return engine_->Milliseconds(engine_->timeline->Length(voice_)); }
    bool Playing() override { return engine_->timeline->Sounding(voice_, engine_->Heard(Clock::now())); }

private:
    std::shared_ptr<PulseSound::Engine> engine_;
    std::string file_;
    Timeline::Voice voice_;
};

} // namespace

PulseSound::PulseSound(EventLoop& loop)
    : engine_(std::make_shared<Engine>(loop))
{
}

PulseSound::~PulseSound() = default;

std::unique_ptr<SoundDevice> PulseSound::Open(const std::string& file)
{
    wave::Pcm pcm = wave::Load(file);
    engine_->SetFormat(pcm);
    pcm = wave::Convert(file, pcm, engine_->timeline->Rate(), engine_->timeline->Channels());
    engine_->ConnectAtStart();
    Timeline::Voice voice = engine_->timeline->Add(std::move(pcm.samples));
    return std::make_unique<PulseDevice>(engine_, file, voice);
}

} // namespace tarvick::platform::pulse
