// PulseSound on a real sound server of the test's own: what the players do,
// and what a recording of the sink hears.
#include "harness/audio_analysis.h"
#include "harness/temp_dir.h"
#include "platform/pulse/pulse.h"
#include "sound/media_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarvick::platform::pulse {
namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::milliseconds;

const std::filesystem::path WaveDir { TARVICK_WAVE_DIR };

// The process's environment made to reach `env`'s server only, for a while.
class ClientEnv {
public:
    explicit ClientEnv(const e2e::EnvChanges& env)
    {
        for (const auto& [name, value] : env) {
            const char* old = std::getenv(name.c_str());
            saved_.push_back({ name, old ? std::optional<std::string>(old) : std::nullopt });
            Set(name, value);
        }
    }
    ~ClientEnv()
    {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }

private:
    static void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The program's loop, for `duration`: waits on the sound's descriptors and
// deadline, and dispatches.
void RunLoop(PulseSound& sound, milliseconds duration)
{
    Clock::time_point until = Clock::now() + duration;
    while (Clock::now() < until) {
        std::vector<pollfd> fds;
        std::optional<Clock::time_point> due = sound.Prepare(fds);
        Clock::time_point limit = due ? std::min(*due, until) : until;
        auto wait = std::chrono::duration_cast<milliseconds>(limit - Clock::now()).count();
        ::poll(fds.data(), fds.size(), int(std::max<long>(0, wait + 1)));
        sound.Dispatch(fds);
    }
}

// Runs the loop until `done` holds, up to `limit`.
bool RunUntil(PulseSound& sound, const std::function<bool()>& done, milliseconds limit = 5s)
{
    Clock::time_point until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        RunLoop(sound, 5ms);
    }
    return true;
}

class PulseSoundTest : public ::testing::Test {
protected:
    PulseSoundTest()
    {
        std::filesystem::current_path(temp.Path());
        std::filesystem::copy_file(WaveDir / "mous.wav", temp.Path() / "mous.wav");
        std::filesystem::copy_file(WaveDir / "prrr.wav", temp.Path() / "prrr.wav");
    }
    ~PulseSoundTest() override { std::filesystem::current_path(previous); }

    std::filesystem::path previous = std::filesystem::current_path();
    e2e::TempDir temp;
    e2e::PulseAudio server { temp.Sub("pulse") };
    ClientEnv env { server.ClientEnv() };
    std::vector<int16_t> buzz = e2e::ReadWaveFile(WaveDir / "mous.wav", e2e::PulseAudio::RecordRate);
    std::vector<int16_t> squish = e2e::ReadWaveFile(WaveDir / "prrr.wav", e2e::PulseAudio::RecordRate);
};

TEST_F(PulseSoundTest, PlayRunsOnByItselfToExactlyTheLengthAndIsHeard)
{
    PulseSound sound;
    auto son = sound.Open("mous.wav");
    ASSERT_EQ(son->Length(), 1000);
    e2e::Recorder recorder = server.Record(temp.Path() / "rec.raw");
    Clock::time_point played = Clock::now();
    son->Play();
    EXPECT_TRUE(son->Playing());
    std::vector<int32_t> positions;
    ASSERT_TRUE(RunUntil(sound, [&] {
        positions.push_back(son->Position());
        return !son->Playing();
    }));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(son->Position(), son->Length());
    RunLoop(sound, 200ms);
    e2e::Recording recording = recorder.Stop();
    e2e::Hearing hearing(e2e::RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound());
    std::cout << "heard from " << (*hearing.FirstSound() - recording.At(played)).count() << " ms after Play, for "
              << (*hearing.LastSoundEnd() - *hearing.FirstSound()).count() << " ms\n";
    e2e::Match match = e2e::BestMatch(recording.samples, std::span<const int16_t>(buzz).subspan(2205, 2205));
    EXPECT_GT(match.score, 0.9);
}

TEST_F(PulseSoundTest, SquishReplacesTheBuzzAtOnce)
{
    PulseSound sound;
    auto son = sound.Open("mous.wav");
    auto pouic = sound.Open("prrr.wav");
    e2e::Recorder recorder = server.Record(temp.Path() / "rec.raw");
    son->Play();
    RunLoop(sound, 500ms);
    Clock::time_point touched = Clock::now();
    son->Stop();
    pouic->Play();
    RunLoop(sound, 600ms);
    e2e::Recording recording = recorder.Stop();
    std::span<const int16_t> start = std::span<const int16_t>(squish).first(size_t(recording.rate / 20));
    std::span<const int16_t> around = e2e::Slice(recording, recording.At(touched) - 100ms, 500ms);
    e2e::Match found = e2e::BestMatch(around, start);
    milliseconds at = milliseconds(found.offset * 1000 / size_t(recording.rate)) - 100ms;
    std::cout << "squish " << found.score << " at " << at.count() << " ms after the touch\n";
    EXPECT_GT(found.score, 0.9);
}

} // namespace
} // namespace tarvick::platform::pulse
