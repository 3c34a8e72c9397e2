// The harness itself, before it judges the program: that a snapshot reading
// tells an exact frame from a misplaced or stale one, and that the servers,
// the recorder and the child processes behave as the tests rely on.
#include "harness/artifacts.h"
#include "harness/audio_analysis.h"
#include "harness/desktop.h"
#include "harness/picture_file.h"
#include "harness/wave_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

namespace tarvick::e2e {
namespace {

using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

TEST(ScreenReading, BackgroundAloneReadsAsBackground)
{
    RgbImage background = PatternedImage(64, 48);
    EXPECT_EQ(ReadScreen(background, background).kind, Kind::Background);
}

// Black or white pixels in a snapshot can therefore not come from the pattern, and a stray black
// one is sure to differ from it.
TEST(ScreenReading, PatternIsNeverBlackOrWhite)
{
    RgbImage background = PatternedImage(200, 100, 7);
    for (uint32_t pixel : background.pixels) {
        // Blue, green and red in turn; each must lie in 0x40..0xEF.
        for (int shift : { 0, 8, 16 }) {
            uint32_t channel = (pixel >> shift) & 0xFF;
            ASSERT_GE(channel, 0x40u);
            ASSERT_LT(channel, 0xF0u);
        }
    }
}

// A frame, the place of its top left corner, and whether its 20x20 square crosses the screen's
// edge.
struct Placement {
    Frame frame;
    int x;
    int y;
    bool clipped;
};

class FrameOnScreen : public testing::TestWithParam<Placement> { };

// Draws a frame at a known place and reads it back. The splat is among the frames offered, so the
// reader must also tell it from the flight frames.
TEST_P(FrameOnScreen, IsFoundWhereItWasDrawn)
{
    Placement placement = GetParam();
    RgbImage background = PatternedImage(160, 120, 3);
    RgbImage shot = Compose(background, placement.frame, placement.x, placement.y);
    ScreenReading reading = ReadScreen(background, shot, { Frame::Image, Frame::Image1, Frame::mort1 });
    ASSERT_EQ(reading.kind, Kind::Insect) << reading.Describe();
    EXPECT_EQ(reading.insect.frame, placement.frame);
    EXPECT_EQ(reading.insect.clipped, placement.clipped);
    // A clipped frame may show too little to place it; it must still explain
    // the screen exactly where it was found.
    EXPECT_EQ(Compose(background, reading.insect.frame, reading.insect.x, reading.insect.y), shot);
    if (!placement.clipped) {
        EXPECT_EQ(reading.insect.x, placement.x);
        EXPECT_EQ(reading.insect.y, placement.y);
    }
}

// The screen is 160x120. A frame at (140, 100) ends exactly at its edges and is whole; one at
// (145, 110) would reach 165 and 130 and is clipped. At x = -7, 13 of its 20 columns remain.
INSTANTIATE_TEST_SUITE_P(Placements, FrameOnScreen,
    testing::Values(Placement { Frame::Image, 50, 40, false }, Placement { Frame::Image1, 0, 0, false },
        Placement { Frame::mort1, 140, 100, false }, Placement { Frame::Image, -7, 30, true },
        Placement { Frame::Image1, 150, -5, true }, Placement { Frame::Image, 145, 110, true },
        Placement { Frame::mort1, -10, -10, true }));

// Frames are ANDed onto the background, so a zero pixel of the sprite looks right whichever
// background pixel lies under it. The open ones give the shift away: (30, 30) shows what belongs
// at (31, 30).
TEST(ScreenReading, FrameOnePixelOffIsAFault)
{
    RgbImage background = PatternedImage(100, 100, 5);
    RgbImage shot = Compose(background, Frame::Image, 30, 30);
    // The sprite's pixels, but composed with the background one pixel away:
    // what a save from the wrong place would paint.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            shot.At(30 + x, 30 + y) = background.At(31 + x, 30 + y) & PixelsOf(Frame::Image)[y * 20 + x];
    EXPECT_EQ(ReadScreen(background, shot).kind, Kind::Fault);
}

TEST(ScreenReading, TrailBehindTheFrameIsAFault)
{
    RgbImage background = PatternedImage(100, 100, 5);
    RgbImage shot = Compose(background, Frame::Image1, 40, 40);
    // The square covers columns 40 to 59, so column 38 lies outside it. The pattern has no zero
    // channel, so the pixel surely changes.
    shot.At(38, 45) = 0; // one stale pixel just outside the square
    ScreenReading reading = ReadScreen(background, shot);
    EXPECT_EQ(reading.kind, Kind::Fault) << reading.Describe();
}

TEST(ScreenReading, TwoFramesAtOnceAreAFault)
{
    RgbImage background = PatternedImage(100, 100, 5);
    // The squares share columns 52 to 59; no single frame explains both.
    RgbImage shot = Compose(Compose(background, Frame::Image, 40, 40), Frame::Image, 52, 40);
    EXPECT_EQ(ReadScreen(background, shot).kind, Kind::Fault);
}

// The same screen is a fault or an insect depending on the frames the caller allows.
TEST(ScreenReading, SplatIsNotAFlightFrame)
{
    RgbImage background = PatternedImage(100, 100, 5);
    RgbImage shot = Compose(background, Frame::mort1, 10, 10);
    EXPECT_EQ(ReadScreen(background, shot, FlightFrames).kind, Kind::Fault);
    EXPECT_EQ(ReadScreen(background, shot, SplatFrame).kind, Kind::Insect);
}

// Two frames at once, read exactly at the places given, and nothing else.
struct TwoFramesCase {
    const char* name;
    // Chooses both how the newer frame is laid over the older and which reader is used.
    bool painted;
    // Adds a black pixel far from both frames, which must spoil the reading.
    bool strayPixel;
    bool newerListed; // the newer frame's place among those given
    bool found;
};

// GoogleTest finds this by the argument's type and prints the row's name instead of its raw bytes.
void PrintTo(const TwoFramesCase& row, std::ostream* out) { *out << row.name; }

class TwoFrames : public testing::TestWithParam<TwoFramesCase> { };

TEST_P(TwoFrames, AreReadAtThePlacesGivenAndNowhereElse)
{
    const TwoFramesCase& row = GetParam();
    RgbImage background = PatternedImage(120, 90, 4);
    // The older square covers (40, 30) to (59, 49) and the newer (52, 22) to (71, 41), so they
    // overlap and the order of drawing counts.
    Sighting older { 40, 30, Frame::Image };
    Sighting newer { 52, 22, Frame::Image1 };
    RgbImage shot = ComposeAbove(background, older, newer, row.painted);
    if (row.strayPixel)
        shot.At(5, 80) = 0;
    // Nothing is drawn at (90, 60): a place given is one to try, not a promise of a frame.
    std::vector<std::pair<int, int>> places { { 40, 30 }, { 90, 60 } };
    if (row.newerListed)
        places.push_back({ 52, 22 });
    std::optional<std::pair<Sighting, Sighting>> read = ReadTwoFramesAt(background, shot, places, row.painted);
    // Asserted first, since the body below reads the value.
    ASSERT_EQ(read.has_value(), row.found);
    if (read) {
        // The older frame comes first in the pair, though it is the newer that lies on top.
        EXPECT_EQ(read->first, older);
        EXPECT_EQ(read->second, newer);
    }
    // Holds in every row, also where the two-frame reader succeeds.
    EXPECT_EQ((row.painted ? ReadPaintedScreen(background, shot) : ReadScreen(background, shot)).kind, Kind::Fault)
        << "two frames are no one frame";
}

// In the last row both frames are on the screen but the newer one's place is not given, so nothing
// may be reported.
INSTANTIATE_TEST_SUITE_P(Cases, TwoFrames,
    testing::Values(TwoFramesCase { "Anded", false, false, true, true },
        TwoFramesCase { "Painted", true, false, true, true },
        TwoFramesCase { "WithAStrayPixel", true, true, true, false },
        TwoFramesCase { "OneWhereNoWindowWas", true, false, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, ReportsExitStatusAndOutput)
{
    TempDir temp;
    Command command;
    // One command shows the two streams kept apart, the added variable, the working folder and an
    // exit code other than 0 or 1.
    command.argv = { "sh", "-c", "echo out; echo \"$GREETING in $(pwd)\" >&2; exit 3" };
    command.cwd = temp.Path();
    command.env = { { "GREETING", "hello" } };
    command.stdoutFile = temp.Path() / "out";
    command.stderrFile = temp.Path() / "err";
    ChildProcess child(command);
    ExitStatus status = child.WaitFor(5s);
    EXPECT_TRUE(status.ExitedWith(3)) << status.Describe();
    EXPECT_EQ(child.Stdout(), "out\n");
    EXPECT_EQ(child.Stderr(), "hello in " + temp.Path().string() + "\n");
}

TEST(ChildProcessTest, RemovesVariablesAskedFor)
{
    TempDir temp;
    // Set in this process, so the child would inherit it if the change did not remove it.
    setenv("TARVICK_E2E_PROBE", "set", 1);
    Command command;
    // The shell's ${NAME-unset} falls back only when the variable is absent. One merely emptied
    // would print [].
    command.argv = { "sh", "-c", "echo \"[${TARVICK_E2E_PROBE-unset}]\"" };
    command.env = { { "TARVICK_E2E_PROBE", std::nullopt } };
    command.stdoutFile = temp.Path() / "out";
    ChildProcess child(command);
    EXPECT_TRUE(child.WaitFor(5s).ExitedWith(0));
    EXPECT_EQ(child.Stdout(), "[unset]\n");
    // Later tests in this process would otherwise see the variable.
    unsetenv("TARVICK_E2E_PROBE");
}

TEST(ChildProcessTest, WaitGivesUpAtItsBoundAndTheOwnerKills)
{
    Command command;
    command.argv = { "sleep", "30" };
    pid_t pid = 0;
    {
        // The inner block ends the owner's life before the check that follows it.
        ChildProcess child(command);
        pid = child.Pid();
        Clock::time_point start = Clock::now();
        ExitStatus status = child.WaitFor(200ms);
        EXPECT_FALSE(status.Ended());
        // Far above the 200 ms asked for, to allow for a busy machine, yet far below the 30
        // seconds of the sleep.
        EXPECT_LT(Clock::now() - start, 5s);
    }
    // Signal 0 only asks whether the number exists. A child killed but not yet reaped would still
    // answer, so this proves both.
    EXPECT_NE(kill(pid, 0), 0) << "the child outlived its owner";
}

TEST(ChildProcessTest, SignalEndsAndIsReported)
{
    Command command;
    command.argv = { "sleep", "30" };
    ChildProcess child(command);
    child.Signal(SIGTERM);
    ExitStatus status = child.WaitFor(5s);
    EXPECT_EQ(status.kind, ExitStatus::Kind::Signalled);
    // For a signalled child, code holds the signal's number instead of an exit code.
    EXPECT_EQ(status.code, SIGTERM);
}

// An ended child's number is held until its owner lets it go: the owner
// kills its group then, and on a busy machine a number set free is soon
// another's (another test's sound server, made a group leader too).
TEST(ChildProcessTest, AnEndedChildKeepsItsNumberUntilItsOwnerKillsItsGroup)
{
    Command command;
    command.argv = { "sh", "-c", "exit 3" };
    pid_t pid = 0;
    {
        ChildProcess child(command);
        pid = child.Pid();
        ASSERT_TRUE(child.WaitFor(5s).ExitedWith(3));
        // Asking again gives the same status, though the child's end was already reported by
        // WaitFor.
        EXPECT_TRUE(child.Poll()->ExitedWith(3));
        // A child that has ended but is not reaped still answers signal 0.
        EXPECT_EQ(kill(pid, 0), 0) << "its number was set free while it is still owned";
    }
    EXPECT_NE(kill(pid, 0), 0) << "never reaped";
}

// A failed exec reaches the caller as a throw from the constructor, not as an exit status to be
// looked for later.
TEST(ChildProcessTest, MissingProgramThrows)
{
    Command command;
    command.argv = { "/nonexistent/tarvick" };
    EXPECT_THROW(ChildProcess child(command), std::runtime_error);
}

// What a test keeps among the artifacts, seen from outside: this test run
// again as a child, which keeps a picture and a program's stderr and then
// fails (by a check, or by a throw that unwinds through what keeps) or
// passes as its row says.
struct KeptCase {
    const char* name;
    bool fails;
    // Goes with `fails`, because GoogleTest turns an exception that leaves a test into a failure.
    bool throws = false;
};

void PrintTo(const KeptCase& row, std::ostream* out) { *out << row.name; }

class Artifacts : public testing::TestWithParam<KeptCase> { };

// Its presence tells the test that it is the child; its value is the folder to work in.
constexpr const char* ChildFolder = "TARVICK_HARNESS_CHILD_FOLDER";

// The body has two halves: the child takes the first and returns, and the parent starts that child
// and examines what it left.
TEST_P(Artifacts, EveryTestKeepsItsPicturesAFailedOneTheProgramsStderrToo)
{
    const KeptCase& row = GetParam();
    RgbImage picture = Compose(PatternedImage(64, 48, 9), Frame::Image1, 20, 10);
    if (const char* folder = std::getenv(ChildFolder)) {
        std::filesystem::path stderrFile = std::filesystem::path(folder) / "program.err";
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before it is to be kept.
        std::ofstream(stderrFile) << "tarvick: a line\n";
        // Lives until the test's body ends, by return or by throw, so the failure is already known
        // when it goes.
        KeepOnFailure kept("program.err", stderrFile);
        KeepPicture("look", picture);
        if (row.throws)
            throw std::runtime_error("on purpose; the program's stderr: " + kept.Where());
        if (row.fails)
            ADD_FAILURE() << "on purpose; the program's stderr: " << kept.Where();
        return;
    }
    TempDir temp;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    Command command;
    // The filter holds the full name with its row, such as Verdicts/Artifacts and a test name
    // ending in /Fails, so the child runs this one row and no other.
    command.argv = { std::filesystem::read_symlink("/proc/self/exe").string(),
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name() };
    // The artifacts go under the temporary folder, apart from those of the real run.
    command.env = { { ChildFolder, temp.Path().string() },
        { "TARVICK_E2E_ARTIFACTS", (temp.Path() / "artifacts").string() } };
    command.stdoutFile = temp.Path() / "child.out";
    ChildProcess child(command);
    ExitStatus status = child.WaitFor(20s);
    // A GoogleTest program exits with 1 when a test failed, whether by a check or by a throw.
    ASSERT_TRUE(status.ExitedWith(row.fails ? 1 : 0)) << status.Describe() << "\n" << child.Stdout();
    // The child's folder carries its own process number, so the path is made from child.Pid() and
    // not from this process's.
    std::filesystem::path kept = temp.Path() / "artifacts" / (CurrentTestLabel() + "-" + std::to_string(child.Pid()));
    EXPECT_EQ(ReadPng(kept / "look.png"), picture);
    // The picture is kept in every row, the stderr only in the failing ones.
    EXPECT_EQ(std::filesystem::exists(kept / "program.err"), row.fails);
    if (row.fails) {
        EXPECT_EQ(ReadFile(kept / "program.err"), "tarvick: a line\n");
        // The message was written before the file was kept, so Where() must name the final place
        // in advance.
        EXPECT_NE(child.Stdout().find("the program's stderr: " + (kept / "program.err").string()), std::string::npos)
            << "the failure does not say where:\n" << child.Stdout();
    }
}

INSTANTIATE_TEST_SUITE_P(Verdicts, Artifacts, testing::Values(KeptCase { "Fails", true }, KeptCase { "Throws", true, true }, KeptCase { "Passes", false }),
    [](const auto& info) { return std::string(info.param.name); });

// A server that fails to come up is started once more, and that is written
// down for scripts/test to show; one that fails twice is the test's failure.
TEST(StartRecoveringTest, TriesOnceMoreAndSaysSo)
{
    TempDir temp;
    std::filesystem::path log = temp.Path() / "recoveries.log";
    setenv("TARVICK_RECOVERY_LOG", log.c_str(), 1);
    int tries = 0;
    // The first call throws and the second returns, so the helper must come back without a throw.
    StartRecovering("Xvfb", [&] {
        if (++tries == 1)
            throw std::runtime_error("did not start in time");
    });
    EXPECT_EQ(tries, 2);
    EXPECT_NE(ReadFile(log).find("Xvfb did not start (did not start in time); tried again"), std::string::npos)
        << ReadFile(log);

    tries = 0;
    // Fails both times: the second exception reaches the caller, and there is no third try.
    EXPECT_THROW(StartRecovering("PulseAudio", [&] {
        ++tries;
        throw std::runtime_error("no socket");
    }),
        std::runtime_error);
    EXPECT_EQ(tries, 2);
    tries = 0;
    StartRecovering("Xephyr", [&] { ++tries; });
    EXPECT_EQ(tries, 1);
    // One line from the Xvfb case and one from the PulseAudio case; the Xephyr start, good at the
    // first try, adds none.
    EXPECT_EQ(Lines(ReadFile(log)).size(), 2u) << "a start that worked is not written down";
    unsetenv("TARVICK_RECOVERY_LOG");
}

// A look that shows a fault keeps its snapshot, and its reading says where.
TEST(DesktopTest, FaultLookKeepsItsPictureAndSaysWhere)
{
    TempDir artifacts;
    // Sends what the look keeps into a folder of this test's own, where the names are known.
    setenv("TARVICK_E2E_ARTIFACTS", artifacts.Path().c_str(), 1);
    DesktopOptions options;
    options.width = 160;
    options.height = 120;
    options.sound = false;
    Desktop desktop(options);
    // Starts from the desktop's real background, so the frame and the stray pixel are all that
    // differ.
    RgbImage shot = Compose(desktop.Background(), Frame::Image, 30, 30);
    shot.At(10, 100) = 0; // a stray pixel no frame explains
    // Puts the picture on the root itself; no program has to draw a fault.
    desktop.X().SetRootBackground(shot);
    Look look = desktop.LookAtScreen();
    // Asked for while the variable is still set, so that it names the same folder the look used.
    std::filesystem::path picture = ArtifactFolder() / "fault-1.png";
    // Comes before the first ASSERT, which would leave the test at once and the variable set for
    // later ones.
    unsetenv("TARVICK_E2E_ARTIFACTS");
    ASSERT_EQ(look.reading.kind, Kind::Fault) << look.reading.Describe();
    EXPECT_NE(look.reading.Describe().find("(kept: " + picture.string()), std::string::npos)
        << look.reading.Describe();
    EXPECT_EQ(ReadPng(picture), shot);
    // The background lies beside the snapshot, so the two can be compared by eye.
    EXPECT_EQ(ReadPng(picture.parent_path() / "background.png"), desktop.Background());
}

TEST(XvfbTest, ScreensOfTheTestsChoiceWithMoreOptions)
{
    TempDir temp;
    // The size comes from the first geometry, and the second makes a screen 1 that Capture does
    // not read.
    Xvfb x(Xvfb::Screens { { "160x120x24", "64x64x24" }, { "-wr" } }, temp.Path() / "xvfb.log");
    EXPECT_EQ(x.Width(), 160);
    EXPECT_EQ(x.Height(), 120);
    RgbImage root = x.Capture();
    // All 19200 pixels of screen 0, so a single one of another colour fails.
    EXPECT_EQ(root.pixels, std::vector<uint32_t>(160 * 120, 0xFFFFFF)) << "-wr: a white root";
    // ServerPid gives -1 when there is no server.
    EXPECT_GT(x.ServerPid(), 0);
}

TEST(XvfbTest, RootKeepsItsBackgroundAndPointerMoves)
{
    TempDir temp;
    Xvfb x(160, 120, temp.Path() / "xvfb.log");
    RgbImage pattern = PatternedImage(160, 120, 9);
    // The painted root comes back exactly, the ground for every exact comparison of screens.
    EXPECT_EQ(x.SetRootBackground(pattern), pattern);
    // The last pixel of a 160x120 screen, since both coordinates count from 0.
    x.MovePointer(159, 119);
    EXPECT_EQ(x.PointerPosition(), std::make_pair(159, 119));
    EXPECT_TRUE(x.MappedChildren().empty());
    // The destructor calls Kill again afterwards, which must do no harm.
    x.Kill();
    EXPECT_FALSE(x.Running());
}

TEST(XvfbTest, PointerParksOnTheSpareScreen)
{
    TempDir temp;
    Xvfb x(64, 48, temp.Path() / "xvfb.log", true);
    EXPECT_EQ(x.SetPatternedBackground().width, 64);
    x.MovePointerToSpareScreen();
    // No position at all, rather than coordinates that belong to the other screen.
    EXPECT_FALSE(x.PointerPosition());
    // Has to come back by a warp, as XTest would move the pointer within the spare screen.
    x.MovePointer(10, 20);
    EXPECT_EQ(x.PointerPosition(), std::make_pair(10, 20));
}

TEST(XvfbTest, SeveralServersRunSideBySide)
{
    TempDir temp;
    // Both are alive when their names are compared, so neither can have reused the other's
    // display.
    Xvfb first(64, 64, temp.Path() / "first.log");
    Xvfb second(64, 64, temp.Path() / "second.log");
    EXPECT_NE(first.DisplayName(), second.DisplayName());
}

// A block lost by the server spoils a piece or two; another sound under the
// whole of it spoils every piece.
TEST(MedianChunkScoreTest, ADroppedBlockIsForgivenASoundUnderneathIsNot)
{
    // Repeatable noise: the same seed gives the same samples, between -8192 and 8191.
    auto noise = [](uint32_t seed) {
        std::vector<int16_t> samples(2205);
        for (int16_t& sample : samples) {
            seed = seed * 1103515245u + 12345u;
            sample = int16_t(int(seed >> 16 & 0x3FFF) - 0x2000);
        }
        return samples;
    };
    std::vector<int16_t> sound = noise(1);
    std::vector<int16_t> dropped = sound;
    // Silences 220 samples, as many as a piece holds. Counted from 0, the hole runs from 900 to
    // 1119 and touches the pieces 880 to 1099 and 1100 to 1319, two of ten.
    std::fill(dropped.begin() + 900, dropped.begin() + 1120, int16_t { 0 });
    std::vector<int16_t> mixed = sound;
    std::vector<int16_t> other = noise(2);
    // The sum stays within about 13654 either way, so the 16-bit samples cannot overflow.
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = int16_t(mixed[i] + other[i] * 2 / 3);
    constexpr size_t Piece = 220;
    EXPECT_GT(MedianChunkScore(sound, sound, Piece), 0.999);
    // Matched as a whole, the sound with the hole loses score; the median of its pieces, below,
    // does not.
    EXPECT_LT(BestMatch(dropped, sound).score, 0.96);
    EXPECT_GT(MedianChunkScore(dropped, sound, Piece), 0.999);
    EXPECT_LT(MedianChunkScore(mixed, sound, Piece), 0.9);
    EXPECT_EQ(MedianChunkScore(std::span<const int16_t>(sound).first(100), sound, Piece), 0.0) << "shorter than a piece";
}

// Whether another client plays all the while, from before the recorder
// starts: the recorder's mark is found under it.
struct RecordedOver {
    const char* name;
    // True starts a long tone before the recorder, so that the recording is never of this test's
    // tone alone.
    bool anotherClient;
};

void PrintTo(const RecordedOver& row, std::ostream* out) { *out << row.name; }

class PulseAudioRecording : public testing::TestWithParam<RecordedOver> { };

TEST_P(PulseAudioRecording, RecordsWhatIsPlayedAndWhen)
{
    // At the recording's rate, to be found in it as it was.
    constexpr int Rate = PulseAudio::RecordRate;
    TempDir temp;
    PulseAudio pulse(temp.Sub("pulse"));
    // A rising tone: no two parts of it sound alike, so a part heard tells
    // where in the recording the tone is.
    std::vector<int16_t> tone;
    // Half a second. The pitch is the slope of the phase, 300 + 2400 * t, and so climbs from 300
    // Hz to 1500 Hz.
    for (int i = 0; i < Rate / 2; ++i) {
        double t = double(i) / Rate;
        tone.push_back(int16_t(8000 * std::sin(2 * M_PI * (300 * t + 1200 * t * t))));
    }
    WriteBytes(temp.Path() / "tone.wav", WaveFileBytes(tone, Rate));
    auto paplay = [&](const char* file) {
        Command play;
        play.argv = { "paplay", (temp.Path() / file).string() };
        play.env = pulse.ClientEnv();
        play.stderrFile = temp.Path() / (std::string(file) + ".err");
        return play;
    };
    std::optional<ChildProcess> other;
    if (GetParam().anotherClient) {
        // Twenty seconds outlast all the waits below, so this sound is there from before the
        // recorder starts until after it stops.
        WriteBytes(temp.Path() / "other.wav", WaveFileBytes(Sine(1000, 20s, 9000, Rate), Rate));
        // Held outside the block, so the player goes on until the test ends and is then killed
        // with its owner.
        other.emplace(paplay("other.wav"));
        std::this_thread::sleep_for(300ms);
    }
    Recorder recorder = pulse.Record(temp.Path() / "rec.raw");
    std::this_thread::sleep_for(300ms);
    ChildProcess player(paplay("tone.wav"));
    ExitStatus played = player.WaitFor(5s);
    ASSERT_TRUE(played.ExitedWith(0)) << played.Describe() << " " << player.Stderr();
    // Leaves time for the end of the tone to pass through the sink before recording stops.
    std::this_thread::sleep_for(300ms);
    Recording recording = recorder.Stop();
    // A twentieth of a second: the first and last 50 ms of the tone are looked for separately.
    constexpr size_t Piece = Rate / 20;
    Match first = BestMatch(recording.samples, std::span<const int16_t>(tone).first(Piece));
    Match last = BestMatch(recording.samples, std::span<const int16_t>(tone).last(Piece));
    ASSERT_GT(first.score, 0.6) << "the tone's start is not heard" << recording.Kept();
    ASSERT_GT(last.score, 0.6) << "the tone's end is not heard" << recording.Kept();
    // Multiplies before dividing, or whole seconds would be all that is left. At 44100 a second,
    // sample 22050 becomes 500 ms.
    auto at = [&](size_t sample) { return milliseconds(int64_t(sample) * 1000 / recording.rate); };
    milliseconds from = at(first.offset);
    // The match gives where the last piece begins; adding its length gives where the tone ends.
    milliseconds to = at(last.offset + Piece);
    // Both moments of the player are turned into the recording's time, so they can be compared
    // with what was heard.
    milliseconds started = recording.At(player.StartedAt());
    milliseconds ended = recording.At(played.at);
    std::cout << "tone heard from " << from.count() << " ms to " << to.count() << " ms; paplay ran from "
              << started.count() << " ms to " << ended.count() << " ms\n";
    // The recording's clock is good to a block or two of the sink.
    EXPECT_GE(from, started - 20ms) << recording.Kept();
    EXPECT_LE(to, ended + 20ms) << recording.Kept();
    // The tone is half a second long, so both a cut and a stretch of more than 30 ms fail.
    EXPECT_NEAR(double((to - from).count()), 500.0, 30.0) << recording.Kept();
    // Looks for silence inside the sound, which the places of the tone's two ends would not show.
    EXPECT_EQ(Hearing(RmsEnvelope(recording)).LongestGap(), 0ms) << recording.Kept();
}

INSTANTIATE_TEST_SUITE_P(Recorders, PulseAudioRecording,
    testing::Values(RecordedOver { "Alone", false }, RecordedOver { "OverAnotherClient", true }),
    [](const testing::TestParamInfo<RecordedOver>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
