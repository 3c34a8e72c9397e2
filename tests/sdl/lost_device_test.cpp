// A device the system takes away while the program runs, as when the sound
// server goes: the disk driver stands in, writing to /dev/full, which fails
// its first flush, and SDL then stops the device for good.
#include "platform/sdl/sdl.h"
#include "sound/media_player.h"
#include "test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace tarvick::platform::sdl {
namespace {

using namespace std::chrono_literals;
using sdltest::ScopedEnv;
using sdltest::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr int Rate = 22050;

std::string GoneMessage(const std::string& file) { return "cannot play " + file + ": the sound device is gone"; }

// Every output device SDL has open (their ids start at 2) is stopped.
bool EveryDeviceStopped()
{
    for (SDL_AudioDeviceID id = 2; id < 16; ++id)
        if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED)
            return false;
    return true;
}

class LostDeviceTest : public ::testing::Test {
protected:
    LostDeviceTest()
    {
        data = sdltest::Pcm16Pattern(Rate * 2); // 2 s: never over before it is lost
        sdltest::WriteFile("mous.wav", sdltest::WaveFile({}, data));
        sdltest::WriteFile("prrr.wav", sdltest::WaveFile({}, data));
    }

    // Opens `file` on a device that is lost at its first flush.
    std::unique_ptr<SoundDevice> OpenDoomed(const std::string& file = "mous.wav")
    {
        ScopedEnv full { "SDL_DISKAUDIOFILE", "/dev/full" };
        return sound.Open(file);
    }

    // Played until SDL gives the device up.
    void PlayUntilLost(SoundDevice& device)
    {
        device.Play();
        ASSERT_TRUE(WaitUntil([&] { return !device.Playing(); }, 5s)) << "the device was never lost";
        ASSERT_LT(device.Position(), device.Length()) << "it played to the end instead";
    }

    // Later devices open and write here, or fail to open.
    void DevicesOpen() { output.emplace("SDL_DISKAUDIOFILE", (dir.Path() / "out.raw").string()); }
    void DevicesFail() { output.emplace("SDL_DISKAUDIOFILE", (dir.Path() / "no" / "such" / "folder").string()); }

    // Play, which must throw the loss's report or nothing; true if it threw.
    static bool PlayReports(SoundDevice& device, const std::string& file = "mous.wav")
    {
        try {
            device.Play();
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), GoneMessage(file));
            return true;
        }
        return false;
    }

    sdltest::TempDirectory dir;
    ScopedEnv driver { "SDL_AUDIODRIVER", "disk" };
    ScopedEnv delay { "SDL_DISKAUDIODELAY", std::nullopt };
    std::optional<ScopedEnv> output;
    std::string data;
    SdlSound sound;
};

TEST_F(LostDeviceTest, LostDeviceIsNotPlayingAndItsPositionStands)
{
    auto device = OpenDoomed();
    PlayUntilLost(*device);
    int32_t lostAt = device->Position();
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(device->Playing());
    EXPECT_EQ(device->Position(), lostAt);
    EXPECT_EQ(device->Length(), 2000);
}

TEST_F(LostDeviceTest, PlayOpensItAfreshAndTheSoundGoesOnFromWhereItStood)
{
    int32_t lostAt = 0;
    {
        auto device = OpenDoomed();
        PlayUntilLost(*device);
        lostAt = device->Position();
        DevicesOpen();
        ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
        EXPECT_FALSE(PlayReports(*device));
        EXPECT_TRUE(device->Playing());
        ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));
        EXPECT_EQ(device->Position(), device->Length());
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "audio left running after the last device closed";

    // Read once the device is closed: until then SDL's thread may still be
    // writing the last of the sound it was given. The new device wrote
    // silence while paused, then the rest of the sound from where the old
    // one stood, then silence.
    std::string written = sdltest::ReadFile(dir.Path() / "out.raw");
    size_t first = written.find_first_not_of('\0');
    size_t last = written.find_last_not_of('\0');
    ASSERT_NE(first, std::string::npos) << "nothing was played";
    size_t played = (last - first + 2) & ~size_t { 1 };
    ASSERT_LE(played, data.size());
    EXPECT_EQ(written.substr(first, played), data.substr(data.size() - played))
        << "what was played is not the end of the sound";
    size_t leftAfter = data.size() - size_t(lostAt) * Rate / 1000 * 2;
    EXPECT_LE(played, leftAfter + 4) << "it went back before " << lostAt << " ms";
    EXPECT_GE(played + 2 * Rate / 1000 * 2, leftAfter) << "it skipped ahead of " << lostAt << " ms";
}

TEST_F(LostDeviceTest, FailedReopenIsReportedOnceAndTriedAgainAfterTheInterval)
{
    auto device = OpenDoomed();
    PlayUntilLost(*device);
    DevicesFail();
    EXPECT_TRUE(PlayReports(*device));
    EXPECT_FALSE(device->Playing());
    Clock::time_point tried = Clock::now();

    // A device could open now, but the next try is not due yet.
    DevicesOpen();
    EXPECT_FALSE(PlayReports(*device));
    if (Clock::now() - tried < SdlSound::ReopenInterval) {
        EXPECT_FALSE(device->Playing()) << "opened again before the interval was up";
    }

    std::this_thread::sleep_until(tried + SdlSound::ReopenInterval + 20ms);
    EXPECT_FALSE(PlayReports(*device));
    EXPECT_TRUE(device->Playing());
}

TEST_F(LostDeviceTest, OneLossOfEveryDeviceIsOneReportUntilADeviceOpensAgain)
{
    auto son = OpenDoomed("mous.wav");
    auto pouic = OpenDoomed("prrr.wav");
    PlayUntilLost(*son);
    // The squish's device, never played, goes the same way.
    ASSERT_TRUE(WaitUntil(EveryDeviceStopped, 5s));
    DevicesFail();
    EXPECT_TRUE(PlayReports(*son));
    EXPECT_FALSE(PlayReports(*pouic, "prrr.wav")) << "the same loss reported twice";

    // Back, then gone again: a new loss, a new report.
    std::this_thread::sleep_for(SdlSound::ReopenInterval + 20ms);
    {
        ScopedEnv full { "SDL_DISKAUDIOFILE", "/dev/full" };
        EXPECT_FALSE(PlayReports(*son));
    }
    ASSERT_TRUE(WaitUntil([&] { return !son->Playing(); }, 5s)) << "the new device was never lost";
    std::this_thread::sleep_for(SdlSound::ReopenInterval + 20ms);
    EXPECT_TRUE(PlayReports(*son));
}

// What the program does every tick: the buzz's keep-alive. Only the first
// tick after the loss reports it, and the buzz comes back by itself.
TEST_F(LostDeviceTest, KeepAliveOnALostBuzzReportsOnceAndResumesWhenADeviceOpens)
{
    std::optional<sound::MediaPlayer> player;
    {
        ScopedEnv full { "SDL_DISKAUDIOFILE", "/dev/full" };
        player.emplace(sound, "mous.wav");
    }
    sound::MediaPlayer& son = *player;
    son.Play();
    ASSERT_TRUE(WaitUntil([&] { return son.GetMode() != sound::Mode::Playing; }, 5s));
    ASSERT_LT(son.Position(), son.Length());
    DevicesFail();
    int reports = 0;
    int ticks = 0;
    for (Clock::time_point end = Clock::now() + 2500ms; Clock::now() < end; ++ticks) {
        try {
            sound::BuzzKeepAlive(son);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), GoneMessage("mous.wav"));
            ++reports;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(reports, 1) << "over " << ticks << " ticks";

    DevicesOpen();
    bool resumed = WaitUntil([&] {
        sound::BuzzKeepAlive(son);
        return son.GetMode() == sound::Mode::Playing;
    }, SdlSound::ReopenInterval + 500ms);
    EXPECT_TRUE(resumed);
}

TEST_F(LostDeviceTest, ClosingALostDeviceReturns)
{
    auto device = OpenDoomed();
    PlayUntilLost(*device);
    auto closed = std::async(std::launch::async, [&] { device.reset(); });
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready) << "closing a lost device hangs";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

} // namespace
} // namespace tarvick::platform::sdl
