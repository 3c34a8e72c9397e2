// The buzz as the program keeps it going, on a real sound server of the
// test's own: the keep-alive every tick of 50 ms, the loop's turns between,
// and a recording of the sink made as a desktop's recorder makes it. Then
// the same while the desktop does what desktops do: a server that stops
// answering for a moment, a recorder that comes and goes, another client
// asking the sink for 10 ms.
#include "harness/audio_analysis.h"
#include "sound/media_player.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

namespace tarvick::platform::pulse {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path WaveDir { TARVICK_WAVE_DIR };
constexpr milliseconds Tick { 50 };
// A restart pauses at most this long, as heard.
constexpr milliseconds LongestPause { 60 };

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

// What a tick saw of the buzz, and how long its calls took.
struct TickSeen {
    Clock::time_point at;
    int32_t before = 0; // the position it found
    int32_t after = 0; // the position it left
    milliseconds took { 0 };
};

class Flight {
public:
    explicit Flight(const Listening& listening)
        : listening_(listening)
    {
        std::filesystem::current_path(temp_.Path());
        std::filesystem::copy_file(WaveDir / "mous.wav", temp_.Path() / "mous.wav");
    }
    ~Flight() { std::filesystem::current_path(previous_); }

    TestServer& Server() { return server_; }
    const std::filesystem::path& Dir() const { return temp_.Path(); }

    // The buzz kept going for `length`; `during` is told the time flown.
    e2e::Recording Fly(milliseconds length, const std::function<void(milliseconds)>& during = {})
    {
        EventLoop loop;
        PulseSound sound(loop);
        sound::MediaPlayer son(sound, "mous.wav");
        e2e::Recorder recorder = server_.Record(temp_.Path() / "flight.raw", listening_.latency);
        started_ = Clock::now();
        son.Play();
        for (Clock::time_point next = started_; next < started_ + length; next += Tick) {
            if (during)
                during(std::chrono::duration_cast<milliseconds>(Clock::now() - started_));
            Clock::time_point before = Clock::now();
            int32_t found = son.Position();
            sound::BuzzKeepAlive(son);
            ticks_.push_back(
                { before, found, son.Position(), std::chrono::duration_cast<milliseconds>(Clock::now() - before) });
            RunLoop(loop, std::chrono::duration_cast<milliseconds>(next + Tick - Clock::now()));
        }
        ended_ = Clock::now();
        son.Stop();
        RunLoop(loop, 300ms);
        return recorder.Stop();
    }

    Clock::time_point Started() const { return started_; }
    Clock::time_point Ended() const { return ended_; }
    const std::vector<TickSeen>& Ticks() const { return ticks_; }

private:
    Listening listening_;
    std::filesystem::path previous_ = std::filesystem::current_path();
    e2e::TempDir temp_;
    TestServer server_ { listening_.server, temp_.Sub("server") };
    ClientEnv env_ { server_.ClientEnv() };
    Clock::time_point started_ {};
    Clock::time_point ended_ {};
    std::vector<TickSeen> ticks_;
};

// Every piece of the recording from `from` to `to` that sounds is the buzz,
// looped: never two of it at once (which is louder), nothing else.
testing::AssertionResult OnlyTheBuzz(const e2e::Recording& recording, milliseconds from, milliseconds to,
    const std::vector<int16_t>& buzz)
{
    e2e::Envelope heard = e2e::RmsEnvelope(recording);
    e2e::Hearing hearing(heard);
    // The buzz's own loudness as the server plays it (PipeWire's mix of a
    // mono stream is louder than the file).
    std::vector<double> levels;
    for (milliseconds at = from; at + 10ms <= to; at += 10ms)
        if (size_t(at / 10ms) < heard.rms.size())
            levels.push_back(heard.rms[size_t(at / 10ms)]);
    if (levels.empty())
        return testing::AssertionFailure() << "nothing heard" << recording.Kept();
    std::vector<double> sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() * 9 / 10), sorted.end());
    double loud = sorted[sorted.size() * 9 / 10];
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > loud * 1.5)
            return testing::AssertionFailure() << "louder than the buzz at " << Ms(from + 10ms * long(i))
                                               << recording.Kept();
    for (milliseconds at = from; at + 100ms <= to; at += 250ms) {
        if (hearing.SoundBetween(at, at + 100ms) < 100ms)
            continue;
        e2e::Match match = e2e::BestMatch(buzz, e2e::Slice(recording, at, 100ms), true);
        if (match.score < 0.9)
            return testing::AssertionFailure() << "not the buzz alone at " << Ms(at) << " (" << match.score << ")"
                                               << recording.Kept();
    }
    return testing::AssertionSuccess();
}

class BuzzLoop : public testing::TestWithParam<Listening> { };

TEST_P(BuzzLoop, LoopsFromTheFirstLoopOnWithNoPauseAndNoneOfItTwice)
{
    Flight flight(GetParam());
    e2e::Recording recording = flight.Fly(10s);
    std::vector<int16_t> buzz = e2e::ReadWaveFile(WaveDir / "mous.wav", recording.rate);
    e2e::Hearing hearing(e2e::RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "no buzz" << recording.Kept();
    milliseconds from = *hearing.FirstSound();
    milliseconds to = recording.At(flight.Ended());
    milliseconds longest = hearing.LongestGap(from, to);
    double sounding = double(hearing.SoundBetween(from, to).count()) / double((to - from).count());
    std::cout << "first sound " << Ms(from - recording.At(flight.Started())) << " after Play; longest pause "
              << Ms(longest) << "; sounding " << sounding << " of the flight\n";
    EXPECT_LE(from - recording.At(flight.Started()), 50ms) << recording.Kept();
    EXPECT_LE(longest, LongestPause) << recording.Kept();
    EXPECT_GE(sounding, 0.95) << recording.Kept();
    EXPECT_TRUE(OnlyTheBuzz(recording, from, to, buzz));

    // The keep-alive's window: each loop is seen in its last 200 ms, where
    // Play is repeated, and rewound at the tick after its end.
    int loops = 0;
    int inWindow = 0;
    const std::vector<TickSeen>& ticks = flight.Ticks();
    for (size_t i = 1; i < ticks.size(); ++i) {
        if (ticks[i].before > 800 && ticks[i].before < 1000)
            ++inWindow;
        if (ticks[i].before == 1000) {
            // Rewound, its start heard since its end: a tick at most.
            EXPECT_LT(ticks[i].after, Tick.count() + 20) << "not rewound at tick " << i;
            ++loops;
        } else {
            EXPECT_GE(ticks[i].before, ticks[i - 1].after) << "went back at tick " << i;
        }
    }
    std::cout << loops << " loops, " << inWindow << " ticks in their last 200 ms\n";
    EXPECT_GE(loops, 8);
    EXPECT_GE(inWindow, 2 * loops);
}

INSTANTIATE_TEST_SUITE_P(Servers, BuzzLoop,
    testing::Values(Listening { Server::PulseAudio }, Listening { Server::PipeWire },
        Listening { Server::PulseAudio, e2e::RecorderLatency::Low10ms },
        Listening { Server::PipeWire, e2e::RecorderLatency::Low10ms }),
    [](const testing::TestParamInfo<Listening>& info) { return Name(info.param); });

// -- Faults of the desktop -----------------------------------------------------------

constexpr milliseconds FaultFrom { 3000 };
constexpr milliseconds FaultTo { 5000 };

// What a fault keeps while it lasts.
struct FaultState {
    bool serverStopped = false;
    std::optional<e2e::ChildProcess> client;
};

// Another client of the server's, for a while: `argv` on it.
void Client(Flight& flight, milliseconds flown, FaultState& state, std::vector<std::string> argv)
{
    if (!state.client && flown >= FaultFrom && flown < FaultTo) {
        e2e::Command command;
        command.argv = std::move(argv);
        command.env = flight.Server().ClientEnv();
        state.client.emplace(command);
    } else if (state.client && flown >= FaultTo) {
        state.client->Stop();
        state.client.reset();
    }
}

struct Fault {
    const char* name;
    // Told the time flown at every tick; begins and ends the fault.
    std::function<void(Flight&, milliseconds, FaultState&)> act;
    // The server's own silence while it lasts is not the loop's.
    bool silencesTheServer = false;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

const Fault Faults[] = {
    { "ServerStopsAnsweringForAMoment",
        [](Flight& flight, milliseconds flown, FaultState& state) {
            if (!state.serverStopped && flown >= FaultFrom && flown < FaultFrom + 400ms) {
                flight.Server().Signal(SIGSTOP);
                state.serverStopped = true;
            } else if (state.serverStopped && flown >= FaultFrom + 400ms) {
                flight.Server().Signal(SIGCONT);
                state.serverStopped = false;
            }
        },
        true },
    { "RecorderAttachedAndDetached",
        [](Flight& flight, milliseconds flown, FaultState& state) {
            Client(flight, flown, state,
                { "parec", "-d", std::string(e2e::PulseAudio::SinkName) + ".monitor", "--latency-msec=10", "--raw",
                    "/dev/null" });
        } },
    { "AnotherClientAsksFor10ms",
        [](Flight& flight, milliseconds flown, FaultState& state) {
            Client(flight, flown, state, { "pacat", "--playback", "--latency-msec=10", "--raw", "/dev/zero" });
        } },
};

class DesktopFaults : public testing::TestWithParam<std::tuple<Fault, Server>> { };

TEST_P(DesktopFaults, TheLoopHoldsWithNoBurstNoDoubledBuzzAndNoHang)
{
    const Fault& fault = std::get<0>(GetParam());
    Flight flight(Listening { std::get<1>(GetParam()) });
    FaultState state;
    e2e::Recording recording = flight.Fly(8s, [&](milliseconds flown) { fault.act(flight, flown, state); });
    std::vector<int16_t> buzz = e2e::ReadWaveFile(WaveDir / "mous.wav", recording.rate);
    e2e::Hearing hearing(e2e::RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "no buzz" << recording.Kept();

    milliseconds longestCall { 0 };
    for (const TickSeen& tick : flight.Ticks())
        longestCall = std::max(longestCall, tick.took);
    EXPECT_LE(longestCall, 20ms) << "a call of the players waits for the server";

    milliseconds from = *hearing.FirstSound();
    milliseconds faultStart = recording.At(flight.Started()) + FaultFrom;
    milliseconds faultEnd = recording.At(flight.Started()) + (fault.silencesTheServer ? FaultFrom + 400ms : FaultTo);
    // A server that stopped playing for a while plays on from where it
    // stopped: the recording's last moments are after the flight.
    milliseconds to = recording.At(flight.Ended()) - (fault.silencesTheServer ? 500ms : 0ms);
    milliseconds before = hearing.LongestGap(from, faultStart);
    // The server's pause ends, its own, and the loop goes on.
    milliseconds after = hearing.LongestGap(faultEnd + (fault.silencesTheServer ? 1000ms : 0ms), to);
    milliseconds during = hearing.LongestGap(faultStart, faultEnd);
    std::cout << "longest pause before " << Ms(before) << ", during " << Ms(during) << ", after " << Ms(after)
              << "; the fault from " << Ms(faultStart) << " to " << Ms(faultEnd) << "; silences "
              << hearing.Silences(from, to, 20ms) << "\n";
    EXPECT_LE(before, LongestPause) << recording.Kept();
    EXPECT_LE(after, LongestPause) << recording.Kept();
    if (!fault.silencesTheServer) {
        EXPECT_LE(during, LongestPause) << recording.Kept();
    }
    // As the other client comes and goes, PipeWire runs its graph at the
    // new quantum, and what it plays then jumps (a sine from paplay does the
    // same): the 300 ms after each change are the server's.
    milliseconds flown = recording.At(flight.Started());
    EXPECT_TRUE(OnlyTheBuzz(recording, from, flown + FaultFrom, buzz));
    EXPECT_TRUE(OnlyTheBuzz(recording, flown + FaultFrom + 300ms, flown + FaultTo, buzz));
    EXPECT_TRUE(OnlyTheBuzz(recording, flown + FaultTo + 300ms, to, buzz));
}

INSTANTIATE_TEST_SUITE_P(Servers, DesktopFaults,
    testing::Combine(testing::ValuesIn(Faults), testing::Values(Server::PulseAudio, Server::PipeWire)),
    [](const testing::TestParamInfo<std::tuple<Fault, Server>>& info) {
        return std::string(std::get<0>(info.param).name) + "On" + Name(Listening { std::get<1>(info.param) });
    });

} // namespace
} // namespace tarvick::platform::pulse
