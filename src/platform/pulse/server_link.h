// The program's link to the sound server: libpulse's context and the one
// playback stream, their state, the server's own timing of what is heard,
// and its place on the program's loop (libpulse's events, and a turn of
// its own before every wait). It gives the server what it is told to, where
// it is told to, and keeps nothing of the sounds. No thread.
#pragma once

#include "platform/linux/event_loop.h"
#include "platform/pulse/loop_api.h"
#include "platform/pulse/spare_cookie.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_server_info;

namespace tarvick::platform::pulse {

using Clock = EventLoop::Clock;

class ServerLink {
public:
    using Frame = int64_t;

    enum class State {
        None, // no connection
        Connecting, // the context or the stream on its way
        Ready, // the stream takes sound
        Failed, // done for, let go at the next turn
    };

    // Told from the loop's turns, never from inside libpulse.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void StreamReady() = 0;
        // The connection went; `heard` was the stream frame heard last.
        virtual void StreamLost(Frame heard) = 0;
        // After each turn of the loop: the sounds' own work.
        virtual void Turned() = 0;
    };

    // It runs on `loop`, which must outlive it.
    ServerLink(EventLoop& loop, Listener& listener);
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // 16-bit samples at `rate` with `channels`; before the first Connect.
    void SetFormat(int rate, int channels);
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }

    // Reaches for the server named by the environment, as libpulse finds
    // it, never starting one.
    void Connect();
    // The first connection: waits up to `wait` for the stream, asking again
    // every RefusedPause while the server refuses. Throws NoSoundServer ("no
    // sound output: ...") when it still refuses at the end; one slow to
    // answer is left to the loop.
    void ConnectAtStart(std::chrono::milliseconds wait);
    static constexpr std::chrono::milliseconds RefusedPause { 20 };
    State GetState() const { return state_; }
    bool Ready() const { return state_ == State::Ready; }
    // Closing waits for nothing: the socket just closes.
    void Release();
    // A connection that failed in libpulse's callbacks is let go, and the
    // listener told, now (the loop's turns do it too).
    void LetGoIfFailed();

    // The stream frame heard at `now`, by the server's last timing and the
    // clock since.
    Frame Heard(std::chrono::steady_clock::time_point now);
    // The first stream frame a write made at `now` changes: what is heard,
    // a little later where the server gives anew what its sink holds (it
    // takes a while to hear of the write), at once where it holds little.
    Frame Changeable(std::chrono::steady_clock::time_point now);
    // Asks the server afresh what it has played.
    void Refresh();
    // When `frame` will be heard, as now known.
    std::chrono::steady_clock::time_point WhenHeard(Frame frame, std::chrono::steady_clock::time_point now);
    // Gives the server `samples` to be heard from stream frame `at` on, over
    // whatever it holds there; with `replacing`, in place of all it holds
    // (what it has not played yet is dropped first, and `at` is what is
    // heard now).
    void Write(Frame at, std::span<const int16_t> samples, bool replacing);
    void Cork(bool cork);
    bool Corked() const { return corked_; }
    // The server asked for more since the last call.
    bool TakeRequest();
    // The sounds' next work of their own, for the loop's wait.
    void WakeAt(std::optional<std::chrono::steady_clock::time_point> when) { ownWork_ = when; }

private:
    // What the server last said of the stream, and when it was heard.
    struct Timing {
        Frame read = 0; // frames the server has taken from the stream
        Frame ahead = 0; // of those, not yet heard
        bool running = false;
        std::chrono::steady_clock::time_point at {};
    };

    static void OnContextState(pa_context* context, void* self);
    static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnRequest(pa_stream* stream, size_t bytes, void* self);
    static void OnTiming(pa_stream* stream, int success, void* self);
    void OpenStream();
    void Failed(const char* why);
    void AskTiming();
    // Before each wait of the loop, and when the own work is due: what
    // libpulse's callbacks left to tell, and the listener's turn.
    void BeforeWait();
    Frame FramesOf(std::chrono::steady_clock::duration time) const;

    Listener& listener_;
    LoopApi loop_;
    SpareCookie cookie_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    State state_ = State::None;
    std::string lastError_;
    int rate_ = 0;
    int channels_ = 0;
    // PipeWire's graph, not a PulseAudio sink.
    bool graph_ = false;
    bool corked_ = true;
    bool requested_ = false;
    bool readyNews_ = false;
    Frame heardAtLoss_ = 0;

    std::optional<Timing> timing_;
    bool timingAsked_ = false;
    bool timingAgain_ = false;
    bool corkedWhenAsked_ = true;
    // While the server says the uncorked stream does not run yet, it is
    // asked again, less often each time.
    std::optional<std::chrono::steady_clock::time_point> timingRetry_;
    std::chrono::milliseconds retryAfter_ { 10 };
    Frame heardFloor_ = 0;
    // What the sink held of the stream at the last timings.
    std::array<Frame, 16> held_ {};
    size_t heldNext_ = 0;
    std::optional<std::chrono::steady_clock::time_point> ownWork_;
    EventLoop::Owned<EventLoop::Hook> everyTurn_;
    EventLoop::Owned<EventLoop::Timer> wake_;
};

} // namespace tarvick::platform::pulse
