// A recorder of a sound server's sink, as a desktop's level meter or screen
// recorder is one: a client of the server's own (libpulse, in this process)
// recording the sink's monitor, asking the server for no latency of its own
// unless told to. Its recording is timed by the server: a click it plays
// through the sink as it starts, heard at a time the server's timing of that
// stream gives, marks the moment of the recording's first sample.
#pragma once

#include "harness/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvick::e2e {

class SoundKeeper;

struct Recording {
    int rate = 22050;
    std::vector<int16_t> samples; // mono
    // When sample 0 was heard.
    Clock::time_point origin {};
    // Keeps the recording as a WAV file if the test fails, when the last
    // copy of it goes.
    std::shared_ptr<SoundKeeper> keeper;

    milliseconds Duration() const { return milliseconds { samples.size() * 1000 / size_t(rate) }; }
    // Time of `moment` on the recording's own time line.
    milliseconds At(Clock::time_point moment) const;
    // Where a failing test keeps it, for its failure messages:
    // " (recording: <file>)", or "" without an artifacts folder.
    std::string Kept() const;
    // Kept too, with the recording, if the test fails (the program's stderr).
    void KeepWith(const std::string& name, const std::string& text) const;
};

// Which latency the recorder asks of the server. A recorder's request is
// the whole sink's: one asking for 10 ms makes the server run every stream
// on it at 10 ms, which no desktop where only Tarvick plays does.
enum class RecorderLatency {
    Server, // none of its own: the server's, as the streams on it set it
    Low10ms, // rows named for it
};

struct RecorderOptions {
    EnvChanges server; // what a client needs to reach the server
    std::string source; // the sink's monitor
    int rate = 22050;
    RecorderLatency latency = RecorderLatency::Server;
    std::filesystem::path dir; // for the client's cookie and the raw samples
    std::string name = "sound"; // of the kept WAV file
};

class Recorder {
public:
    // Records until Stop; returns once the start's click has been heard.
    Recorder(const RecorderOptions& options, milliseconds startTimeout);
    Recorder(Recorder&&) noexcept;
    Recorder& operator=(Recorder&&) = delete;
    ~Recorder();

    // Ends the recording and reads it.
    Recording Stop();
    // What is recorded so far, while it goes on (the server hands the
    // monitor's samples over as late as its latency, in pieces).
    Recording Peek() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A recorder of `sink`'s monitor at `rate`, its samples also into `rawFile`.
Recorder RecordMonitor(const EnvChanges& server, const std::string& sink, int rate,
    const std::filesystem::path& rawFile, RecorderLatency latency, milliseconds startTimeout);

} // namespace tarvick::e2e
