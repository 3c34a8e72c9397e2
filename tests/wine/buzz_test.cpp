// The buzz of an insect that never rests, heard from the sound server as it
// loops through the flight. Wine's device ends a play by closing its stream
// once its own clock says the end is heard, and plays again on a new one:
// the silence heard between is mostly the device's and the server's (up to
// 2 s at the server's own latency, where the server renders silence ahead
// while no stream plays, and a new stream cannot take it back). So the bound
// is on the program, from the server's own account of the streams: from a
// play's end to the next, at most a tick more than the device takes when it
// restarts the same file by itself the moment it says it has ended, in the
// same run. The silences heard are figures. On Windows, where the device
// says it has ended when the end is heard, the bound is one tick.
#include "wine_fixture.h"

#include "harness/artifacts.h"
#include "harness/audio_analysis.h"
#include "harness/stream_events.h"
#include "harness/wave_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <tuple>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds Tick { 50 };

// Plays of the device's own restarts, and the flight: a few restarts each.
constexpr int OwnPlays = 3;
constexpr milliseconds Flight { 4000 };

// How the server's sink runs while the buzz is heard.
struct Listening {
    const char* name;
    SinkLatency latency;
    friend void PrintTo(const Listening& listening, std::ostream* out) { *out << listening.name; }
};

const Listening Listenings[] = {
    // A recorder that asks for nothing: the latency Wine's streams set, and
    // between two of them the server's own.
    { "AtTheServersOwnLatency", SinkLatency::ServersOwn },
    // A recorder (and a listener) at 10 ms, which sets the whole sink's.
    { "WithA10msRecorder", SinkLatency::TenMs },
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

std::string Ms(const std::vector<milliseconds>& times)
{
    std::string text;
    for (milliseconds time : times)
        text += (text.empty() ? "" : ", ") + std::to_string(time.count());
    return text.empty() ? "none" : text + " ms";
}

TEST_P(WineBuzz, BuzzLoopsThroughTheFlight)
{
    StreamEvents streams(D().Pulse(), D().Temp().Path() / "streams.txt");

    // The device's own restarts, heard from the first sound to the last.
    Recorder restartsRecorder = D().Pulse().Record(D().Temp().Path() / "restarts.raw");
    Command restarts = HelperCommand(build_->mciRestarts.string(), "mci_restarts");
    restarts.argv.insert(restarts.argv.end(), { "mous.wav", std::to_string(OwnPlays) });
    ChildProcess device(restarts);
    ExitStatus status = device.WaitFor(60s);
    ASSERT_TRUE(status.ExitedWith(0)) << "mci_restarts " << status.Describe() << ": " << device.Stderr();
    Recording restartsHeard = restartsRecorder.Stop();
    std::vector<StreamEvent> ownEvents = streams.Events();
    std::vector<milliseconds> own = Handovers(ownEvents);
    ASSERT_FALSE(own.empty()) << "the server saw no restart of the device's own";
    Hearing deviceHearing(RmsEnvelope(restartsHeard));
    ASSERT_TRUE(deviceHearing.AnySound()) << "nothing heard of the device's own restarts";

    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "flight.raw");
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::this_thread::sleep_for(Flight);
    ASSERT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
    Recording recording = recorder.Stop();
    std::vector<StreamEvent> events = streams.Events();
    std::vector<milliseconds> flight = Handovers({ events.begin() + long(ownEvents.size()), events.end() });
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "nothing heard";

    // What is heard, from the first sound on (Wine's start comes before
    // it) to the end of the recording: a silence at the end counts, the
    // insect still flies.
    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.Duration();
    milliseconds gap = hearing.LongestGap(from, to);
    std::cout << "the device on its own: longest silence " << deviceHearing.LongestGap() / 1ms
              << " ms, from a play's end to the next " << Ms(own) << "; the flight: sound in "
              << hearing.SoundBetween(from, to) / 1ms << " of " << (to - from) / 1ms << " ms, longest silence "
              << gap / 1ms << " ms, from a play's end to the next " << Ms(flight) << "\n";
    // Each restart of the flight: from the device's end of a play (its
    // stream goes) to the next play's stream, at most a tick more than the
    // device takes to start a play by itself. The rest of what is heard as
    // silence, before and after, is the device's and the server's.
    ASSERT_GE(flight.size(), 2u) << "the buzz was not played again; heard: longest silence " << gap / 1ms
                                 << " ms; the recording " << Keep("flight.wav", recording);
    milliseconds allowed = *std::max_element(own.begin(), own.end()) + Tick;
    for (milliseconds handover : flight)
        EXPECT_LE(handover, allowed) << "from a play's end to the next: " << Ms(flight)
                                     << "; heard: longest silence " << gap / 1ms << " ms; the recording "
                                     << Keep("flight.wav", recording) << ", the device's own "
                                     << Keep("restarts.wav", restartsHeard);
}

INSTANTIATE_TEST_SUITE_P(Latencies, WineBuzz, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(Listenings)),
    [](const testing::TestParamInfo<std::tuple<Persona, Listening>>& info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace tarvick::e2e
