// The wave loader on files other programs write: sox makes each format from
// one sine, and what the loader decodes is held against sox's own reading of
// the file. Then the slips of a writer that leave the sound whole, mended,
// and the files that cannot be played, refused with what is wrong.
#include "harness/child_process.h"
#include "harness/requirement.h"
#include "harness/temp_dir.h"
#include "harness/wave_file.h"
#include "platform/wave/wave.h"
#include "measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tarvick::platform::wave {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<uint8_t> AsBytes(const std::string& text) { return { text.begin(), text.end() }; }

// What refused the file, or "(decoded)".
std::string DecodeError(const std::string& bytes)
{
    try {
        Decode("mous.wav", AsBytes(bytes));
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(decoded)";
}

// Runs sox in `dir`; its stderr in a failure's message.
testing::AssertionResult Sox(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), "sox");
    e2e::Command command;
    command.argv = args;
    command.cwd = dir;
    command.stderrFile = dir / "sox.err";
    e2e::ChildProcess sox(command);
    e2e::ExitStatus status = sox.WaitFor(20s);
    if (!status.ExitedWith(0))
        return testing::AssertionFailure() << "sox " << status.Describe() << ": " << sox.Stderr();
    return testing::AssertionSuccess();
}

std::vector<int16_t> Samples(const std::string& raw)
{
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

class SoxFiles : public testing::Test {
protected:
    void SetUp() override
    {
        TARVICK_REQUIRE(e2e::OnPath("sox"), "sox");
        // Half a second of 440 Hz at half of full scale.
        ASSERT_TRUE(Sox(dir.Path(), { "-n", "-r", "22050", "-c", "1", "-b", "16", "sine.wav", "synth", "0.5", "sine", "440",
            "vol", "0.5" }));
    }

    // sox's own reading of `file`: 16-bit (not dithered), first channel, its
    // own rate.
    std::vector<int16_t> SoxReading(const std::string& type, const std::string& file)
    {
        EXPECT_TRUE(Sox(dir.Path(), { "-D", "-t", type, file, "-t", "raw", "-e", "signed", "-b", "16", "reading.raw", "remix", "1" }));
        return Samples(e2e::ReadFile(dir.Path() / "reading.raw"));
    }

    Pcm Load(const std::string& file) { return wave::Load((dir.Path() / file).string()); }

    e2e::TempDir dir { "tarvick-wave" };
};

struct SoxFormat {
    const char* name;
    std::vector<std::string> options; // for the file sox writes
    int rate = 22050;
    int channels = 1;
    // How alike the loader's and sox's readings are; 1 for the lossless
    // formats, whose samples must be sox's own, while the lossy ones'
    // decoders may round apart.
    double likeness = 1;
    // Frames the loader may read past sox: a block codec's last block.
    int64_t lastBlock = 0;
    const char* type = "wav";
};

void PrintTo(const SoxFormat& row, std::ostream* out) { *out << row.name; }

const SoxFormat FormatsSoxWrites[] = {
    { "BigEndianRifx", { "-B" } },
    { "Float32", { "-e", "floating-point", "-b", "32" } },
    { "Float64", { "-e", "floating-point", "-b", "64" } },
    { "Signed24", { "-b", "24" } },
    { "Signed32", { "-b", "32" } },
    { "Unsigned8", { "-b", "8" } },
    { "ALaw", { "-e", "a-law" } },
    { "MuLaw", { "-e", "u-law" } },
    { "ImaAdpcm", { "-e", "ima-adpcm" }, 22050, 1, 0.999 },
    { "MsAdpcm", { "-e", "ms-adpcm" }, 22050, 1, 0.999 },
    { "Gsm", { "-r", "8000", "-e", "gsm-full-rate" }, 8000, 1, 0.99, 320 },
    { "ExtensibleSixChannels", { "-c", "6" }, 22050, 6 },
    { "Wave64", {}, 22050, 1, 1, 0, "w64" },
};

class SoxFormats : public SoxFiles, public testing::WithParamInterface<SoxFormat> { };

TEST_P(SoxFormats, DecodeAsSoxReadsThem)
{
    const SoxFormat& row = GetParam();
    std::vector<std::string> args { "sine.wav", "-t", row.type };
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("made.wav");
    ASSERT_TRUE(Sox(dir.Path(), args));
    std::vector<int16_t> reading = SoxReading(row.type, "made.wav");

    Pcm pcm = Load("made.wav");
    EXPECT_EQ(pcm.rate, row.rate);
    ASSERT_EQ(pcm.channels, row.channels);
    EXPECT_GE(pcm.Frames(), int64_t(reading.size())) << "shorter than sox reads it";
    EXPECT_LE(pcm.Frames(), int64_t(reading.size()) + row.lastBlock) << "longer than sox reads it";
    std::vector<int16_t> first = Channel(pcm, 0);
    for (int c = 1; c < pcm.channels; ++c)
        EXPECT_EQ(Channel(pcm, c), first) << "channel " << c;
    first.resize(reading.size());
    double likeness = Likeness(first, reading);
    double level = Rms(first) / Rms(reading);
    std::cout << row.name << ": " << pcm.Frames() << " frames, likeness " << likeness << ", level " << level << "\n";
    if (row.likeness == 1) {
        EXPECT_EQ(first, reading) << "not the samples sox reads";
    }
    EXPECT_GE(likeness, row.likeness);
    EXPECT_NEAR(level, 1.0, 0.01) << "louder or softer than sox reads it";
}

INSTANTIATE_TEST_SUITE_P(Wave, SoxFormats, testing::ValuesIn(FormatsSoxWrites),
    [](const testing::TestParamInfo<SoxFormat>& info) { return std::string(info.param.name); });

// sox writes no RF64; the file is laid out by hand around sox's samples.
TEST_F(SoxFiles, Rf64DecodesToItsSamples)
{
    ASSERT_TRUE(Sox(dir.Path(), { "sine.wav", "-t", "raw", "sine.raw" }));
    std::string data = e2e::ReadFile(dir.Path() / "sine.raw");
    e2e::WriteBytes(dir.Path() / "rf64.wav", e2e::Rf64FileBytes({}, data));
    Pcm pcm = Load("rf64.wav");
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_EQ(pcm.samples, Samples(data));
}

// A file of chunks laid out as a test says, around sox's sine.
class Slips : public SoxFiles {
protected:
    void SetUp() override
    {
        SoxFiles::SetUp();
        ASSERT_TRUE(Sox(dir.Path(), { "sine.wav", "-t", "raw", "sine.raw" }));
        data = e2e::ReadFile(dir.Path() / "sine.raw");
        format = e2e::WaveFileBytes({}, "").substr(12, 8 + 16);
    }

    std::string data;
    std::string format; // the whole "fmt " chunk
};

std::string Le32(uint32_t v) { return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; }

std::string Chunk(const std::string& id, const std::string& body, const std::string& pad = std::string(1, '\0'))
{
    return id + Le32(uint32_t(body.size())) + body + (body.size() % 2 ? pad : "");
}

std::string Riff(const std::string& chunks, std::optional<uint32_t> size = {})
{
    return "RIFF" + Le32(size.value_or(uint32_t(4 + chunks.size()))) + "WAVE" + chunks;
}

struct Slip {
    const char* name;
    // The file, from the format chunk and the data's bytes.
    std::function<std::string(const std::string& format, const std::string& data)> make;
};

void PrintTo(const Slip& row, std::ostream* out) { *out << row.name; }

// Faults of the writer, not of the sound: played whole.
const Slip SlipsOfWriters[] = {
    { "RiffSizeOfFour", [](auto& f, auto& d) { return Riff(f + Chunk("data", d), 4); } },
    { "RiffSizeOfZero", [](auto& f, auto& d) { return Riff(f + Chunk("data", d), 0); } },
    { "DataChunkWithAStrayByte",
        [](auto& f, auto& d) { return Riff(f + "data" + Le32(uint32_t(d.size() + 1)) + d + '\x01' + '\0'); } },
    { "OddChunkWithItsPadByte", [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc") + Chunk("data", d)); } },
    { "OddChunkWithoutItsPadByte", [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc", "") + Chunk("data", d)); } },
    { "OddChunkWithoutItsPadByteBeforeAnUncommonChunk",
        [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc", "") + Chunk("bext", "0123456789") + Chunk("data", d)); } },
    // A pad byte that happens to be a printable letter, before an uncommon
    // chunk: a pad still, not the first byte of a chunk whose pad is missing.
    { "PrintablePadByteBeforeABextChunk",
        [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc", "Q") + Chunk("bext", "0123456789") + Chunk("data", d)); } },
    { "PrintablePadByteBeforeASmplChunk",
        [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc", "x") + Chunk("smpl", std::string(36, '\0')) + Chunk("data", d)); } },
    { "PrintablePadByteBeforeACueChunk",
        [](auto& f, auto& d) { return Riff(f + Chunk("LIST", "abc", "!") + Chunk("cue ", std::string(4, '\0')) + Chunk("data", d)); } },
    { "FormatChunkAfterTheData", [](auto& f, auto& d) { return Riff(Chunk("data", d) + f); } },
    { "ASecondFormatChunk",
        [](auto& f, auto& d) { return Riff(f + e2e::WaveFileBytes({ .channels = 2, .rate = 8000 }, "").substr(12, 24) + Chunk("data", d)); } },
    // Cut short after the header was written: what the file holds plays.
    { "DataChunkClaimingTwiceItsSize",
        [](auto& f, auto& d) { return Riff(f + "data" + Le32(uint32_t(2 * d.size())) + d); } },
    { "DataChunkClaimingFourGiB", [](auto& f, auto& d) { return Riff(f + "data" + Le32(0xFFFFFFF0u) + d); } },
    // What follows the data is not read: a bad claim there changes nothing.
    { "ChunkAfterTheDataClaimingAnything",
        [](auto& f, auto& d) { return Riff(f + Chunk("data", d) + "LIST" + Le32(0x7FFFFFFF)); } },
};

class Mended : public Slips, public testing::WithParamInterface<Slip> { };

TEST_P(Mended, PlaysTheWholeSound)
{
    Pcm pcm = Decode("mous.wav", AsBytes(GetParam().make(format, data)));
    EXPECT_EQ(pcm.rate, 22050);
    EXPECT_EQ(pcm.channels, 1);
    EXPECT_EQ(pcm.samples, Samples(data));
}

INSTANTIATE_TEST_SUITE_P(Wave, Mended, testing::ValuesIn(SlipsOfWriters),
    [](const testing::TestParamInfo<Slip>& info) { return std::string(info.param.name); });

struct RefusedFile {
    const char* name;
    std::function<std::string(const std::string& format, const std::string& data)> make;
    // The whole text, or (ending in ": ") its start, the rest libsndfile's.
    std::string error;
};

void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

// What cannot be played, named for what is wrong, in one line.
const RefusedFile RefusedFiles[] = {
    { "Empty", [](auto&, auto&) { return std::string(); }, "cannot load mous.wav: the file is empty" },
    { "Text", [](auto&, auto&) { return std::string("a buzz, in words: bzzzzzzz\n"); }, "cannot load mous.wav: " },
    { "NoFormatChunk", [](auto&, auto& d) { return Riff(Chunk("data", d)); }, "cannot load mous.wav: no format chunk" },
    { "NoDataChunk", [](auto& f, auto&) { return Riff(f); }, "cannot load mous.wav: no data chunk" },
    { "ChunkBeforeTheDataClaimingTooMuch",
        [](auto& f, auto& d) { return Riff(f + "LIST" + Le32(0x7FFFFFFF) + "abcd" + Chunk("data", d)); },
        "cannot load mous.wav: the LIST chunk claims more than the file holds" },
    { "JunkBeforeTheDataClaimingTooMuch",
        [](auto& f, auto& d) { return Riff(f + "\x01\x02\x03\x04" + Le32(0x7FFFFFFF) + Chunk("data", d)); },
        "cannot load mous.wav: a chunk claims more than the file holds" },
    { "CutShortInTheFormatChunk", [](auto& f, auto&) { return Riff(f).substr(0, 12 + 8 + 6); },
        "cannot load mous.wav: the format chunk claims more than the file holds" },
    // A codec no one knows, and MPEG layer 3 inside a RIFF.
    { "UnknownCodec", [](auto&, auto& d) { return e2e::WaveFileBytes({ .tag = 0x5A5A }, d); }, "cannot load mous.wav: " },
    { "Mpeg3", [](auto&, auto&) { return e2e::WaveFileBytes({ .tag = 0x0055 }, std::string(4000, '\x55')); },
        "cannot load mous.wav: " },
    { "NoChannels", [](auto&, auto& d) { return e2e::WaveFileBytes({ .channels = 0 }, d); }, "cannot load mous.wav: " },
    { "RateNoDevicePlays", [](auto&, auto& d) { return e2e::WaveFileBytes({ .rate = 1000000 }, d); },
        "cannot load mous.wav: a rate of 1000000 Hz, more than sound devices play" },
};

class Refused : public Slips, public testing::WithParamInterface<RefusedFile> { };

TEST_P(Refused, SaysWhatIsWrong)
{
    const RefusedFile& row = GetParam();
    std::string error = DecodeError(row.make(format, data));
    if (row.error.ends_with(": ")) {
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        EXPECT_GT(error.size(), row.error.size()) << "no reason given";
    } else {
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(error.ends_with(".")) << "the line and the box add their own full stop: " << error;
}

INSTANTIATE_TEST_SUITE_P(Wave, Refused, testing::ValuesIn(RefusedFiles),
    [](const testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

// Sounds of another kind under a wave file's name.
TEST_F(SoxFiles, OtherKindsOfSoundAreNoWaveFile)
{
    for (const char* kind : { "aiff", "flac", "au" }) {
        ASSERT_TRUE(Sox(dir.Path(), { "sine.wav", "-t", kind, "mous.wav" }));
        EXPECT_EQ(DecodeError(e2e::ReadFile(dir.Path() / "mous.wav")), "cannot load mous.wav: not a wave file") << kind;
    }
}

} // namespace
} // namespace tarvick::platform::wave
