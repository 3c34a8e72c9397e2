// A private PulseAudio server for one test: one null sink, reachable only
// through a socket in the test's own folder, whose monitor the test records
// to hear what a program played. Nothing but the programs on it sets its
// latency.
#pragma once

#include "harness/artifacts.h"
#include "harness/child_process.h"
#include "harness/recorder.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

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
        SinkLatency latency = SinkLatency::ServersOwn);
    ~PulseAudio() = default;
    PulseAudio(const PulseAudio&) = delete;
    PulseAudio& operator=(const PulseAudio&) = delete;

    // What a client needs to play to this server and to no other.
    EnvChanges ClientEnv() const;
    // Records the sink's monitor, its samples also into `rawFile`.
    Recorder Record(const std::filesystem::path& rawFile, RecorderLatency latency = RecorderLatency::Server,
        milliseconds startTimeout = milliseconds { 5000 }) const;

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

    std::filesystem::path dir_;
    std::filesystem::path socket_;
    // Before the server, so that a log is kept once its server has ended.
    std::list<KeepOnFailure> logs_;
    mutable std::optional<ChildProcess> server_; // Poll, from a const Pactl
    std::optional<ChildProcess> listener_;
    SinkLatency latency_;
    int starts_ = 0;
};

} // namespace tarvick::e2e
