// The buzz's restarts as a desktop hears them: the program flies, never
// resting, for a while on a sound server of its own, recorded by a client
// that asks the server for no latency; meanwhile another client holds the
// sink at a latency of its own, or none does. Per server and per latency,
// the longest pause in the buzz and the share of the flight that sounds.
//
// Usage: tarvick_restart_pauses [SECONDS] [ROUNDS]   (30 s, 1 round)
// TARVICK_BENCH_PROGRAM: another build's tarvick_scripted in place of this
// one's.
#include "harness/audio_analysis.h"
#include "harness/pipewire.h"
#include "harness/steady_flight.h"
#include "tarvick_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

namespace tarvick::e2e {
namespace {

enum class Server { PulseAudio, PipeWire };

struct Row {
    Server server;
    // What another client asks of the sink all along; 0: no other client.
    int clientLatencyMs;
};

struct Heard {
    milliseconds longestPause { 0 };
    double sounding = 0;
};

// A recording client of the sink's monitor that asks for `latency`, its
// samples thrown away: it sets the sink's latency as any client does.
Command Listener(const EnvChanges& env, const std::string& sink, int latencyMs, const std::filesystem::path& log)
{
    Command command;
    command.argv = { "parec", "-d", sink + ".monitor", "--format=s16le", "--rate=22050", "--channels=1", "--raw",
        "--latency-msec=" + std::to_string(latencyMs), "/dev/null" };
    command.env = env;
    command.stderrFile = log;
    return command;
}

Heard Fly(const Row& row, milliseconds length)
{
    DesktopOptions options = ScreenOf(1024, 768);
    options.sound = row.server == Server::PulseAudio;
    TarvickRun run(options);
    std::optional<PipeWire> pipewire;
    if (row.server == Server::PipeWire)
        pipewire.emplace(run.Screen().Temp().Sub("pipewire"));
    EnvChanges env = pipewire ? pipewire->ClientEnv() : run.Screen().Pulse().ClientEnv();
    std::optional<ChildProcess> other;
    if (row.clientLatencyMs > 0) {
        other.emplace(Listener(env, PulseAudio::SinkName, row.clientLatencyMs, run.Screen().Temp().Path() / "other.log"));
        std::this_thread::sleep_for(500ms);
    }
    std::filesystem::path raw = run.Screen().Temp().Path() / "sound.raw";
    Recorder recorder = pipewire ? pipewire->Record(raw) : run.Screen().Pulse().Record(raw);
    EnvChanges programEnv = pipewire ? pipewire->ClientEnv() : EnvChanges {};
    // Another build of the test program, to hold against this one.
    const char* program = std::getenv("TARVICK_BENCH_PROGRAM");
    if (program && *program) {
        programEnv["TARVICK_MOOD_SCRIPT"] = "never";
        programEnv.merge(SteadyFlightEnv());
    }
    ChildProcess& tarvick = program && *program ? run.StartCommand({ std::string(program) }, programEnv)
                                            : run.StartWithMoods("never", programEnv);
    Clock::time_point started = tarvick.StartedAt();
    std::this_thread::sleep_until(started + length);
    Clock::time_point signalled = Clock::now();
    tarvick.Signal(SIGTERM);
    tarvick.WaitFor(2s);
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    Heard heard;
    if (!hearing.AnySound())
        return heard;
    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.At(signalled);
    heard.longestPause = hearing.LongestGap(from, to);
    heard.sounding = double(hearing.SoundBetween(from, to).count()) / double(std::max<int64_t>(1, (to - from).count()));
    return heard;
}

} // namespace
} // namespace tarvick::e2e

int main(int argc, char** argv)
{
    using namespace tarvick::e2e;
    milliseconds length { 1000 * (argc > 1 ? std::atoi(argv[1]) : 30) };
    int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const Row rows[] = {
        { Server::PulseAudio, 0 },
        { Server::PulseAudio, 10 },
        { Server::PulseAudio, 200 },
        { Server::PipeWire, 0 },
        { Server::PipeWire, 10 },
        { Server::PipeWire, 200 },
    };
    std::printf("| server | another client's latency | longest pause at a restart (ms), each round | sounding, each round |\n");
    std::printf("|---|---|---|---|\n");
    for (const Row& row : rows) {
        std::string pauses;
        std::string soundings;
        for (int round = 0; round < rounds; ++round) {
            Heard heard = Fly(row, length);
            char sounding[16];
            std::snprintf(sounding, sizeof sounding, "%.3f", heard.sounding);
            pauses += (round ? ", " : "") + std::to_string(heard.longestPause.count());
            soundings += (round ? ", " : "") + std::string(sounding);
        }
        std::printf("| %s | %s | %s | %s |\n", row.server == Server::PulseAudio ? "PulseAudio" : "PipeWire",
            row.clientLatencyMs ? (std::to_string(row.clientLatencyMs) + " ms").c_str() : "none (the server's own)",
            pauses.c_str(), soundings.c_str());
        std::fflush(stdout);
    }
}
