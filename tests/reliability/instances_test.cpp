// Ten programs on one desktop at once, each in a folder of its own with a buzz
// of its own: a pure tone, so that the one recording of the sound server says
// which of them is heard. Each is ended by its own SIGTERM in turn.
#include "harness/stream_events.h"
#include "reliability_support.h"

#include <csignal>
#include <set>
#include <thread>

namespace tarvick::e2e {
namespace {

constexpr int Instances = 10;
constexpr milliseconds Window { 300 };
// A tone of amplitude 2500 reads about that; the others' leak far below.
constexpr double HeardLevel = 600;

double ToneOf(int instance) { return 400.0 + 100.0 * instance; }

// The streams the sound server plays: one an instance (its buzz and squish
// share it), once its players are open, until it ends. By the server's own
// account on one connection: a pactl every few milliseconds would crowd
// the server's queue of new clients, which ten instances starting at once
// fill already.
int Streams(const StreamEvents& events)
{
    std::set<int> playing;
    for (const StreamEvent& event : events.Events()) {
        if (event.added)
            playing.insert(event.stream);
        else
            playing.erase(event.stream);
    }
    return int(playing.size());
}

bool StreamsBecome(const StreamEvents& events, int count)
{
    for (Clock::time_point deadline = Clock::now() + 5s; Clock::now() < deadline;) {
        if (Streams(events) == count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

struct Instance {
    std::filesystem::path folder;
    std::optional<ChildProcess> process;
    Clock::time_point signalled {};
    std::optional<ExitStatus> status;
};

// Heard at least once in [from, to), in steps of 50 ms.
bool Heard(const Recording& recording, int instance, milliseconds from, milliseconds to)
{
    for (milliseconds at = from; at + 50ms <= to; at += 50ms) {
        std::span<const int16_t> piece = Slice(recording, at, 50ms);
        if (piece.size() * 1000 / size_t(recording.rate) >= 45
            && ToneLevel(piece, ToneOf(instance), recording.rate) >= HeardLevel)
            return true;
    }
    return false;
}

TEST(TenInstances, EachRunsAndEndsOnItsOwnSignalWithoutDisturbingTheOthersSound)
{
    TarvickRun run(ScreenOf(1024, 768), false);
    Desktop& desktop = run.Screen();
    Recorder recorder = desktop.Pulse().Record(desktop.Temp().Path() / "sound.raw");
    StreamEvents streams(desktop.Pulse(), desktop.Temp().Path() / "streams");
    std::vector<Instance> instances(Instances);
    for (int i = 0; i < Instances; ++i) {
        Instance& instance = instances[size_t(i)];
        instance.folder = desktop.Temp().Sub("instance" + std::to_string(i));
        WriteBytes(instance.folder / "mous.wav", WaveFileBytes(Sine(ToneOf(i), 1000ms, 2500)));
        std::filesystem::copy_file(WaveFileDir / "prrr.wav", instance.folder / "prrr.wav");
        Command command = desktop.ProgramCommand({ TarvickBinary.string() });
        command.cwd = instance.folder;
        command.stdoutFile = instance.folder / "out";
        command.stderrFile = instance.folder / "err";
        instance.process.emplace(command);
    }
    EXPECT_TRUE(StreamsBecome(streams, Instances)) << Streams(streams) << " streams";
    std::this_thread::sleep_for(2s);
    for (Instance& instance : instances)
        ASSERT_TRUE(instance.process->Running()) << instance.process->Poll()->Describe() << "\n"
                                                 << instance.process->Stderr();

    // One at a time, the others still running each time.
    for (int i = 0; i < Instances; ++i) {
        Instance& instance = instances[size_t(i)];
        instance.signalled = Clock::now();
        instance.process->Signal(SIGTERM);
        instance.status = instance.process->WaitFor(3s);
        EXPECT_TRUE(instance.status->ExitedWith(0)) << "instance " << i << " " << instance.status->Describe();
        EXPECT_EQ(instance.process->Stderr(), "") << "instance " << i;
        for (int j = i + 1; j < Instances; ++j)
            EXPECT_TRUE(instances[size_t(j)].process->Running()) << "instance " << j << " ended with " << i;
        EXPECT_TRUE(StreamsBecome(streams, Instances - 1 - i))
            << Streams(streams) << " streams after instance " << i << " ended";
        std::this_thread::sleep_for(700ms);
    }
    Recording recording = recorder.Stop();

    // Each is heard before its signal (it may have rested all along: then
    // it is only counted), and never after its exit.
    int heardAtAll = 0;
    for (int i = 0; i < Instances; ++i) {
        const Instance& instance = instances[size_t(i)];
        milliseconds signalled = recording.At(instance.signalled);
        milliseconds ended = recording.At(instance.status->at);
        heardAtAll += Heard(recording, i, 0ms, signalled);
        EXPECT_FALSE(Heard(recording, i, ended + 150ms, recording.Duration())) << "instance " << i
                                                                                << " heard after its exit";
    }
    EXPECT_GE(heardAtAll, Instances / 2) << "most of them never made a sound";

    // Around each exit: of the others heard just before it, some are still
    // heard just after. A rest now and then silences one at random; an exit
    // that silenced the others would silence them all. Judged only where
    // three or more were heard before.
    int judged = 0;
    std::string report;
    for (int i = 0; i < Instances; ++i) {
        milliseconds ended = recording.At(instances[size_t(i)].status->at);
        int before = 0;
        int after = 0;
        for (int j = i + 1; j < Instances; ++j) {
            if (!Heard(recording, j, ended - Window - 100ms, ended - 100ms))
                continue;
            ++before;
            after += Heard(recording, j, ended + 100ms, ended + 100ms + Window);
        }
        report += " " + std::to_string(after) + "/" + std::to_string(before);
        if (before < 3)
            continue;
        ++judged;
        EXPECT_GE(after, 1) << "the exit of instance " << i << " silenced the " << before << " heard before it";
    }
    std::cout << heardAtAll << " of " << Instances << " heard; still heard after each exit, of those heard before:"
              << report << "\n";
    EXPECT_GE(judged, 2) << "too few exits with others heard around them to judge";
}

} // namespace
} // namespace tarvick::e2e
