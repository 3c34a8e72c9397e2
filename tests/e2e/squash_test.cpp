// The pointer and the insect: a touch squashes it (squish, splat, exit 0);
// a resting insect wakes when the pointer comes near.
#include "harness/aim.h"
#include "harness/audio_analysis.h"
#include "harness/steady_flight.h"
#include "harness/wave_file.h"
#include "tarvick_run.h"

#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

TEST(Squash, TouchPlaysTheSquishLeavesTheSplatAndEnds)
{
    std::vector<int16_t> squish = ReadWaveFile(WaveFileDir / "prrr.wav", PulseAudio::RecordRate);
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    TarvickRun run(ScreenOf(640, 480));
    Recorder recorder = run.Record();
    ChildProcess& tarvick = run.Start();
    // Some buzz first, to hear it stop.
    std::this_thread::sleep_for(500ms);

    // Held still between ticks with the pointer on it: its next tick finds
    // the pointer there.
    std::optional<Touch> touch = TouchTheInsect(run.Screen(), tarvick);
    ASSERT_TRUE(touch) << "the insect was not caught in sight";
    ExitStatus status = tarvick.WaitFor(2s);
    std::this_thread::sleep_for(300ms);
    Recording recording = recorder.Stop();
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    milliseconds touched = recording.At(touch->at);
    milliseconds exit = recording.At(status.at);
    std::cout << "ended " << Ms(exit - touched) << " after the touch\n";
    RecordProperty("exit_after_touch_ms", int((exit - touched).count()));

    // The splat, exactly, where the touch found the insect, and nothing else.
    Look after = run.Screen().LookAtScreen(SplatFrame);
    ASSERT_EQ(after.reading.kind, Kind::Insect) << after.reading.Describe();
    const Sighting& splat = after.reading.insect;
    int dx = touch->target.CentreX() - splat.CentreX();
    int dy = touch->target.CentreY() - splat.CentreY();
    EXPECT_LT(dx * dx + dy * dy, 200) << "splat at (" << splat.x << ", " << splat.y << "), pointer at ("
                                      << touch->target.CentreX() << ", " << touch->target.CentreY() << ")";
    EXPECT_TRUE(run.Screen().X().MappedChildren().empty());

    // The squish: where its start fits the recording best, from the touch on.
    std::span<const int16_t> squishStart = std::span<const int16_t>(squish).first(size_t(recording.rate / 20));
    std::span<const int16_t> around = Slice(recording, touched - 100ms, exit - touched + 200ms);
    Match found = BestMatch(around, squishStart);
    ASSERT_GT(found.score, 0.9) << "no squish heard";
    milliseconds squishAt = touched - 100ms + milliseconds { found.offset * 1000 / size_t(recording.rate) };
    std::cout << "squish from " << Ms(squishAt - touched) << " after the touch\n";
    EXPECT_GE(squishAt, touched - 20ms) << "the squish came before the touch";
    EXPECT_LE(squishAt, exit);
    // The squish alone: the buzz has stopped.
    size_t tenth = size_t(recording.rate / 10);
    ASSERT_GE(around.size(), found.offset + tenth);
    Match alone = BestMatch(around.subspan(found.offset, tenth), std::span<const int16_t>(squish).first(tenth));
    EXPECT_GT(alone.score, 0.95) << "something else sounds with the squish";
    // Before it, the buzz, unless the insect was resting; only reported: on a
    // loaded machine the sound server may fall silent for a moment there.
    Match before = BestMatch(buzz, Slice(recording, squishAt - 150ms, 100ms), true);
    std::cout << "buzz before the squish: match " << before.score << "\n";
    Hearing hearing(RmsEnvelope(recording));
    EXPECT_LE(*hearing.LastSoundAfter(exit), 150ms) << "sound after the exit";
}

// One tick is 50 ms; a wake is seen within two of the pointer's coming near,
// give or take what a snapshot of the whole screen and a busy machine add.
constexpr milliseconds Tick { 50 };
constexpr milliseconds SnapshotMargin { 100 };

TEST(RestAndWake, RestingInsectIsSilentAndWakesWithin100Pixels)
{
    // Rests from ticks 40, 240 and 440, each 8 s long unless woken; no
    // other change of mood, so nothing but the pointer wakes it then.
    TarvickRun run(ScreenOf(1024, 768));
    // A buzz longer than the flight before the first rest, so that only a
    // stop at the rest can silence it.
    WriteBytes(run.Screen().WorkDir() / "mous.wav", WaveFileBytes(Sine(330, 6000ms, 6000)));
    Recorder recorder = run.Record();
    // On the steady course, paused by the rests: a chance flight may rest
    // off the screen or at its edge three times over.
    ChildProcess& tarvick = run.StartWithMoods("40,200,240,400,440,600",
        { { "TARVICK_RANDOM_SEED", SteadyFlightEnv().at("TARVICK_RANDOM_SEED") } });
    Desktop& screen = run.Screen();
    const int width = screen.X().Width();
    const int height = screen.X().Height();

    // A rest in sight with room round it for the pointer.
    std::vector<Look> looks;
    std::optional<Sighting> resting;
    std::optional<std::pair<int, int>> far;
    std::optional<std::pair<int, int>> near;
    std::vector<Look> watched = screen.Watch(30s, 40ms, [&](const Look& look) {
        looks.push_back(look);
        resting = Resting(looks, 300ms);
        if (resting) {
            far = NearBy(*resting, 110, width, height);
            near = NearBy(*resting, 90, width, height);
            if (!far || !near)
                looks.clear(); // at the edge: the next rest
        }
        return (far && near) || look.reading.kind == Kind::Fault;
    });
    ASSERT_TRUE(NoFaults(watched));
    ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe() << "\n" << tarvick.Stderr();
    ASSERT_TRUE(far && near) << "the insect was not seen resting in sight, with room round it, in 30 s";
    // It settled within a tick of the first look at its resting place.
    Clock::time_point restSeen = looks.back().at;
    for (auto look = looks.rbegin(); look != looks.rend() && !Differs(*look, *resting); ++look)
        restSeen = look->at;
    restSeen += Tick;

    // 110 px away: it rests on.
    screen.X().MovePointer(far->first, far->second);
    std::vector<Look> held = screen.Watch(500ms, 40ms, [&](const Look& look) { return Differs(look, *resting); });
    ASSERT_FALSE(held.empty());
    ASSERT_FALSE(Differs(held.back(), *resting)) << "woke with the pointer 110 px away: " << held.back().reading.Describe();

    // 90 px away: it takes off.
    screen.X().MovePointer(near->first, near->second);
    Clock::time_point moved = Clock::now();
    std::vector<Look> after = screen.Watch(2s, 10ms, [&](const Look& look) { return Differs(look, *resting); });
    screen.ParkPointer();
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(NoFaults(after));
    ASSERT_TRUE(Differs(after.back(), *resting)) << "still resting 2 s after the pointer came within 90 px";
    milliseconds woke = std::chrono::duration_cast<milliseconds>(after.back().at - moved);
    std::cout << "took off " << Ms(woke) << " after the pointer came near\n";
    RecordProperty("wake_ms", int(woke.count()));
    EXPECT_LE(woke, 2 * Tick + SnapshotMargin) << "not woken within two ticks";

    std::this_thread::sleep_for(800ms);
    bool squashed = !tarvick.Running(); // it flew into the pointer on its way
    ExitStatus status = squashed ? *tarvick.Poll() : tarvick.Stop();
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    milliseconds restFrom = recording.At(restSeen);
    milliseconds nearAt = recording.At(moved);
    EXPECT_GT(hearing.SoundBetween(0ms, restFrom - 500ms), 500ms) << "no buzz before the rest";
    EXPECT_LE(hearing.SoundBetween(restFrom + 50ms, nearAt), 20ms) << "a buzz while resting";
    if (!squashed) {
        milliseconds tookOff = recording.At(after.back().at);
        EXPECT_GT(hearing.SoundBetween(tookOff + 150ms, tookOff + 650ms), 300ms) << "no buzz once woken";
    }
}

} // namespace
} // namespace tarvick::e2e
