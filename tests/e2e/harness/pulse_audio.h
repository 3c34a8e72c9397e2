// A private PulseAudio server for one test: one null sink, reachable only
// through a socket in the test's own folder, whose monitor the test records
// to hear what a program played.
#pragma once

#include "harness/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

struct Recording {
    int rate = 22050;
    std::vector<int16_t> samples; // mono
    // When sample 0 was heard. Good to about one block of the sink (10 ms)
    // plus scheduling: the sink renders a block ahead of its clock.
    Clock::time_point origin {};

    milliseconds Duration() const { return milliseconds { samples.size() * 1000 / size_t(rate) }; }
    // Time of `moment` on the recording's own time line.
    milliseconds At(Clock::time_point moment) const;
};

// Records the sink's monitor: mono s16 at 22050 Hz into a raw file.
class Recorder {
public:
    Recorder(const Command& parec, const std::filesystem::path& file, int rate, milliseconds startTimeout);
    Recorder(Recorder&&) = default;

    // Ends the recording and reads it.
    Recording Stop();
    // What is recorded so far, while it goes on (parec writes as it goes, a
    // block or so behind).
    Recording Peek() const;
    // Times the recording afresh from how the file grows over `lookFor`.
    // A server that loses a block of the monitor, or slips one in (a
    // PipeWire without realtime scheduling, on a loaded machine), shifts
    // every sample after it: At() is exact for moments after the last
    // settling, before the next such slip.
    void Resettle(milliseconds lookFor = milliseconds { 100 });

private:
    void SettleOrigin(milliseconds startTimeout);
    // The earliest start the file's size gives over `lookFor` of looks.
    Clock::time_point OriginOverLooks(milliseconds lookFor);

    std::filesystem::path file_;
    int rate_;
    std::optional<ChildProcess> parec_;
    Clock::time_point origin_ {};
};

// pactl with `args`, as a client of the server that `env` names; its output
// goes through files in `dir`. Throws unless it succeeds within `timeout`.
std::string RunPactl(const EnvChanges& env, const std::filesystem::path& dir, const std::vector<std::string>& args,
    milliseconds timeout);

// What the server's null sink runs at. A client that asks for a latency
// sets the whole sink's: a recorder or a listener that asks for 10 ms takes
// every stream down to it. Without one the sink keeps what its own clients
// ask for, as on a desktop where Tarvick alone plays, and while none plays
// renders up to 2 s ahead.
enum class SinkLatency { ServersOwn, TenMs };

class PulseAudio {
public:
    static constexpr const char* SinkName = "tarvick_sink";
    static constexpr int RecordRate = 22050;

    // Runs in `dir` (socket, runtime files, logs), which must exist.
    explicit PulseAudio(const std::filesystem::path& dir, milliseconds startTimeout = milliseconds { 10000 },
        SinkLatency latency = SinkLatency::TenMs);
    ~PulseAudio() = default;
    PulseAudio(const PulseAudio&) = delete;
    PulseAudio& operator=(const PulseAudio&) = delete;

    // What a client needs to play to this server and to no other.
    EnvChanges ClientEnv() const;
    Recorder Record(const std::filesystem::path& rawFile, milliseconds startTimeout = milliseconds { 5000 }) const;

    // `pactl args...`; throws unless it answers in time with status 0.
    std::string Pactl(const std::vector<std::string>& args, milliseconds timeout = milliseconds { 5000 }) const;

    // The server goes away, as a crashed one does (recordings end with it);
    // Restart brings a new one up on the same socket, with the same sink.
    void Kill(int signal = SIGKILL);
    // `signal` to the server, not waited on (SIGSTOP: a server that does not
    // answer, until SIGCONT).
    void Signal(int signal);
    void Restart(milliseconds startTimeout = milliseconds { 10000 });
    bool Running();

private:
    void Start(milliseconds startTimeout);
    void WaitUntilAnswering(milliseconds timeout);
    void KeepSinkAwake(milliseconds timeout);
    Command RecordCommand(const std::string& output) const;

    std::filesystem::path dir_;
    std::filesystem::path socket_;
    std::optional<ChildProcess> server_;
    std::optional<ChildProcess> listener_;
    SinkLatency latency_;
    int starts_ = 0;
};

} // namespace tarvick::e2e
