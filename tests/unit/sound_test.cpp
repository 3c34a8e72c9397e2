/*
 * Drives a MediaPlayer against a recording sound device and checks both what the player reports
 * and which calls reach the device. Playback follows a virtual clock that stands still until a
 * test moves it, so positions come out exact to the millisecond. A file has to be added to the
 * recording sound before a player opens it. The later tests hand such a player to BuzzKeepAlive,
 * first at single moments of a sound, then tick after tick over several loops.
 */
#include "platform/memory/memory.h"
#include "sound/media_player.h"

#include <gtest/gtest.h>

namespace tarvick::sound {
namespace {

using platform::memory::RecordingSound;
using platform::memory::VirtualClock;

struct PlayerFixture : testing::Test {
    // Leaves out the first entry, logged when son opened the file; the log must hold at least that
    // one.
    std::vector<std::string> LogSinceOpen() const { return { sound.log.begin() + 1, sound.log.end() }; }

    VirtualClock clock;
    RecordingSound sound { clock };
    // Members are initialised in the order they are declared, so this comma expression adds the
    // file before son opens it.
    bool fileAdded = (sound.AddFile("mous.wav", 1000), true);
    MediaPlayer son { sound, "mous.wav" };
};

TEST_F(PlayerFixture, PlayAtTheEndRewindsFirst)
{
    son.Play();
    // 500 ms past the end: the position stops at the length instead of running on to 1500.
    clock.now += 1500;
    EXPECT_EQ(son.Position(), son.Length());
    EXPECT_EQ(son.GetMode(), Mode::Stopped);
    son.Play();
    EXPECT_EQ(LogSinceOpen(), (std::vector<std::string> { "mous.wav Play", "mous.wav Seek", "mous.wav Play" }));
    EXPECT_EQ(son.Position(), 0);
    EXPECT_EQ(son.GetMode(), Mode::Playing);
}

TEST_F(PlayerFixture, PlayElsewhereCarriesOnFromThePosition)
{
    son.Play();
    clock.now += 300;
    son.Stop();
    son.Play();
    clock.now += 100;
    // 300 ms before the Stop and 100 ms after the second Play. Away from the end Play does not
    // rewind, so no Seek is logged.
    EXPECT_EQ(son.Position(), 400);
    EXPECT_EQ(LogSinceOpen(), (std::vector<std::string> { "mous.wav Play", "mous.wav Stop", "mous.wav Play" }));
}

TEST_F(PlayerFixture, AfterCloseTheOperationsFailAndCloseDoesNothing)
{
    son.Close();
    EXPECT_FALSE(son.IsOpen());
    EXPECT_THROW(son.Play(), NotOpenError);
    EXPECT_THROW(son.Stop(), NotOpenError);
    EXPECT_THROW(son.Length(), NotOpenError);
    // Unlike the calls above, these two answer on a closed player instead of throwing.
    EXPECT_EQ(son.Position(), 0);
    EXPECT_EQ(son.GetMode(), Mode::NotReady);
    son.Close();
    EXPECT_EQ(LogSinceOpen(), std::vector<std::string> { "mous.wav Close" });
}

TEST(Player, AnOpenPlayerIsClosedWhenDestroyed)
{
    VirtualClock clock;
    RecordingSound sound { clock };
    sound.AddFile("prrr.wav", 400);
    {
        MediaPlayer pouic(sound, "prrr.wav");
        pouic.Play();
    }
    EXPECT_EQ(sound.log.back(), "prrr.wav Close");
    EXPECT_FALSE(sound.State("prrr.wav")->open);
}

TEST(Player, OpeningCarriesTheLoadersText)
{
    VirtualClock clock;
    RecordingSound sound { clock };
    sound.AddBrokenFile("mous.wav", "cannot load mous.wav: Complex WAVE files not supported");
    try {
        MediaPlayer son(sound, "mous.wav");
        FAIL() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot load mous.wav: Complex WAVE files not supported");
    }
}

struct KeepAliveCase {
    const char* name;
    int32_t length;
    int64_t playedFor; // ms since a Play from the start; < 0: stopped at -playedFor
    bool plays;
};

void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }

class KeepAlive : public testing::TestWithParam<KeepAliveCase> { };

TEST_P(KeepAlive, PlaysInTheLastTwoHundredMillisecondsAndWhenSilent)
{
    VirtualClock clock;
    RecordingSound sound { clock };
    sound.AddFile("mous.wav", GetParam().length);
    MediaPlayer son(sound, "mous.wav");
    son.Play();
    clock.now += std::abs(GetParam().playedFor);
    if (GetParam().playedFor < 0)
        son.Stop();
    // Taken after the first Play, whose entry would otherwise pass for one made by the keep-alive.
    size_t before = sound.log.size();

    BuzzKeepAlive(son);

    bool played = sound.log.size() > before && sound.log.back() == "mous.wav Play";
    EXPECT_EQ(played, GetParam().plays);
}

// The limit is strict: at 800 of 1000 ms exactly 200 remain and nothing is played, at 801 only 199
// remain and Play is called. A 150 ms sound is within the limit from its start.
INSTANTIATE_TEST_SUITE_P(Cases, KeepAlive,
    testing::Values(KeepAliveCase { "midBuzz", 1000, 500, false },
        KeepAliveCase { "justBeforeTheLastTwoHundred", 1000, 800, false },
        KeepAliveCase { "inTheLastTwoHundred", 1000, 801, true },
        KeepAliveCase { "atTheEnd", 1000, 1000, true },
        KeepAliveCase { "stopped", 1000, -300, true },
        KeepAliveCase { "shorterThanTwoHundred", 150, 0, true },
        KeepAliveCase { "shortAndPlaying", 150, 20, true }),
    [](const auto& info) { return std::string(info.param.name); });

// The buzz of 1000 ms, kept alive at every tick.
TEST_F(PlayerFixture, ABuzzLoopsWithAtMostATickOfSilence)
{
    son.Play();
    int64_t silent = 0, longestSilence = 0;
    for (clock.now = 50; clock.now <= 5000; clock.now += 50) {
        silent = son.GetMode() == Mode::Playing ? 0 : silent + 50;
        longestSilence = std::max(longestSilence, silent);
        BuzzKeepAlive(son);
    }
    EXPECT_LE(longestSilence, 50);
    // Plays in the last 200 ms do not seek. Only the ticks at 1000, 2000, 3000, 4000 and 5000 find
    // the buzz ended, and each rewinds it once.
    EXPECT_EQ(std::count(sound.log.begin(), sound.log.end(), "mous.wav Seek"), 5);
}

} // namespace
} // namespace tarvick::sound
