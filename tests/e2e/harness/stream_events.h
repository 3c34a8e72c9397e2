// The sound server's own account of its playback streams: when each came
// and went, as `pactl subscribe` hears of it, timed as it hears. A client
// that only listens to the server's events: it asks nothing of the sink.
#pragma once

#include "harness/pulse_audio.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tarvick::e2e {

struct StreamEvent {
    Clock::time_point at;
    bool added = false; // or removed
    int stream = 0;     // the server's index of the sink input
};

class StreamEvents {
public:
    // Listening once this returns; its account goes to `file`.
    StreamEvents(const PulseAudio& server, const std::filesystem::path& file,
        milliseconds startTimeout = milliseconds { 5000 });

    // What it has heard so far, in order.
    std::vector<StreamEvent> Events() const;

private:
    std::filesystem::path file_;
    std::optional<ChildProcess> listener_;
    // The listener times events by the wall clock.
    Clock::duration wallToSteady_ {};
};

// For each stream that played for at least `played` and ended, the time
// from its end to the next stream's start: a sound's restart as the server
// sees it. Streams a player opens and closes at once (to try a format) are
// not plays.
std::vector<milliseconds> Handovers(const std::vector<StreamEvent>& events,
    milliseconds played = milliseconds { 200 });

} // namespace tarvick::e2e
