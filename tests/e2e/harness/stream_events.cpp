/*
 * Runs `pactl subscribe` in a child process that stamps each line with the wall clock and appends
 * it to a file, then reads that file back as events on the harness's Clock. The constructor
 * returns only once the listener has proved itself by hearing a change; Events parses the file
 * afresh at each call, and Handovers works on its result alone.
 */
#include "harness/stream_events.h"

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

StreamEvents::StreamEvents(const PulseAudio& server, const std::filesystem::path& file, milliseconds startTimeout)
    : file_(file)
{
    Command listener;
    // Each event stamped as it comes (bash's clock, no process a line).
    listener.argv = { "bash", "-c",
        "pactl subscribe | while IFS= read -r line; do printf '%s %s\\n' \"$EPOCHREALTIME\" \"$line\"; done" };
    listener.env = server.ClientEnv();
    listener.stdoutFile = file;
    listener.stderrFile = file.string() + ".log";
    // Added to a wall time, this gives Clock's time. If Clock reads 500 s when the wall reads 2000
    // s, it is -1500 s, and an event stamped 2003 s falls at 503 s.
    wallToSteady_ = Clock::now().time_since_epoch()
        - std::chrono::duration_cast<Clock::duration>(std::chrono::system_clock::now().time_since_epoch());
    listener_.emplace(listener);
    // Listening once a change of its own making is heard: the sink muted a
    // moment, before anything plays.
    Clock::time_point deadline = Clock::now() + startTimeout;
    while (ReadFile(file_).find("on sink #") == std::string::npos) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("pactl subscribe heard nothing in time: " + listener_->Stderr());
        if (auto status = listener_->Poll())
            throw std::runtime_error("pactl subscribe " + status->Describe() + ": " + listener_->Stderr());
        // Repeated each round, since a change made before the listener has subscribed goes
        // unheard. Each round ends with the sink unmuted.
        server.Pactl({ "set-sink-mute", PulseAudio::SinkName, "1" });
        server.Pactl({ "set-sink-mute", PulseAudio::SinkName, "0" });
        std::this_thread::sleep_for(milliseconds { 20 });
    }
}

std::vector<StreamEvent> StreamEvents::Events() const
{
    // Other lines, such as 'change' events and those of the constructor's own muting, do not match
    // and are skipped.
    static const std::regex line(R"(^(\d+)\.(\d{6}) Event '(new|remove)' on sink-input #(\d+)$)");
    std::vector<StreamEvent> events;
    std::istringstream text(ReadFile(file_));
    for (std::string entry; std::getline(text, entry);) {
        std::smatch match;
        if (!std::regex_match(entry, match, line))
            continue;
        std::chrono::microseconds wall { std::stoll(match[1]) * 1000000 + std::stoll(match[2]) };
        StreamEvent event;
        event.at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(wall) + wallToSteady_);
        event.added = match[3] == "new";
        event.stream = std::stoi(match[4]);
        events.push_back(event);
    }
    return events;
}

std::vector<milliseconds> Handovers(const std::vector<StreamEvent>& events, milliseconds played)
{
    // Streams now open, by server index. With the default 200 ms, stream 7 open from 0 to 1000 ms
    // and stream 8 starting at 1050 ms give one handover of 50 ms; if 8 closes at 1060 ms it was
    // no play, and the next start adds nothing.
    std::map<int, Clock::time_point> started;
    std::optional<Clock::time_point> ended;
    std::vector<milliseconds> handovers;
    for (const StreamEvent& event : events) {
        if (event.added) {
            if (ended)
                handovers.push_back(std::chrono::duration_cast<milliseconds>(event.at - *ended));
            ended.reset();
            // A removal whose start was never heard finds no entry here and is ignored.
            started[event.stream] = event.at;
        } else if (auto start = started.find(event.stream); start != started.end()) {
            if (event.at - start->second >= played)
                ended = event.at;
            started.erase(start);
        }
    }
    return handovers;
}

} // namespace tarvick::e2e
