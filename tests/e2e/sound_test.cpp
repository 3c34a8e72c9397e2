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

// A restart of the buzz may pause for about a tick; allow two.
constexpr milliseconds LongestBuzzGap { 100 };
// After the exit, a tick or two until the last sound has left the server.
constexpr milliseconds SilenceAfterExit { 150 };

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

// One run: the program, whose insect never rests, flies for 3.5 s, in sight
// or not, then gets SIGTERM; the sink is recorded throughout.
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
    result.looks = run.Screen().Watch(3500ms, 40ms, [&](const Look&) { return !tarvick.Running(); });
    result.signalled = Clock::now();
    tarvick.Signal(SIGTERM);
    result.status = tarvick.WaitFor(2s);
    std::this_thread::sleep_for(400ms);
    result.recording = recorder.Stop();
    result.stderrText = tarvick.Stderr();
    return result;
}

// Whether [at, at + 100 ms) may hold one of the buzz's restarts: the k-th
// comes k lengths after its first sound, up to a tick later each time. A
// restart may pause the sound or not; either way the piece across it is no
// piece of the buzz.
bool NearARestart(milliseconds at, milliseconds firstSound, milliseconds length)
{
    for (int k = 1; k <= 8; ++k) {
        milliseconds earliest = firstSound + k * length - 100ms;
        milliseconds latest = firstSound + k * (length + 50ms) + 100ms;
        if (at + 100ms > earliest && at < latest)
            return true;
    }
    return false;
}

// The first (or, `latest`, the last) 100 ms within [from, to) in which the
// sound never pauses and no restart falls: the buzz itself.
std::optional<milliseconds> SteadySound(const Hearing& hearing, milliseconds from, milliseconds to, bool latest,
    milliseconds length)
{
    for (milliseconds at = latest ? to - 100ms : from; latest ? at >= from : at + 100ms <= to;
         at += latest ? -10ms : 10ms)
        if (hearing.SoundBetween(at, at + 100ms) == 100ms && !NearARestart(at, *hearing.FirstSound(), length))
            return at;
    return std::nullopt;
}

class Buzz : public testing::TestWithParam<Server> { };

TEST_P(Buzz, LoopsWithoutGapsAndFallsSilentAtShutdown)
{
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    milliseconds length { buzz.size() * 1000 / PulseAudio::RecordRate };
    BuzzRun run = FlyAndRecord(GetParam());
    ASSERT_TRUE(run.status.ExitedWith(0)) << run.status.Describe() << "\n" << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
    ASSERT_TRUE(NoFaults(run.looks));
    const Recording& recording = run.recording;
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "no sound at all";
    milliseconds exit = recording.At(run.status.at);
    EXPECT_LE(*hearing.LastSoundAfter(exit), SilenceAfterExit);
    std::cout << "buzz from " << Ms(*hearing.FirstSound() - recording.At(run.started)) << " after the start; exit "
              << Ms(exit - recording.At(run.signalled)) << " after SIGTERM; last sound "
              << Ms(*hearing.LastSoundAfter(exit)) << " after the exit\n";

    // Flying from its first sound to the signal: the buzz all along, over
    // at least two of its restarts.
    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.At(run.signalled);
    ASSERT_GE(to - from, 2 * length + 200ms) << "the buzz began only " << Ms(from) << " into the recording";
    milliseconds longest = hearing.LongestGap(from, to);
    EXPECT_LE(longest, LongestBuzzGap) << "between " << Ms(from) << " and " << Ms(to) << " of the recording";
    std::cout << "flying for " << Ms(to - from) << "; longest silence then " << Ms(longest) << "\n";
    // It is the buzz that is heard, early and late in the flight.
    std::optional<milliseconds> first = SteadySound(hearing, from, to, false, length);
    std::optional<milliseconds> last = SteadySound(hearing, from, to, true, length);
    ASSERT_TRUE(first && last) << "no 100 ms of steady buzz, away from its restarts";
    for (milliseconds at : { *first, *last }) {
        Match match = BestMatch(buzz, Slice(recording, at, 100ms), true);
        EXPECT_GT(match.score, 0.9) << "at " << Ms(at) << " of the recording the sound is not the buzz";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Buzz, testing::Values(Server::PulseAudio, Server::PipeWire),
    [](const testing::TestParamInfo<Server>& info) {
        return std::string(info.param == Server::PulseAudio ? "PulseAudio" : "PipeWire");
    });

} // namespace
} // namespace tarvick::e2e
