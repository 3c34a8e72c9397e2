#include "platform/pulse/server_link.h"

#include "platform/pulse/pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace tarvick::platform::pulse {

namespace {

constexpr std::chrono::milliseconds Jitter { 5 };
// How long a write takes to reach the server's sink, on a busy machine.
constexpr std::chrono::milliseconds WriteLead { 20 };
// The sink's latency asked. PulseAudio gives anew what its sink holds (it
// rewinds it), as far back as the latency asked, and on a sink that has
// rendered far ahead a new stream is heard once the sink gets back to what
// is asked: a second, then. PipeWire's graph gives nothing anew that it has
// taken, a quantum or two: there the latency asked keeps it at its default
// quantum (1024 frames at 48 kHz); a second would take it to its largest.
constexpr std::chrono::milliseconds RewindingSinkLatency { 1000 };
constexpr std::chrono::milliseconds GraphLatency { 30 };

// When the server took its timing, on our clock: it says so on the wall
// clock. An answer read late (a busy machine) is timed as it was taken.
Clock::time_point ServerTime(const timeval& taken, Clock::time_point now)
{
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    auto at = std::chrono::seconds(taken.tv_sec) + std::chrono::microseconds(taken.tv_usec);
    auto age = std::chrono::duration_cast<Clock::duration>(wall - at);
    // The wall clock moved meanwhile: the answer's own arrival, then.
    if (age < Clock::duration::zero() || age > std::chrono::seconds(1))
        return now;
    return now - age;
}

void Drop(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

ServerLink::ServerLink(EventLoop& loop, Listener& listener)
    : listener_(listener)
    , loop_(loop)
    , everyTurn_(loop, loop.AddHook([this] {
        BeforeWait();
        return false;
    }))
    , wake_(loop, loop.AddTimer(std::nullopt, [this] { BeforeWait(); }))
{
}

ServerLink::~ServerLink() { Release(); }

void ServerLink::SetFormat(int rate, int channels)
{
    rate_ = rate;
    channels_ = channels;
}

ServerLink::Frame ServerLink::FramesOf(Clock::duration time) const
{
    return Frame(std::chrono::duration_cast<std::chrono::microseconds>(time).count()) * rate_ / 1000000;
}

// -- The connection -----------------------------------------------------------------

void ServerLink::Connect()
{
    if (state_ != State::None)
        return;
    state_ = State::Connecting;
    context_ = pa_context_new(loop_.Api(), "Tarvick");
    if (!context_) {
        Failed("cannot make a client");
        return;
    }
    pa_context_set_state_callback(context_, &ServerLink::OnContextState, this);
    cookie_.OfferTo(context_);
    // Never start a server of our own: a desktop without one stays so.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        Failed(pa_strerror(pa_context_errno(context_)));
    loop_.RunDeferredNow();
}

void ServerLink::ConnectAtStart(std::chrono::milliseconds wait)
{
    Clock::time_point until = Clock::now() + wait;
    Connect();
    while (true) {
        while (state_ == State::Connecting && Clock::now() < until)
            loop_.Loop().Turn(until);
        // A server whose queue of clients still to be let in is full (many
        // starting at once) refuses as an absent one does: it is asked again
        // within the wait.
        bool refused = state_ == State::Failed && context_ && pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED;
        Clock::time_point again = Clock::now() + RefusedPause;
        if (!refused || again >= until)
            break;
        Release();
        while (Clock::now() < again)
            loop_.Loop().Turn(again);
        Connect();
    }
    if (state_ == State::Failed || state_ == State::None) {
        std::string why = lastError_.empty() ? "no answer" : lastError_;
        Release();
        throw NoSoundServer("no sound output: no sound server answers (" + why + ")");
    }
}

void ServerLink::OnContextState(pa_context* context, void* self)
{
    ServerLink& link = *static_cast<ServerLink*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        Drop(pa_context_get_server_info(context, &ServerLink::OnServerInfo, self));
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        link.Failed(pa_strerror(pa_context_errno(context)));
        break;
    default:
        break;
    }
}

// pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
void ServerLink::OnServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    ServerLink& link = *static_cast<ServerLink*>(self);
    if (link.state_ != State::Connecting)
        return;
    link.graph_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    link.OpenStream();
}

void ServerLink::OpenStream()
{
    pa_sample_spec format { PA_SAMPLE_S16NE, uint32_t(rate_), uint8_t(channels_) };
    stream_ = pa_stream_new(context_, "Tarvick", &format, nullptr);
    if (!stream_) {
        Failed(pa_strerror(pa_context_errno(context_)));
        return;
    }
    pa_stream_set_state_callback(stream_, &ServerLink::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &ServerLink::OnRequest, this);
    pa_buffer_attr attr {};
    attr.maxlength = std::numeric_limits<uint32_t>::max();
    attr.tlength = uint32_t(pa_usec_to_bytes(std::chrono::microseconds(PulseSound::Ahead).count(), &format));
    // The sink's latency is what the two lengths leave, tlength less twice
    // minreq: the server asks for more every half second or second.
    auto latency = std::chrono::microseconds(graph_ ? GraphLatency : RewindingSinkLatency);
    uint32_t sink = uint32_t(pa_usec_to_bytes(uint64_t(latency.count()), &format));
    attr.minreq = (attr.tlength - sink) / 2;
    attr.minreq -= attr.minreq % uint32_t(pa_frame_size(&format));
    // No prebuffering: what is written plays at once, and the stream runs
    // on through silence when nothing is written.
    attr.prebuf = 0;
    attr.fragsize = std::numeric_limits<uint32_t>::max();
    corked_ = true;
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
        Failed(pa_strerror(pa_context_errno(context_)));
}

void ServerLink::OnStreamState(pa_stream* stream, void* self)
{
    ServerLink& link = *static_cast<ServerLink*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        link.state_ = State::Ready;
        link.readyNews_ = true;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        link.Failed(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        break;
    default:
        break;
    }
}

// From libpulse's callbacks: the connection is done for. It is let go
// outside them.
void ServerLink::Failed(const char* why)
{
    if (state_ == State::Failed)
        return;
    lastError_ = why ? why : "unknown error";
    heardAtLoss_ = Heard(Clock::now());
    state_ = State::Failed;
}

void ServerLink::LetGoIfFailed()
{
    if (state_ != State::Failed)
        return;
    Frame heard = heardAtLoss_;
    Release();
    listener_.StreamLost(heard);
}

void ServerLink::Release()
{
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    state_ = State::None;
    corked_ = true;
    requested_ = false;
    readyNews_ = false;
    timing_.reset();
    timingAsked_ = false;
    timingAgain_ = false;
    timingRetry_.reset();
    heardFloor_ = 0;
    held_.fill(0);
}

// -- The stream ---------------------------------------------------------------------

void ServerLink::Write(Frame at, std::span<const int16_t> samples, bool replacing)
{
    if (!Ready())
        return;
    // Dropped: the sink's share too, on a server that gives anew what it
    // holds (PulseAudio rewinds its sink to the write behind the read
    // index), and what waits in the graph's buffers on PipeWire.
    if (replacing)
        Drop(pa_stream_flush(stream_, nullptr, nullptr));
    if (samples.empty())
        return;
    int64_t frameBytes = int64_t(sizeof(int16_t)) * channels_;
    if (pa_stream_write(stream_, samples.data(), samples.size() * sizeof(int16_t), nullptr, at * frameBytes,
            PA_SEEK_ABSOLUTE)
        < 0) {
        Failed(pa_strerror(pa_context_errno(context_)));
        return;
    }
    AskTiming();
    loop_.RunDeferredNow();
}

void ServerLink::Cork(bool cork)
{
    if (corked_ == cork || !Ready())
        return;
    // Corked, the stream stands where it is heard now, until the server
    // says where; uncorked, it stands there until the server says it runs.
    Clock::time_point now = Clock::now();
    timing_ = Timing { Heard(now), 0, false, now };
    corked_ = cork;
    Drop(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr));
    AskTiming();
    loop_.RunDeferredNow();
}

void ServerLink::OnRequest(pa_stream*, size_t, void* self)
{
    static_cast<ServerLink*>(self)->requested_ = true;
}

bool ServerLink::TakeRequest()
{
    return std::exchange(requested_, false);
}

// -- What is heard -------------------------------------------------------------------

// One question at a time: a question asked while one is out is asked once
// it is answered.
void ServerLink::AskTiming()
{
    if (!Ready())
        return;
    if (timingAsked_) {
        timingAgain_ = true;
        return;
    }
    pa_operation* asked = pa_stream_update_timing_info(stream_, &ServerLink::OnTiming, this);
    if (!asked)
        return;
    Drop(asked);
    timingAsked_ = true;
    timingAgain_ = false;
    corkedWhenAsked_ = corked_;
}

void ServerLink::OnTiming(pa_stream* stream, int success, void* self)
{
    ServerLink& link = *static_cast<ServerLink*>(self);
    link.timingAsked_ = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    Clock::time_point now = Clock::now();
    if (info && !info->read_index_corrupt) {
        int64_t frameBytes = int64_t(sizeof(int16_t)) * link.channels_;
        Timing timing;
        timing.read = info->read_index / frameBytes;
        timing.running = info->playing && !link.corkedWhenAsked_;
        // What the server took of the stream and its sink still holds.
        if (timing.running)
            timing.ahead = link.FramesOf(std::chrono::microseconds(info->sink_usec));
        timing.at = ServerTime(info->timestamp, now);
        link.timing_ = timing;
        link.held_[link.heldNext_++ % link.held_.size()] = std::max<Frame>(timing.ahead, 0);
    }
    // Uncorked, yet not running by the server's word: asked again soon.
    if (!link.corked_ && (!link.timing_ || !link.timing_->running)) {
        link.timingRetry_ = now + link.retryAfter_;
        link.retryAfter_ = std::min(link.retryAfter_ * 2, std::chrono::milliseconds { 1000 });
    } else {
        link.timingRetry_.reset();
        link.retryAfter_ = std::chrono::milliseconds { 10 };
    }
    if (link.timingAgain_)
        link.AskTiming();
}

// A server's answers jitter by a few milliseconds: what was said heard
// stays heard unless the server says plainly otherwise (a server that
// stopped playing for a while, say: it goes on from where it stopped).
ServerLink::Frame ServerLink::Heard(Clock::time_point now)
{
    if (!timing_)
        return heardFloor_;
    Frame heard = timing_->read - timing_->ahead;
    if (timing_->running && !corked_)
        heard += FramesOf(now - timing_->at);
    if (heard < heardFloor_ && heardFloor_ - heard < FramesOf(Jitter))
        return heardFloor_;
    heardFloor_ = heard;
    return heard;
}

ServerLink::Frame ServerLink::Changeable(Clock::time_point now)
{
    // A sink renders ahead by fits: at one moment it holds nothing, at the
    // next a second. What it has held of late tells whether it does.
    Frame held = *std::max_element(held_.begin(), held_.end());
    return Heard(now) + std::min(FramesOf(WriteLead), held);
}

void ServerLink::Refresh()
{
    AskTiming();
    loop_.RunDeferredNow();
}

Clock::time_point ServerLink::WhenHeard(Frame frame, Clock::time_point now)
{
    Frame left = frame - Heard(now);
    return now + std::chrono::microseconds(std::max<Frame>(left, 0) * 1000000 / std::max(rate_, 1));
}

// -- The loop ------------------------------------------------------------------------

void ServerLink::BeforeWait()
{
    if (timingRetry_ && Clock::now() >= *timingRetry_) {
        timingRetry_.reset();
        AskTiming();
        loop_.RunDeferredNow();
    }
    LetGoIfFailed();
    if (std::exchange(readyNews_, false))
        listener_.StreamReady();
    listener_.Turned();
    std::optional<Clock::time_point> due = ownWork_;
    if (timingRetry_ && (!due || *timingRetry_ < *due))
        due = timingRetry_;
    loop_.Loop().SetTimer(wake_.Get(), due);
}

} // namespace tarvick::platform::pulse
