// The fuzzer's seed corpus, replayed through the same entry on every test
// run: the hand-made edge cases beside this file and the project's own two
// wave files.
#include "wave_fuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

class Corpus : public testing::TestWithParam<fs::path> { };

// What the fuzzer checks: no crash, no hang, no sanitizer report (in a
// sanitized build), Position within 0..Length.
TEST_P(Corpus, GoesThroughTheWholeWavePath)
{
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FuzzWaveFile(bytes);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Corpus, testing::ValuesIn(CorpusFiles()), [](const auto& info) {
    std::string name = info.param.stem().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

} // namespace
} // namespace tarvick::fuzz
