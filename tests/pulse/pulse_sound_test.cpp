// PulseSound on a real sound server of the test's own: what the players do,
// and what a recording of the sink hears.
#include "harness/audio_analysis.h"
#include "sound/media_player.h"
#include "sound_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tarvick::platform::pulse {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path WaveDir { TARVICK_WAVE_DIR };

class PulseSoundTest : public ::testing::TestWithParam<Listening> {
protected:
    PulseSoundTest()
    {
        std::filesystem::current_path(temp.Path());
        std::filesystem::copy_file(WaveDir / "mous.wav", temp.Path() / "mous.wav");
        std::filesystem::copy_file(WaveDir / "prrr.wav", temp.Path() / "prrr.wav");
    }
    ~PulseSoundTest() override { std::filesystem::current_path(previous); }

    e2e::Recorder Record() { return server.Record(temp.Path() / "rec.raw", GetParam().latency); }

    std::filesystem::path previous = std::filesystem::current_path();
    e2e::TempDir temp;
    EventLoop loop;
    TestServer server { GetParam().server, temp.Sub("server") };
    ClientEnv env { server.ClientEnv() };
    std::vector<int16_t> buzz = e2e::ReadWaveFile(WaveDir / "mous.wav", e2e::PulseAudio::RecordRate);
    std::vector<int16_t> squish = e2e::ReadWaveFile(WaveDir / "prrr.wav", e2e::PulseAudio::RecordRate);
};

// The tests of a stop and a start, beside a recorder asking for 10 ms too.
class PulseSoundTiming : public PulseSoundTest { };

std::string Ms(milliseconds time) { return std::to_string(time.count()) + " ms"; }

TEST_P(PulseSoundTest, PlayRunsOnByItselfToExactlyTheLengthAndIsHeard)
{
    PulseSound sound(loop);
    auto son = sound.Open("mous.wav");
    ASSERT_EQ(son->Length(), 1000);
    EXPECT_EQ(son->Position(), 0);
    EXPECT_FALSE(son->Playing());
    e2e::Recorder recorder = Record();
    Clock::time_point played = Clock::now();
    son->Play();
    EXPECT_TRUE(son->Playing());
    std::vector<int32_t> positions;
    // The last moment it said it played, and the first it said it did not:
    // between them, the loop's own turn, late on a loaded machine.
    Clock::time_point stillPlaying = played;
    ASSERT_TRUE(RunUntil(loop, [&] {
        positions.push_back(son->Position());
        if (!son->Playing())
            return true;
        stillPlaying = Clock::now();
        return false;
    }));
    Clock::time_point ended = Clock::now();
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](int32_t p) { return p > 0 && p < 1000; }));
    EXPECT_EQ(son->Position(), son->Length());
    RunLoop(loop, 300ms);
    e2e::Recording recording = recorder.Stop();
    e2e::Hearing hearing(e2e::RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "nothing heard" << recording.Kept();
    milliseconds heard = *hearing.LastSoundEnd() - *hearing.FirstSound();
    // Position is the length once the sound has been heard to its end, by
    // the server's word.
    milliseconds late = recording.At(stillPlaying) - *hearing.LastSoundEnd();
    milliseconds early = *hearing.LastSoundEnd() - recording.At(ended);
    std::cout << "heard from " << Ms(*hearing.FirstSound() - recording.At(played)) << " after Play, for "
              << Ms(heard) << "; still playing " << Ms(late) << " after its end was heard, ended "
              << Ms(-early) << " after it\n";
    EXPECT_GE(heard, 950ms) << recording.Kept();
    EXPECT_LE(heard, 1100ms) << "played more than once" << recording.Kept();
    EXPECT_LE(late, 30ms) << "playing after its end" << recording.Kept();
    EXPECT_LE(early, 20ms) << "the Length before the end" << recording.Kept();
    e2e::Match match = e2e::BestMatch(recording.samples, std::span<const int16_t>(buzz).subspan(11025, 2205));
    EXPECT_GT(match.score, 0.9) << "what is heard is not the buzz" << recording.Kept();
}

// A rising tone, 16-bit mono at the recording's rate: no two parts of it
// sound alike, so a part heard tells where in the sound it comes from.
void WriteRisingTone(const std::filesystem::path& file, milliseconds length)
{
    constexpr int Rate = e2e::PulseAudio::RecordRate;
    size_t frames = size_t(length.count()) * Rate / 1000;
    std::string data;
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / Rate;
        auto sample = int16_t(12000 * std::sin(2 * M_PI * (200 * t + 150 * t * t)));
        data.push_back(char(sample & 0xFF));
        data.push_back(char((sample >> 8) & 0xFF));
    }
    auto le = [](uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    std::string wave = "RIFF" + le(uint32_t(36 + data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2)
        + le(Rate, 4) + le(Rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(uint32_t(data.size()), 4) + data;
    std::ofstream(file, std::ios::binary) << wave;
}

// Longer than what the server is given at a time: the rest follows in
// blocks, each from where the one before ended.
TEST_P(PulseSoundTest, ASoundLongerThanWhatTheServerHoldsIsHeardWholeAndInOrder)
{
    constexpr milliseconds Length = PulseSound::Ahead + 1000ms;
    WriteRisingTone("long.wav", Length);
    PulseSound sound(loop);
    auto player = sound.Open("long.wav");
    ASSERT_EQ(player->Length(), Length.count());
    e2e::Recorder recorder = Record();
    player->Play();
    ASSERT_TRUE(RunUntil(loop, [&] { return !player->Playing(); }));
    RunLoop(loop, 300ms);
    e2e::Recording recording = recorder.Stop();
    std::vector<int16_t> tone = e2e::ReadWaveFile("long.wav", e2e::PulseAudio::RecordRate);
    constexpr size_t PerMs = e2e::PulseAudio::RecordRate / 1000;
    auto find = [&](milliseconds at) {
        return e2e::BestMatch(recording.samples, std::span<const int16_t>(tone).subspan(size_t(at.count()) * PerMs, 50 * PerMs));
    };
    e2e::Match early = find(300ms);
    EXPECT_GT(early.score, 0.9) << "the start is not heard";
    for (milliseconds at : { PulseSound::Ahead - 200ms, Length - 300ms }) {
        e2e::Match late = find(at);
        EXPECT_GT(late.score, 0.9) << "what comes " << Ms(at) << " in is not heard";
        auto apart = milliseconds(int64_t(late.offset - early.offset) / int64_t(PerMs));
        EXPECT_NEAR(double(apart.count()), double((at - 300ms).count()), 40) << "heard out of its place";
    }
}

TEST_P(PulseSoundTiming, StopIsSilentAtOnceAndPlayGoesOnFromWhereItStood)
{
    PulseSound sound(loop);
    auto son = sound.Open("mous.wav");
    e2e::Recorder recorder = Record();
    son->Play();
    RunLoop(loop, 300ms);
    Clock::time_point stopped = Clock::now();
    son->Stop();
    int32_t stoppedAt = son->Position();
    EXPECT_FALSE(son->Playing());
    EXPECT_GT(stoppedAt, 200);
    EXPECT_LT(stoppedAt, 400);
    RunLoop(loop, 400ms);
    EXPECT_EQ(son->Position(), stoppedAt);
    // Resting costs the server nothing: the stream is corked by now.
    EXPECT_NE(server.Pactl({ "list", "sink-inputs" }).find("Corked: yes"), std::string::npos)
        << server.Pactl({ "list", "sink-inputs" });

    son->Play();
    EXPECT_TRUE(son->Playing());
    EXPECT_GE(son->Position(), stoppedAt);
    ASSERT_TRUE(RunUntil(loop, [&] { return !son->Playing(); }));
    EXPECT_EQ(son->Position(), son->Length());
    RunLoop(loop, 200ms);
    e2e::Recording recording = recorder.Stop();
    e2e::Hearing hearing(e2e::RmsEnvelope(recording));
    milliseconds stop = recording.At(stopped);
    milliseconds after = 400ms - hearing.SoundBetween(stop, stop + 400ms);
    std::cout << "silent " << Ms(after) << " of the 400 ms after Stop\n";
    EXPECT_GE(after, 340ms) << "the buzz went on after Stop" << recording.Kept();
    // The rest of the buzz, and only the rest, after the second Play.
    milliseconds rest = hearing.SoundBetween(stop + 400ms, stop + 2000ms);
    EXPECT_GE(rest, milliseconds(1000 - stoppedAt - 60)) << recording.Kept();
    EXPECT_LE(rest, milliseconds(1000 - stoppedAt + 60)) << recording.Kept();
}

TEST_P(PulseSoundTest, MediaPlayerReplaysAFinishedSoundFromTheStart)
{
    PulseSound sound(loop);
    sound::MediaPlayer son(sound, "mous.wav");
    son.Play();
    ASSERT_TRUE(RunUntil(loop, [&] { return son.GetMode() != sound::Mode::Playing; }));
    ASSERT_EQ(son.Position(), son.Length());
    // At the end, the device's own Play does nothing...
    son.Play();
    EXPECT_EQ(son.GetMode(), sound::Mode::Playing) << "the player did not rewind";
    EXPECT_LT(son.Position(), son.Length());
    ASSERT_TRUE(RunUntil(loop, [&] { return son.GetMode() != sound::Mode::Playing; }));
    EXPECT_EQ(son.Position(), son.Length());
    son.Close();
    EXPECT_THROW(son.Play(), sound::NotOpenError);
    EXPECT_THROW(son.Stop(), sound::NotOpenError);
    EXPECT_THROW(son.Length(), sound::NotOpenError);
}

TEST_P(PulseSoundTiming, SquishReplacesTheBuzzAtOnce)
{
    PulseSound sound(loop);
    auto son = sound.Open("mous.wav");
    auto pouic = sound.Open("prrr.wav");
    e2e::Recorder recorder = Record();
    son->Play();
    RunLoop(loop, 400ms);
    Clock::time_point touched = Clock::now();
    son->Stop();
    pouic->Play();
    // As the squash does: the loop held for 200 ms.
    std::this_thread::sleep_for(200ms);
    RunLoop(loop, 400ms);
    e2e::Recording recording = recorder.Stop();
    size_t tenMs = size_t(recording.rate / 100);
    std::span<const int16_t> start = std::span<const int16_t>(squish).first(5 * tenMs);
    std::span<const int16_t> around = e2e::Slice(recording, recording.At(touched) - 100ms, 500ms);
    e2e::Match found = e2e::BestMatch(around, start);
    milliseconds at = milliseconds(found.offset * 1000 / size_t(recording.rate)) - 100ms;
    // Scored by its pieces of 10 ms: a block the server drops (PipeWire
    // without realtime scheduling, on a loaded machine) spoils one or two.
    double heard = e2e::MedianChunkScore(around.subspan(found.offset), start, tenMs);
    // The buzz sounds up to the squish: no gap between them. Read on the
    // recording alone, since where the touch falls on it is only as good as
    // the recorder's clock (a quantum, more on a loaded machine), which once
    // put this squish 33 ms before the touch.
    milliseconds squishStart = recording.At(touched) + at;
    milliseconds buzzJustBefore = e2e::Hearing(e2e::RmsEnvelope(recording)).SoundBetween(squishStart - 50ms, squishStart);
    std::cout << "squish (" << heard << ") from " << Ms(at) << " after the touch, the buzz heard " << Ms(buzzJustBefore)
              << " of the 50 ms before it\n";
    ASSERT_GT(heard, 0.9) << "no squish heard" << recording.Kept();
    // A quantum the server drops leaves 29 ms.
    EXPECT_GE(buzzJustBefore, 25ms) << "a gap before the squish" << recording.Kept();
    EXPECT_LE(at, 50ms) << recording.Kept();
    // The squish alone: the buzz has gone. PipeWire resamples the file
    // itself, which alone leaves the squish matching 0.93-0.97 (PulseAudio:
    // 0.99); a buzz still sounding at half the squish's level brings every
    // piece to about 0.89, at its full level about 0.7. Half of the first
    // tenth of a second with the buzz under it fails too.
    double alone = e2e::MedianChunkScore(around.subspan(found.offset), std::span<const int16_t>(squish).first(10 * tenMs), tenMs);
    std::cout << "the squish's first tenth of a second matches " << alone << "\n";
    EXPECT_GT(alone, GetParam().server == Server::PipeWire ? 0.9 : 0.95) << "something else sounds with the squish"
                                                                          << recording.Kept();
}

TEST_P(PulseSoundTest, ALostServerIsToldOnceAndTheSoundComesBackWithIt)
{
    PulseSound sound(loop);
    auto son = sound.Open("mous.wav");
    son->Play();
    RunLoop(loop, 200ms);
    server.Kill();
    ASSERT_TRUE(RunUntil(loop, [&] { return !son->Playing(); })) << "the loss was never noticed";
    int32_t lostAt = son->Position();
    EXPECT_LT(lostAt, son->Length());
    int reports = 0;
    for (Clock::time_point end = Clock::now() + 2500ms; Clock::now() < end;) {
        try {
            son->Play();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "cannot play mous.wav: the sound device is gone");
            ++reports;
        }
        RunLoop(loop, 50ms);
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(son->Playing());
    EXPECT_EQ(son->Position(), lostAt);

    server.Restart();
    bool back = RunUntil(loop, [&] {
        son->Play();
        return son->Playing();
    }, PulseSound::ReopenInterval + 2s);
    ASSERT_TRUE(back) << "the sound never came back with the server";
    EXPECT_GE(son->Position(), lostAt);
    ASSERT_TRUE(RunUntil(loop, [&] { return !son->Playing(); }));
    EXPECT_EQ(son->Position(), son->Length());
}

// Nothing waits for the server: a close with the server gone returns at once.
TEST_P(PulseSoundTest, ClosingWithTheServerGoneReturnsAtOnce)
{
    auto sound = std::make_unique<PulseSound>(loop);
    auto son = sound->Open("mous.wav");
    son->Play();
    RunLoop(loop, 200ms);
    server.Kill();
    auto closed = std::async(std::launch::async, [&] {
        son.reset();
        sound.reset();
    });
    EXPECT_EQ(closed.wait_for(2s), std::future_status::ready) << "the close waits";
}

// A server with its queue of clients still to be let in full, as when many
// start at once: PulseAudio's holds five, and while it is full a connection
// is refused as if no server were there. Filled here while the server is
// stopped, and let in 40 ms later, within the first Open's wait.
class FullQueue : public PulseSoundTest { };

TEST_P(FullQueue, TheFirstOpenAsksAgainWithinItsWait)
{
    std::string address = *server.ClientEnv().at("PULSE_SERVER");
    address.erase(0, std::string("unix:").size());
    server.Signal(SIGSTOP);
    std::vector<int> queued;
    for (int i = 0; i < 100; ++i) {
        int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0) << strerror(errno);
        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        address.copy(name.sun_path, sizeof name.sun_path - 1);
        int connected = connect(client, reinterpret_cast<sockaddr*>(&name), sizeof name);
        int error = errno;
        queued.push_back(client);
        if (connected != 0) {
            EXPECT_EQ(error, EAGAIN) << strerror(error);
            break;
        }
    }
    EXPECT_LT(queued.size(), 100u) << "the queue never filled";
    auto resumed = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(40ms);
        server.Signal(SIGCONT);
    });
    PulseSound sound(loop);
    std::unique_ptr<SoundDevice> son;
    EXPECT_NO_THROW(son = sound.Open("mous.wav"));
    resumed.wait();
    for (int fd : queued)
        close(fd);
    ASSERT_TRUE(son);
    son->Play();
    EXPECT_TRUE(RunUntil(loop, [&] { return !son->Playing(); })) << "never played to its end";
    EXPECT_EQ(son->Position(), son->Length());
}

INSTANTIATE_TEST_SUITE_P(Servers, FullQueue, testing::Values(Listening { Server::PulseAudio }),
    [](const testing::TestParamInfo<Listening>& info) { return Name(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, PulseSoundTest, testing::Values(Listening { Server::PulseAudio }, Listening { Server::PipeWire }),
    [](const testing::TestParamInfo<Listening>& info) { return Name(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, PulseSoundTiming,
    testing::Values(Listening { Server::PulseAudio }, Listening { Server::PipeWire },
        Listening { Server::PulseAudio, e2e::RecorderLatency::Low10ms },
        Listening { Server::PipeWire, e2e::RecorderLatency::Low10ms }),
    [](const testing::TestParamInfo<Listening>& info) { return Name(info.param); });

// -- Without a server ------------------------------------------------------------

class NoServerTest : public ::testing::Test {
protected:
    NoServerTest() { std::filesystem::current_path(temp.Path()); }
    ~NoServerTest() override { std::filesystem::current_path(previous); }

    std::filesystem::path previous = std::filesystem::current_path();
    e2e::TempDir temp;
    ClientEnv env { {
        { "PULSE_SERVER", "unix:" + (temp.Path() / "nobody-here").string() },
        { "XDG_RUNTIME_DIR", temp.Path().string() },
        { "PULSE_RUNTIME_PATH", temp.Path().string() },
    } };
    EventLoop loop;
};

TEST_F(NoServerTest, OpenSaysThereIsNoSoundOutputNotThatTheFileIsAtFault)
{
    std::filesystem::copy_file(WaveDir / "mous.wav", temp.Path() / "mous.wav");
    PulseSound sound(loop);
    try {
        sound.Open("mous.wav");
        FAIL() << "opened with no server";
    } catch (const NoSoundServer& error) {
        std::string message = error.what();
        EXPECT_EQ(message.rfind("no sound output: no sound server answers (", 0), 0u) << message;
        EXPECT_EQ(message.find("mous.wav"), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "pulse")) << "a server was started";
}

TEST_F(NoServerTest, ABadFileIsToldFirst)
{
    PulseSound sound(loop);
    try {
        sound.Open("mous.wav");
        FAIL() << "opened a missing file";
    } catch (const NoSoundServer& error) {
        FAIL() << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot open mous.wav: No such file or directory");
    }
}

} // namespace
} // namespace tarvick::platform::pulse
