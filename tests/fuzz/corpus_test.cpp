// The fuzzer's seed corpus, replayed through the same entry on every test
// run: the hand-made edge cases beside this file and the project's own two
// wave files.
#include "wave_fuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tarvick::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles()
{
    std::vector<fs::path> files { fs::path(TARVICK_WAVE_DIR) / "mous.wav", fs::path(TARVICK_WAVE_DIR) / "prrr.wav" };
    for (const auto& entry : fs::directory_iterator(TARVICK_FUZZ_CORPUS))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin() + 2, files.end());
    return files;
}

// What each file is, and so what the program must do with it at start-up:
// play what libsndfile decodes, refuse what is broken or beyond it. A file
// added to the corpus gets its line here.
const std::map<std::string, WaveOutcome> Expected {
    { "mous.wav", WaveOutcome::Played },
    { "prrr.wav", WaveOutcome::Played },
    // Formats libsndfile decodes; more than two channels are mixed down.
    { "alaw-stereo-8000.wav", WaveOutcome::Played },
    { "bits-12.wav", WaveOutcome::Played },
    { "extensible-6ch.wav", WaveOutcome::Played },
    { "float32-stereo-48000.wav", WaveOutcome::Played },
    { "float64-mono.wav", WaveOutcome::Played },
    { "ima-adpcm-mono.wav", WaveOutcome::Played },
    { "many-channels.wav", WaveOutcome::Played },
    { "ms-adpcm-mono.wav", WaveOutcome::Played },
    { "mulaw-8000.wav", WaveOutcome::Played },
    { "pcm16-mono-8000.wav", WaveOutcome::Played },
    { "pcm24-mono.wav", WaveOutcome::Played },
    { "pcm32-stereo.wav", WaveOutcome::Played },
    { "rate-one-hertz.wav", WaveOutcome::Played },
    // A block alignment of zero: libsndfile works out its own.
    { "block-align-zero.wav", WaveOutcome::Played },
    // Sound enough: an empty data chunk is a sound of no length; an odd-sized
    // chunk's pad byte and a second format chunk after the first are skipped.
    { "header-only-no-data.wav", WaveOutcome::Played },
    { "list-odd-chunk-junk-after.wav", WaveOutcome::Played },
    { "two-fmt-chunks.wav", WaveOutcome::Played },
    // Beyond what is played: a rate no sound device takes, no channels.
    { "rate-huge.wav", WaveOutcome::Refused },
    { "zero-channels.wav", WaveOutcome::Refused },
    // Broken: not a wave, cut short in its header.
    { "empty.wav", WaveOutcome::Refused },
    { "not-riff.wav", WaveOutcome::Refused },
    { "text.wav", WaveOutcome::Refused },
    { "truncated-in-fmt.wav", WaveOutcome::Refused },
    // Slips of the writer that leave the sound whole: a RIFF size that
    // disagrees with the chunks, the data before the format chunk, a data
    // chunk claiming more than the file holds (what it holds plays, as it
    // does in other players).
    { "riff-size-wrong.wav", WaveOutcome::Played },
    { "data-before-fmt.wav", WaveOutcome::Played },
    { "data-claims-more.wav", WaveOutcome::Played },
    { "data-claims-4gib.wav", WaveOutcome::Played },
    { "found-data-claims-4gib-after-fmt.wav", WaveOutcome::Played },
    // Half a frame at the end of the data: dropped, the rest plays.
    { "pcm8-stereo-odd-data.wav", WaveOutcome::Played },
};

const char* Name(WaveOutcome outcome) { return outcome == WaveOutcome::Played ? "played" : "refused"; }

class Corpus : public testing::TestWithParam<fs::path> { };

// What the fuzzer checks: no crash, no hang, no sanitizer report (in a
// sanitized build), Position within 0..Length.
TEST_P(Corpus, GoesThroughTheWholeWavePath)
{
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WaveOutcome outcome = FuzzWaveFile(bytes);
    std::string name = GetParam().filename().string();
    auto expected = Expected.find(name);
    ASSERT_NE(expected, Expected.end()) << name << " " << Name(outcome) << ", and the table says nothing of it";
    EXPECT_EQ(Name(outcome), std::string(Name(expected->second))) << name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus, testing::ValuesIn(CorpusFiles()), [](const auto& info) {
    std::string name = info.param.stem().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

} // namespace
} // namespace tarvick::fuzz
