// The pointer and the insect: a touch squashes it (squish, splat, exit 0);
// a resting insect wakes when the pointer comes near.
#include "harness/audio_analysis.h"
#include "tarvick_run.h"

#include <csignal>
#include <thread>

namespace tarvick::e2e {
namespace {

using Kind = ScreenReading::Kind;

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

struct Touch {
    Sighting aimedAt;
    int pointerX = 0;
    int pointerY = 0;
    Clock::time_point at {};
    bool resting = false; // the aim was at a resting insect
    int attempt = 1;
};

// Puts the pointer on the insect's centre where the latest snapshot shows it.
// It moves about 15 px a tick, so a tick that falls between the snapshot and
// the move spoils the aim; then it tries again, for 30 s at most (the insect
// may be away off the screen for a while). nullopt if the program has not
// ended by then.
std::optional<Touch> TouchTheInsect(TarvickRun& run)
{
    ChildProcess& tarvick = run.Program();
    std::optional<Sighting> previous;
    Clock::time_point giveUp = Clock::now() + 30s;
    for (int attempt = 1; Clock::now() < giveUp && tarvick.Running(); ++attempt) {
        std::optional<Look> look = run.WaitForInsect(5s, 30);
        if (!look)
            continue;
        const Sighting& insect = look->reading.insect;
        Touch touch { insect, insect.CentreX(), insect.CentreY(), {}, previous && *previous == insect, attempt };
        run.Screen().X().MovePointer(touch.pointerX, touch.pointerY);
        touch.at = Clock::now();
        // The squash holds the program for 200 ms before it ends.
        if (tarvick.WaitFor(600ms).Ended())
            return touch;
        previous = insect;
    }
    return std::nullopt;
}

TEST(Squash, TouchPlaysTheSquishLeavesTheSplatAndEnds)
{
    std::vector<int16_t> squish = ReadWaveFile(WaveFileDir / "prrr.wav", PulseAudio::RecordRate);
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    TarvickRun run(ScreenOf(640, 480));
    Recorder recorder = run.Record();
    ChildProcess& tarvick = run.Start();
    // Some buzz first, to hear it stop.
    std::this_thread::sleep_for(500ms);

    std::optional<Touch> touch = TouchTheInsect(run);
    ASSERT_TRUE(touch) << "could not touch the insect";
    ExitStatus status = tarvick.WaitFor(2s);
    std::this_thread::sleep_for(300ms);
    Recording recording = recorder.Stop();
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    milliseconds touched = recording.At(touch->at);
    milliseconds exit = recording.At(status.at);
    std::cout << "touched at try " << touch->attempt << "; ended " << Ms(exit - touched) << " after the touch\n";
    RecordProperty("exit_after_touch_ms", int((exit - touched).count()));

    // The splat, exactly, where the touch found the insect, and nothing else.
    Look after = run.Screen().LookAtScreen(SplatFrame);
    ASSERT_EQ(after.reading.kind, Kind::Insect) << after.reading.Describe();
    const Sighting& splat = after.reading.insect;
    int dx = touch->pointerX - splat.CentreX();
    int dy = touch->pointerY - splat.CentreY();
    EXPECT_LT(dx * dx + dy * dy, 200) << "splat at (" << splat.x << ", " << splat.y << "), pointer at ("
                                      << touch->pointerX << ", " << touch->pointerY << ")";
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
    if (!touch->resting) {
        Match before = BestMatch(buzz, Slice(recording, squishAt - 150ms, 100ms), true);
        std::cout << "buzz before the squish: match " << before.score << "\n";
    }
    Hearing hearing(RmsEnvelope(recording));
    EXPECT_LE(*hearing.LastSoundAfter(exit), 150ms) << "sound after the exit";
}

TEST(RestAndWake, PointerNearARestingInsectWakesIt)
{
    // A large screen, where it is mostly in sight when it settles.
    TarvickRun run(ScreenOf(1024, 768));
    ChildProcess& tarvick = run.Start();
    Desktop& screen = run.Screen();
    const int width = screen.X().Width();
    const int height = screen.X().Height();

    // It settles about every 10 s; a pointer 110 px away must not wake it,
    // but a random take-off may, once in a while: then wait for another rest.
    std::optional<Sighting> resting;
    std::optional<std::pair<int, int>> near;
    int wokeFar = 0;
    Clock::time_point giveUp = Clock::now() + 60s;
    while (!near && Clock::now() < giveUp) {
        std::vector<Look> looks;
        screen.Watch(std::chrono::duration_cast<milliseconds>(giveUp - Clock::now()), 40ms, [&](const Look& look) {
            looks.push_back(look);
            resting = Resting(looks, 300ms);
            return resting || look.reading.kind == Kind::Fault;
        });
        ASSERT_TRUE(NoFaults(looks));
        ASSERT_TRUE(tarvick.Running()) << tarvick.Poll()->Describe();
        if (!resting)
            break;
        std::optional<std::pair<int, int>> far = NearBy(*resting, 110, width, height);
        near = NearBy(*resting, 90, width, height);
        if (!far || !near) {
            near.reset();
            continue; // no room round it on the screen; wait for the next rest
        }
        screen.X().MovePointer(far->first, far->second);
        std::vector<Look> held = screen.Watch(300ms, 40ms, [&](const Look& look) { return Differs(look, *resting); });
        if (!held.empty() && Differs(held.back(), *resting)) {
            ++wokeFar;
            ASSERT_LT(wokeFar, 2) << "woke twice with the pointer 110 px away";
            near.reset();
            screen.ParkPointer();
        }
    }
    if (!near)
        GTEST_SKIP() << "the insect did not rest within 60 s";

    screen.X().MovePointer(near->first, near->second);
    Clock::time_point moved = Clock::now();
    std::vector<Look> looks = screen.Watch(2s, 20ms, [&](const Look& look) { return Differs(look, *resting); });
    ASSERT_FALSE(looks.empty());
    EXPECT_TRUE(NoFaults(looks));
    EXPECT_TRUE(Differs(looks.back(), *resting)) << "still resting 2 s after the pointer came within 90 px";
    std::cout << "took off " << Ms(std::chrono::duration_cast<milliseconds>(looks.back().at - moved))
              << " after the pointer came near\n";
    screen.ParkPointer();
    // It may have flown into the pointer on the way and been squashed.
    if (tarvick.Running()) {
        EXPECT_TRUE(tarvick.Stop().ExitedWith(0));
    }
}

} // namespace
} // namespace tarvick::e2e
