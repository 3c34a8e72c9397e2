// What the program plays, as a listener on the sound server hears it. (How
// it fails at start-up when a wave file cannot be used: the reliability
// tests' RefusedAtStartUp.)
#include "harness/audio_analysis.h"
#include "harness/pipewire.h"
#include "platform/sdl/sdl.h"
#include "tarvick_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

// A restart of the buzz pauses at most this long, as heard.
constexpr milliseconds LongestPause { 60 };
// After the exit, a tick or two until the last sound has left the server.
constexpr milliseconds SilenceAfterExit { 150 };
constexpr milliseconds FlightLength { 30000 };

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

// One run: the program, whose insect never rests, flies for 30 s, in sight
// or not, then gets SIGTERM; the sink is recorded throughout by a recorder
// that asks the server for no latency of its own.
struct BuzzRun {
    std::vector<Look> looks;
    Recording recording;
    ExitStatus status;
    Clock::time_point started;
    Clock::time_point signalled;
    std::string stderrText;
};

enum class Server { PulseAudio, PipeWire };

// The program's sound server: the desktop's PulseAudio, or a PipeWire of
// the run's own.
class SoundServer {
public:
    SoundServer(Server kind, TarvickRun& run)
        : run_(run)
    {
        if (kind == Server::PipeWire)
            pipewire_.emplace(run.Screen().Temp().Sub("pipewire"));
    }
    EnvChanges Env() const { return pipewire_ ? pipewire_->ClientEnv() : EnvChanges {}; }
    Recorder Record()
    {
        if (pipewire_)
            return pipewire_->Record(run_.Screen().Temp().Path() / "sound.raw");
        return run_.Record();
    }

private:
    TarvickRun& run_;
    std::optional<PipeWire> pipewire_;
};

DesktopOptions DesktopFor(Server kind)
{
    DesktopOptions options = ScreenOf(1024, 768);
    options.sound = kind == Server::PulseAudio;
    return options;
}

BuzzRun FlyAndRecord(Server kind)
{
    BuzzRun result;
    TarvickRun run(DesktopFor(kind));
    SoundServer server(kind, run);
    Recorder recorder = server.Record();
    ChildProcess& tarvick = run.StartWithMoods("never", server.Env());
    result.started = tarvick.StartedAt();
    // Seen flying at first; then only heard.
    result.looks = run.Screen().Watch(2000ms, 40ms, [&](const Look&) { return !tarvick.Running(); });
    std::this_thread::sleep_until(result.started + FlightLength);
    result.signalled = Clock::now();
    tarvick.Signal(SIGTERM);
    result.status = tarvick.WaitFor(2s);
    std::this_thread::sleep_for(400ms);
    result.recording = recorder.Stop();
    result.stderrText = tarvick.Stderr();
    result.recording.KeepWith("program.err", result.stderrText);
    return result;
}

class Buzz : public testing::TestWithParam<Server> { };

// From its first loop on, every loop of a 30 s flight, at the server's own
// latency: no pause longer than 60 ms at a restart, the buzz and only the
// buzz, and silence soon after the exit.
TEST_P(Buzz, LoopsWithoutPausesAndFallsSilentAtShutdown)
{
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    BuzzRun run = FlyAndRecord(GetParam());
    const Recording& recording = run.recording;
    ASSERT_TRUE(run.status.ExitedWith(0)) << run.status.Describe() << "\n" << run.stderrText << recording.Kept();
    EXPECT_EQ(run.stderrText, "");
    ASSERT_TRUE(NoFaults(run.looks));
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "no sound at all" << recording.Kept();
    milliseconds exit = recording.At(run.status.at);
    EXPECT_LE(*hearing.LastSoundAfter(exit), SilenceAfterExit) << recording.Kept();
    std::cout << "buzz from " << Ms(*hearing.FirstSound() - recording.At(run.started)) << " after the start; exit "
              << Ms(exit - recording.At(run.signalled)) << " after SIGTERM; last sound "
              << Ms(*hearing.LastSoundAfter(exit)) << " after the exit\n";

    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.At(run.signalled);
    ASSERT_GE(to - from, FlightLength - 2000ms) << "the buzz began only " << Ms(from) << " into the recording"
                                                 << recording.Kept();
    milliseconds longest = hearing.LongestGap(from, to);
    double sounding = double(hearing.SoundBetween(from, to).count()) / double((to - from).count());
    std::cout << "flying for " << Ms(to - from) << "; longest pause " << Ms(longest) << "; sounding " << sounding
              << "\n";
    EXPECT_LE(longest, LongestPause) << "pauses " << hearing.Silences(from, to, LongestPause) << recording.Kept();
    EXPECT_GE(sounding, 0.95) << recording.Kept();
    // It is the buzz that is heard, all along, and never two of it.
    for (milliseconds at = from; at + 100ms <= to; at += 500ms) {
        if (hearing.SoundBetween(at, at + 100ms) < 100ms)
            continue;
        Match match = BestMatch(buzz, Slice(recording, at, 100ms), true);
        EXPECT_GT(match.score, 0.9) << "at " << Ms(at) << " of the recording the sound is not the buzz alone"
                                    << recording.Kept();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Buzz, testing::Values(Server::PulseAudio, Server::PipeWire),
    [](const testing::TestParamInfo<Server>& info) {
        return std::string(info.param == Server::PulseAudio ? "PulseAudio" : "PipeWire");
    });

} // namespace
} // namespace tarvick::e2e
