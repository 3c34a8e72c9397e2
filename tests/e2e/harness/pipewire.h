// A private PipeWire for one test, as current desktops run it: the pipewire
// daemon, WirePlumber, and pipewire-pulse serving PulseAudio's clients, with
// a null sink that the test records to hear what a program played. All of it
// headless, on a session bus of its own, reachable only through sockets in
// the test's own folder.
#pragma once

#include "harness/artifacts.h"
#include "harness/pulse_audio.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

class PipeWire {
public:
    static constexpr const char* SinkName = "tarvick_sink";
    static constexpr int RecordRate = PulseAudio::RecordRate;

    // Runs in `dir` (sockets, runtime files, logs), which must exist.
    explicit PipeWire(const std::filesystem::path& dir, milliseconds startTimeout = milliseconds { 15000 });
    ~PipeWire() = default;
    PipeWire(const PipeWire&) = delete;
    PipeWire& operator=(const PipeWire&) = delete;

    // What a PulseAudio client needs to play to this server and to no other.
    EnvChanges ClientEnv() const;
    // Records the sink's monitor, its samples also into `rawFile`.
    Recorder Record(const std::filesystem::path& rawFile, RecorderLatency latency = RecorderLatency::Server,
        milliseconds startTimeout = milliseconds { 5000 }) const;
    // `pactl args...` through pipewire-pulse; throws unless it answers in
    // time with status 0.
    std::string Pactl(const std::vector<std::string>& args, milliseconds timeout = milliseconds { 5000 }) const;

    // The servers go away, as crashed ones do; Restart brings them up again
    // on the same sockets, with the same sink.
    void Kill(int signal = SIGKILL);
    // `signal` to the graph and its pulse service, not waited on (SIGSTOP:
    // a server that does not answer, until SIGCONT).
    void Signal(int signal);
    void Restart(milliseconds startTimeout = milliseconds { 15000 });
    bool Running();

private:
    void Start(milliseconds startTimeout);
    EnvChanges ServerEnv() const;
    ChildProcess Launch(const std::string& program);
    void WaitFor(const std::function<bool()>& ready, const std::string& what, Clock::time_point deadline);

    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    // Before the servers, so that a log is kept once its server has ended.
    std::list<KeepOnFailure> logs_;
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> pipewire_;
    std::optional<ChildProcess> wireplumber_;
    std::optional<ChildProcess> pulse_;
    int starts_ = 0;
};

} // namespace tarvick::e2e
