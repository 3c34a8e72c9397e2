// A decoded sound put into a stream's rate and channels: its length in
// milliseconds kept, its waveform too.
#include "harness/wave_file.h"
#include "measure.h"
#include "platform/wave/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarvick::platform::wave {
namespace {

using namespace std::chrono_literals;

// `channels` copies of a 440 Hz sine at `rate`, each scaled by its
// channel's number plus one.
Pcm Sine(int rate, int channels, std::chrono::milliseconds length)
{
    Pcm pcm { rate, channels, {} };
    std::vector<int16_t> sine = e2e::Sine(440, length, 8000, rate);
    for (int16_t sample : sine)
        for (int c = 0; c < channels; ++c)
            pcm.samples.push_back(int16_t(sample * (c + 1) / channels));
    return pcm;
}

struct Conversion {
    const char* name;
    int fromRate, fromChannels, toRate, toChannels;
};

void PrintTo(const Conversion& row, std::ostream* out) { *out << row.name; }

const Conversion Conversions[] = {
    { "MonoToStereoAtTwiceTheRate", 22050, 1, 44100, 2 },
    { "StereoToMonoAtHalfTheRate", 44100, 2, 22050, 1 },
    { "SixChannelsToStereo", 48000, 6, 48000, 2 },
    { "CdToDvdRate", 44100, 2, 48000, 2 },
    { "SameFormat", 22050, 1, 22050, 1 },
};

class Converted : public testing::TestWithParam<Conversion> { };

TEST_P(Converted, KeepsItsLengthAndItsWaveform)
{
    const Conversion& row = GetParam();
    Pcm from = Sine(row.fromRate, row.fromChannels, 500ms);
    Pcm to = Convert("mous.wav", from, row.toRate, row.toChannels);
    EXPECT_EQ(to.rate, row.toRate);
    ASSERT_EQ(to.channels, row.toChannels);
    EXPECT_EQ(to.Frames(), int64_t(row.toRate) / 2) << "half a second long";
    // Every channel is the mix of the source's, for one channel or more
    // than two; two stay two.
    Pcm expected = Sine(row.toRate, 1, 500ms);
    for (int c = 0; c < to.channels; ++c) {
        double likeness = Likeness(Channel(to, c), expected.samples);
        EXPECT_GT(likeness, 0.999) << "channel " << c;
        // Source channel k is at (k + 1) / n of the sine's level.
        int n = row.fromChannels;
        double level = n == 2 && to.channels == 2 ? (c + 1) / 2.0 : (n + 1) / (2.0 * n);
        EXPECT_NEAR(Rms(Channel(to, c)) / Rms(expected.samples), level, 0.02) << "channel " << c;
    }
    if (row.fromChannels != 2 && to.channels == 2) {
        EXPECT_EQ(Channel(to, 0), Channel(to, 1)) << "not the same mix on both sides";
    }
}

INSTANTIATE_TEST_SUITE_P(Wave, Converted, testing::ValuesIn(Conversions),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Further apart than libsamplerate bridges in one pass.
TEST(Convert, AOneHertzFileKeepsItsLengthAtADevicesRate)
{
    Pcm from { 1, 1, std::vector<int16_t>(40, 1000) };
    Pcm to = Convert("mous.wav", from, 8000, 1);
    EXPECT_EQ(to.Frames(), 40 * 8000);
    EXPECT_NEAR(to.samples[to.samples.size() / 2], 1000, 10) << "the level is lost";
}

} // namespace
} // namespace tarvick::platform::wave
