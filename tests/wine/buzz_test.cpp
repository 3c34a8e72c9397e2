// The buzz of an insect that never rests, heard from the sound server as it
// loops through the flight, beside Wine's own restart of a sound in the same
// run. Wine's device ends a play by closing its stream to the server, and
// plays again on a new one; what the server makes of the moment between is
// its own affair. So the bound is on the program: at most a tick more than
// the device itself needs, restarting the same file the moment it says it
// has ended. On Windows, where the device says so when the end is heard,
// that is one tick.
#include "wine_fixture.h"

#include "harness/artifacts.h"
#include "harness/audio_analysis.h"
#include "harness/wave_file.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>
#include <tuple>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds Tick { 50 };

// How the server's sink runs while the buzz is heard.
struct Listening {
    const char* name;
    SinkLatency latency;
    // Plays of the device's own restarts: at the server's own latency every
    // other one goes unheard.
    int restarts;
    milliseconds flight;
    friend void PrintTo(const Listening& listening, std::ostream* out) { *out << listening.name; }
};

const Listening Listenings[] = {
    // A recorder that asks for nothing: the latency Wine's streams set, and
    // between two of them the server's own.
    { "AtTheServersOwnLatency", SinkLatency::ServersOwn, 3, 6s },
    // A recorder (and a listener) at 10 ms, which sets the whole sink's.
    { "WithA10msRecorder", SinkLatency::TenMs, 3, 4s },
};

class WineBuzz : public WineTest, public testing::WithParamInterface<std::tuple<Persona, Listening>> {
protected:
    Persona Which() const override { return std::get<0>(GetParam()); }
    void Adjust(DesktopOptions& options) const override { options.latency = std::get<1>(GetParam()).latency; }

    std::string Keep(const std::string& name, const Recording& recording)
    {
        std::string kept = KeepText(name, WaveFileBytes(recording.samples, recording.rate));
        return kept.empty() ? "not kept (TARVICK_E2E_ARTIFACTS is not set)" : "kept in " + kept;
    }
};

TEST_P(WineBuzz, BuzzLoopsThroughTheFlight)
{
    const Listening& listening = std::get<1>(GetParam());

    // The device's own restarts, from the first sound to the last.
    Recorder restartsRecorder = D().Pulse().Record(D().Temp().Path() / "restarts.raw");
    Command restarts = WineCommand(build_->mciRestarts.string(), "mci_restarts");
    restarts.argv.insert(restarts.argv.end(), { "mous.wav", std::to_string(listening.restarts) });
    ChildProcess device(restarts);
    ExitStatus status = device.WaitFor(60s);
    ASSERT_TRUE(status.ExitedWith(0)) << "mci_restarts " << status.Describe() << ": " << device.Stderr();
    Recording restartsHeard = restartsRecorder.Stop();
    Hearing deviceHearing(RmsEnvelope(restartsHeard));
    ASSERT_TRUE(deviceHearing.AnySound()) << "nothing heard of the device's own restarts";
    milliseconds deviceGap = deviceHearing.LongestGap();

    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "flight.raw");
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::this_thread::sleep_for(listening.flight);
    ASSERT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "nothing heard";

    // From the first sound on (Wine's start comes before it) to the end of
    // the recording: a silence at the end counts, the insect still flies.
    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.Duration();
    ASSERT_GT(to - from, listening.flight / 2) << "too short a recording";
    milliseconds gap = hearing.LongestGap(from, to);
    std::cout << "the device's own restart: longest silence " << deviceGap / 1ms << " ms; the flight: sound in "
              << hearing.SoundBetween(from, to) / 1ms << " of " << (to - from) / 1ms << " ms, longest silence "
              << gap / 1ms << " ms\n";
    EXPECT_LE(gap, deviceGap + Tick) << "the flight's recording " << Keep("flight.wav", recording)
                                     << ", the device's own " << Keep("restarts.wav", restartsHeard);
}

INSTANTIATE_TEST_SUITE_P(Latencies, WineBuzz, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(Listenings)),
    [](const testing::TestParamInfo<std::tuple<Persona, Listening>>& info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace tarvick::e2e
