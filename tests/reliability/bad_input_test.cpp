// Wave files that cannot be used: missing, empty, not a wave, a refused
// format, a folder, a FIFO, too large, a symlink loop, a file the program may
// not read, a format chunk cut short; files a writer's slip or a cut left
// whole enough to play; and files that change or vanish once the program has
// started (it read them whole then, and goes on as it was).
#include "harness/requirement.h"
#include "harness/spoiled_file.h"
#include "platform/wave/wave.h"
#include "reliability_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using Kind = ScreenReading::Kind;

std::string Le32(uint32_t v) { return { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; }

struct RefusedFile {
    const char* name;
    const char* file; // the one spoiled; the other stays good
    std::function<void(const fs::path&)> spoil;
    // The line on stderr; one that ends in ": " need only begin with it (the
    // rest is the sound library's own text).
    std::string line;
    // Run as an unprivileged user: root may read anything.
    bool unprivileged = false;
};

void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

const RefusedFile RefusedFiles[] = {
    { "PrrrMissing", "prrr.wav", RemoveFile, "tarvick: cannot open prrr.wav: No such file or directory" },
    { "Missing", "mous.wav", RemoveFile, "tarvick: cannot open mous.wav: No such file or directory" },
    { "Empty", "mous.wav", [](const fs::path& file) { SetSize(file, 0); },
        "tarvick: cannot load mous.wav: the file is empty" },
    { "Text", "mous.wav", [](const fs::path& file) { WriteText(file, "a buzz, in words: bzzzzzzz\n"); },
        "tarvick: cannot load mous.wav: " },
    // MPEG layer 3 inside a RIFF: a wave the loader does not decode.
    { "RefusedFormat", "mous.wav",
        [](const fs::path& file) { WriteBytes(file, WaveFileBytes({ .tag = 0x0055 }, std::string(4000, '\x55'))); },
        "tarvick: cannot load mous.wav: " },
    { "Folder", "mous.wav", ReplaceWithFolder, "tarvick: cannot open mous.wav: not a regular file" },
    // Opening a FIFO for reading waits for a writer, unless told not to.
    { "Fifo", "mous.wav", ReplaceWithFifo, "tarvick: cannot open mous.wav: not a regular file" },
    // Past the sound layer's bound by one byte, sparse: reading it all
    // would take long and hold it all in memory.
    { "OverSizeBound", "mous.wav",
        [](const fs::path& file) {
            constexpr int64_t size = platform::wave::MaxFileBytes + 1;
            WriteBytes(file, WaveFileBytes(WaveFormat {}, "", uint32_t(size - 44)));
            SetSize(file, size);
        },
        "tarvick: cannot open mous.wav: larger than 64 MiB" },
    { "SymlinkLoop", "mous.wav", ReplaceWithLinkLoop, "tarvick: cannot open mous.wav: Too many levels of symbolic links" },
    { "SymlinkToNothing", "prrr.wav", [](const fs::path& file) { ReplaceWithLinkTo(file, "gone.wav"); },
        "tarvick: cannot open prrr.wav: No such file or directory" },
    { "NoReadPermission", "mous.wav", [](const fs::path& file) { fs::permissions(file, fs::perms::none); },
        "tarvick: cannot open mous.wav: Permission denied", true },
    { "FormatChunkCutShort", "mous.wav", [](const fs::path& file) { SetSize(file, 30); },
        "tarvick: cannot load mous.wav: the format chunk claims more than the file holds" },
};

class RefusedAtStartUp : public testing::TestWithParam<RefusedFile> { };

TEST_P(RefusedAtStartUp, ShowsTheBoxAndOneLineNamingTheFile)
{
    const RefusedFile& row = GetParam();
    TarvickRun run(ScreenOf(800, 600));
    fs::path file = run.Screen().WorkDir() / row.file;
    row.spoil(file);
    std::vector<std::string> argv { TarvickBinary.string() };
    // Not root, the mode bits refuse it as they are.
    if (row.unprivileged && getuid() == 0) {
        TARVICK_REQUIRE(access("/usr/bin/setpriv", X_OK) == 0, "setpriv (package util-linux)");
        // As nobody, for whom the mode bits count; it may pass through its
        // folders, and read nothing of the test's.
        argv.insert(argv.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" });
        for (fs::path dir = run.Screen().WorkDir(); dir != run.Screen().Temp().Path().parent_path();
             dir = dir.parent_path())
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    ChildProcess tarvick(run.Screen().ProgramCommand(argv));
    testing::AssertionResult refused = RefusesToStart(run.Screen(), tarvick, row.file);
    ASSERT_TRUE(refused);
    std::string line = Lines(tarvick.Stderr()).front();
    if (row.line.ends_with(": ")) {
        EXPECT_EQ(line.rfind(row.line, 0), 0u) << line;
    } else {
        EXPECT_EQ(line, row.line);
    }
    std::cout << line << "\n";
}

INSTANTIATE_TEST_SUITE_P(WaveFiles, RefusedAtStartUp, testing::ValuesIn(RefusedFiles),
    [](const testing::TestParamInfo<RefusedFile>& info) { return std::string(info.param.name); });

// No sound server and no sound card: the machine's fault, said as such (not
// as the wave file's), in one line with nothing of the libraries around it.
TEST(NoSoundOutput, ShowsTheBoxSayingSoAndDrawsNothing)
{
    DesktopOptions options = ScreenOf(800, 600);
    options.sound = false;
    TarvickRun run(options);
    ChildProcess& tarvick = run.Start();
    ASSERT_TRUE(RefusesToStart(run.Screen(), tarvick, "no sound output: no sound server answers ("));
    EXPECT_EQ(tarvick.Stderr().find("mous.wav"), std::string::npos) << tarvick.Stderr();
}

// -- Mended at start-up --------------------------------------------------------

// Faults of a file's writer that leave the sound whole, and a file cut
// short after its header was written: the program plays what it holds, as
// other players do.
struct MendedFile {
    const char* name;
    std::function<void(std::string& wave)> spoil; // on a plain file: fmt at 12, data at 36
};

void PrintTo(const MendedFile& row, std::ostream* out) { *out << row.name; }

const MendedFile MendedFiles[] = {
    { "RiffSizeOfFour", [](std::string& wave) { wave.replace(4, 4, Le32(4)); } },
    { "DataChunkWithAStrayByte",
        [](std::string& wave) {
            wave.replace(40, 4, Le32(uint32_t(wave.size() - 44 + 1)));
            wave += '\x55';
        } },
    { "OddChunkWithoutItsPadByte", [](std::string& wave) { wave.insert(36, "LIST" + Le32(3) + "abc"); } },
    { "FormatChunkAfterTheData",
        [](std::string& wave) { wave = wave.substr(0, 12) + wave.substr(36) + wave.substr(12, 24); } },
    { "Truncated", [](std::string& wave) { wave.resize(44 + 1000); } },
    // 4 GiB claimed, a kilobyte there.
    { "HeaderClaimsFarMore",
        [](std::string& wave) {
            wave.resize(44 + 1024);
            wave.replace(40, 4, Le32(0xFFFFFF00u));
        } },
    // Twice what there is, with the rest of the file intact.
    { "HeaderClaimsTwiceItsData", [](std::string& wave) { wave.replace(40, 4, Le32(uint32_t(2 * (wave.size() - 44)))); } },
};

class MendedAtStartUp : public testing::TestWithParam<MendedFile> { };

TEST_P(MendedAtStartUp, BuzzesWithNoBoxAndNoLine)
{
    TarvickRun run;
    fs::path file = run.Screen().WorkDir() / "mous.wav";
    std::string wave = ReadFile(file);
    ASSERT_EQ(wave.substr(36, 4), "data") << "not a plain wave file";
    GetParam().spoil(wave);
    WriteBytes(file, wave);
    Recorder recorder = run.Record();
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s)) << tarvick.Stderr();
    EXPECT_TRUE(KeepsFlying(run));
    std::this_thread::sleep_for(500ms);
    Recording recording = recorder.Stop();
    EXPECT_TRUE(run.Screen().X().MappedChildren().empty()) << "a box: " << tarvick.Stderr();
    EXPECT_TRUE(Hearing(RmsEnvelope(recording)).AnySound()) << "no buzz";
    tarvick.Signal(SIGTERM);
    EXPECT_TRUE(tarvick.WaitFor(2s).ExitedWith(0));
    EXPECT_EQ(tarvick.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(WaveFiles, MendedAtStartUp, testing::ValuesIn(MendedFiles),
    [](const testing::TestParamInfo<MendedFile>& info) { return std::string(info.param.name); });

// -- After the start ---------------------------------------------------------

struct Change {
    const char* name;
    std::function<void(const fs::path& folder)> apply;
};

void PrintTo(const Change& row, std::ostream* out) { *out << row.name; }

const Change Changes[] = {
    { "BothDeleted",
        [](const fs::path& folder) {
            RemoveFile(folder / "mous.wav");
            RemoveFile(folder / "prrr.wav");
        } },
    { "BothTruncatedToNothing",
        [](const fs::path& folder) {
            SetSize(folder / "mous.wav", 0);
            SetSize(folder / "prrr.wav", 0);
        } },
    { "BothOverwrittenWithText",
        [](const fs::path& folder) {
            WriteText(folder / "mous.wav", "no longer a buzz\n");
            WriteText(folder / "prrr.wav", "no longer a squish\n");
        } },
    { "BuzzBecomesAFolder", [](const fs::path& folder) { ReplaceWithFolder(folder / "mous.wav"); } },
};

class ChangedAfterStartUp : public testing::TestWithParam<Change> { };

TEST_P(ChangedAfterStartUp, BuzzGoesOnAndTheSquashStillSquishes)
{
    std::vector<int16_t> buzz = ReadWaveFile(WaveFileDir / "mous.wav", PulseAudio::RecordRate);
    std::vector<int16_t> squish = ReadWaveFile(WaveFileDir / "prrr.wav", PulseAudio::RecordRate);
    milliseconds buzzLength { buzz.size() * 1000 / PulseAudio::RecordRate };
    TarvickRun run;
    Recorder recorder = run.Record();
    // Never resting: a rest off the screen would keep it from the pointer.
    ChildProcess& tarvick = run.StartWithMoods("never");
    ASSERT_TRUE(run.WaitForInsect(10s));
    GetParam().apply(run.Screen().WorkDir());
    Clock::time_point changed = Clock::now();

    // Longer than the buzz: it starts again from the start at least once.
    BoxDismisser boxes(run.Screen());
    int moves = FlyFor(run, buzzLength + 1500ms, boxes);
    EXPECT_EQ(boxes.Seen(), 0) << "a box: " << tarvick.Stderr();
    EXPECT_GE(moves, 5) << "the insect does not fly on";
    std::optional<Squash> squash = SquashTheInsect(run);
    ASSERT_TRUE(squash) << "the squash did not end the program; " << run.Screen().X().MappedChildren().size()
                         << " window(s) up; stderr: " << tarvick.Stderr();
    Clock::time_point touched = squash->touched;
    ASSERT_TRUE(squash->status.ExitedWith(0)) << squash->status.Describe() << "\n" << tarvick.Stderr();
    EXPECT_EQ(tarvick.Stderr(), "");
    std::this_thread::sleep_for(300ms);
    Recording recording = recorder.Stop();

    Hearing hearing(RmsEnvelope(recording));
    milliseconds from = recording.At(changed) + buzzLength;
    milliseconds to = recording.At(touched) - 100ms;
    EXPECT_GT(hearing.SoundBetween(from, to), 200ms) << "hardly a buzz once the files had changed";
    std::span<const int16_t> end = Slice(recording, recording.At(touched) - 100ms, 700ms);
    Match squished = BestMatch(end, SquishMiddle(squish, recording.rate));
    EXPECT_GT(squished.score, 0.9) << "no squish at the squash";
}

INSTANTIATE_TEST_SUITE_P(Files, ChangedAfterStartUp, testing::ValuesIn(Changes),
    [](const testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
