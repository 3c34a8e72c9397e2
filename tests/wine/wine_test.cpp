// tarvick.exe under Wine, from the zip a user gets, on a desktop of the test's
// own. Wine draws its screen onto the X root, so what the program paints is
// read straight off the root, as on Linux. All tests share the Windows
// build's wine prefix and so run one at a time; each ends with no wine
// process left.
#include "harness/audio_analysis.h"
#include "harness/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

// The Windows build under test, from the build's settings or the
// environment; none when it is not there.
struct WindowsBuild {
    fs::path zip;
    fs::path formMessage;
    fs::path prefix;
    std::string wine;
};

const char* EnvOr(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value && *value ? value : fallback;
}

std::optional<WindowsBuild> FindWindowsBuild(std::string& missing)
{
    const char* dir = EnvOr("TARVICK_WINDOWS_BUILD_DIR", TARVICK_DEFAULT_WINDOWS_BUILD_DIR);
    const char* wine = EnvOr("TARVICK_WINE", TARVICK_DEFAULT_WINE);
    if (!dir || !*dir) {
        missing = "TARVICK_WINDOWS_BUILD_DIR is not set";
        return std::nullopt;
    }
    if (!wine || !*wine) {
        missing = "no wine found";
        return std::nullopt;
    }
    WindowsBuild build { fs::path(dir) / TARVICK_ZIP_NAME, fs::path(dir) / "tests/wine/tarvick_form_message.exe",
        fs::path(dir) / "wineprefix", wine };
    for (const fs::path& file : { build.zip, build.formMessage }) {
        if (!fs::exists(file)) {
            missing = file.string() + " is missing: build the windows preset first";
            return std::nullopt;
        }
    }
    return build;
}

EnvChanges WineEnv(const WindowsBuild& build)
{
    return {
        { "WINEPREFIX", build.prefix.string() },
        { "WINEDEBUG", "-all" },
        { "WINEDLLOVERRIDES", "mscoree,mshtml=" },
    };
}

// Runs `program` to its end, at most `timeout`; throws unless it ends with 0.
void RunToEnd(Command command, milliseconds timeout)
{
    ChildProcess child(command);
    ExitStatus status = child.WaitFor(timeout);
    if (!status.ExitedWith(0))
        throw std::runtime_error(command.argv.front() + " " + status.Describe() + ": " + child.Stderr());
}

// Ends every process of the prefix (the program, wine's desktop and its
// services) and waits for its server to go.
void StopWineServer(const WindowsBuild& build)
{
    for (const char* option : { "-k", "-w" }) {
        Command command;
        command.argv = { "wineserver", option };
        command.env = WineEnv(build);
        ChildProcess server(command);
        server.WaitFor(20s);
    }
}

class WineTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        build_ = FindWindowsBuild(missing_);
        if (!build_)
            return;
        // The prefix is made on its first use, which takes a while: not in
        // the middle of a test's waits.
        if (fs::exists(build_->prefix / ".ready"))
            return;
        Command prepare;
        prepare.argv = { TARVICK_WINE_RUN, build_->prefix.string(), build_->wine, "cmd", "/c", "exit" };
        prepare.env = { { "DISPLAY", std::nullopt } };
        RunToEnd(prepare, 600s);
        StopWineServer(*build_);
    }

    void SetUp() override
    {
        if (!build_)
            GTEST_SKIP() << missing_;
        StopWineServer(*build_);
        desktop_.emplace();
        Command unpack;
        unpack.argv = { TARVICK_CMAKE, "-E", "tar", "xf", build_->zip.string() };
        unpack.cwd = desktop_->WorkDir();
        RunToEnd(unpack, 30s);
        programDir_ = desktop_->WorkDir() / "tarvick";
    }

    void TearDown() override
    {
        tarvick_.reset();
        if (build_)
            StopWineServer(*build_);
    }

    Desktop& D() { return *desktop_; }

    // A Windows program from the prefix or a path, in the program's folder,
    // on this desktop.
    Command WineCommand(const std::string& program, const std::string& output)
    {
        Command command = D().ProgramCommand({ TARVICK_WINE_RUN, build_->prefix.string(), build_->wine, program },
            WineEnv(*build_));
        command.cwd = programDir_;
        command.stdoutFile = D().Temp().Path() / (output + ".out");
        command.stderrFile = D().Temp().Path() / (output + ".err");
        return command;
    }

    ChildProcess& StartTarvick()
    {
        tarvick_.emplace(WineCommand("tarvick.exe", "tarvick"));
        return *tarvick_;
    }

    // Looks until the insect is seen, within a bound that covers wine's start.
    std::optional<Look> FirstSighting(milliseconds timeout = 30s)
    {
        std::vector<Look> looks = D().Watch(timeout, 20ms, [](const Look& look) {
            return look.reading.kind != Kind::Background;
        });
        if (looks.empty() || looks.back().reading.kind == Kind::Background)
            return std::nullopt;
        return looks.back();
    }

    // `message` sent to the form's window by another program
    // (form_message.exe), which must deliver it; returns what it prints.
    std::string SendToForm(const std::string& message)
    {
        Command command = WineCommand(build_->formMessage.string(), "form_message");
        command.argv.push_back(message);
        ChildProcess sender(command);
        ExitStatus status = sender.WaitFor(30s);
        if (!status.ExitedWith(0))
            throw std::runtime_error("form_message " + message + " " + status.Describe() + ": " + sender.Stderr());
        std::string answer = sender.Stdout();
        while (!answer.empty() && isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        return answer;
    }

    // Its stderr, a line each, without the CR that Windows' text mode adds.
    std::vector<std::string> TarvickLines() const
    {
        std::vector<std::string> lines = Lines(tarvick_->Stderr());
        for (std::string& line : lines)
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        return lines;
    }

    static inline std::optional<WindowsBuild> build_;
    static inline std::string missing_;
    std::optional<Desktop> desktop_;
    fs::path programDir_;
    std::optional<ChildProcess> tarvick_;
};

TEST_F(WineTest, FramesAreTheImagesAndedIntoTheBackgroundWithNoTrail)
{
    StartTarvick();
    std::optional<Look> first = FirstSighting();
    ASSERT_TRUE(first) << "no insect seen; " << tarvick_->Stderr();
    ASSERT_EQ(first->reading.kind, Kind::Insect) << first->reading.Describe();

    std::set<Frame> frames;
    std::set<std::pair<int, int>> places;
    for (const Look& look : D().Watch(3s, 15ms)) {
        ASSERT_NE(look.reading.kind, Kind::Fault) << look.reading.Describe();
        if (look.reading.kind == Kind::Insect) {
            frames.insert(look.reading.insect.frame);
            places.insert({ look.reading.insect.x, look.reading.insect.y });
        }
    }
    EXPECT_EQ(frames.size(), 2u) << "both wing frames";
    EXPECT_GT(places.size(), 5u) << "it flies";
    EXPECT_TRUE(D().X().MappedChildren().empty()) << "no window of the program shows";
    EXPECT_TRUE(tarvick_->Running()) << tarvick_->Stderr();
}

// Length of a plain PCM wave file.
milliseconds WaveLength(const fs::path& file)
{
    std::string wave = ReadFile(file);
    auto field = [&](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint32_t(uint8_t(wave.at(at + i))) << (8 * i);
        return value;
    };
    uint32_t bytesPerSecond = 0;
    for (size_t chunk = 12; chunk + 8 <= wave.size(); chunk += 8 + ((field(chunk + 4, 4) + 1) & ~1u)) {
        std::string id = wave.substr(chunk, 4);
        if (id == "fmt ")
            bytesPerSecond = field(chunk + 16, 4);
        else if (id == "data" && bytesPerSecond)
            return milliseconds { uint64_t { field(chunk + 4, 4) } * 1000 / bytesPerSecond };
    }
    throw std::runtime_error(file.string() + " is not a wave file");
}

// Wherever the insect is seen flying, the buzz is heard, also long after the
// file's first play-through: it starts again at its end. Rests (now and then,
// at random) silence it, and off the screen nothing can be seen: those times
// are left out.
TEST_F(WineTest, BuzzIsHeardWhileTheInsectFlies)
{
    milliseconds buzz = WaveLength(programDir_ / "mous.wav");
    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "sound.raw");
    StartTarvick();
    std::optional<Look> first = FirstSighting();
    ASSERT_TRUE(first) << tarvick_->Stderr();

    std::vector<Clock::time_point> moves;
    std::optional<Sighting> last;
    for (const Look& look : D().Watch(buzz * 3 + 2s, 20ms)) {
        if (look.reading.kind != Kind::Insect)
            continue;
        if (last && (look.reading.insect.x != last->x || look.reading.insect.y != last->y))
            moves.push_back(look.at);
        last = look.reading.insect;
    }
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    ASSERT_TRUE(hearing.AnySound()) << "nothing heard";

    // Slices in which it was seen to move at least three ticks; what they
    // sound like comes a little later through the sound server.
    constexpr milliseconds Slice = 250ms;
    constexpr milliseconds Latency = 150ms;
    int flyingSlices = 0;
    int afterFirstPlay = 0;
    for (Clock::time_point from = first->at; from + Slice <= moves.back(); from += Slice) {
        auto seen = std::count_if(moves.begin(), moves.end(), [&](Clock::time_point t) {
            return t >= from && t < from + Slice;
        });
        if (seen < 3)
            continue;
        ++flyingSlices;
        if (from - first->at > buzz + Slice)
            ++afterFirstPlay;
        milliseconds at = recording.At(from);
        EXPECT_GT(hearing.SoundBetween(at, at + Slice + Latency), 0ms)
            << "silent flight " << (from - first->at) / 1ms << " ms after the first sighting";
    }
    EXPECT_GE(afterFirstPlay, 2) << "too little flight seen after the buzz's first end (" << flyingSlices
                                 << " flying slices)";
}

TEST_F(WineTest, PointerOnTheInsectSquashesItAndTheSplatStays)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    // Chase it: a pointer put on the centre where it is drawn is on it at
    // the next tick, unless a tick came in between.
    std::optional<Sighting> target;
    Clock::time_point deadline = Clock::now() + 30s;
    while (tarvick_->Running() && Clock::now() < deadline) {
        Look look = D().LookAtScreen({ Frame::Image, Frame::Image1, Frame::mort1 });
        if (look.reading.kind == Kind::Insect) {
            target = look.reading.insect;
            D().X().MovePointer(target->CentreX(), target->CentreY());
        }
        std::this_thread::sleep_for(5ms);
    }
    ExitStatus status = tarvick_->WaitFor(10s);
    ASSERT_TRUE(status.ExitedWith(0)) << status.Describe() << "; " << tarvick_->Stderr();
    ASSERT_TRUE(target);

    // The splat where the insect was; nothing paints it over, not even
    // wine's desktop going away with the last of its processes.
    D().ParkPointer();
    auto splat = [&] { return ReadScreen(D().Background(), D().X().Capture(), SplatFrame); };
    for (bool afterWine : { false, true }) {
        if (afterWine)
            StopWineServer(*build_);
        ScreenReading reading = splat();
        ASSERT_EQ(reading.kind, Kind::Insect) << reading.Describe() << (afterWine ? " after wine ended" : "");
        EXPECT_EQ(reading.insect.frame, Frame::mort1);
        EXPECT_LE(std::abs(reading.insect.x - target->x), 15);
        EXPECT_LE(std::abs(reading.insect.y - target->y), 15);
    }
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

TEST_F(WineTest, CloseMessageToTheFormEndsWithStatusZeroAndNoBox)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    SendToForm("close");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(D().X().MappedChildren().empty()) << D().X().MappedChildren().front().Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// A log-off asks every top-level window, the hidden form too: it lets the
// session end and the program ends by itself.
TEST_F(WineTest, EndOfTheSessionIsAllowedAndEndsWithStatusZero)
{
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();

    EXPECT_EQ(SendToForm("query-end-session"), "1");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
    EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
}

// A sound file that cannot be opened, and how the program says so.
struct BadSound {
    const char* name; // of the case
    const char* file;
    std::function<void(const fs::path&)> spoil;
    std::string reason; // after "cannot open FILE: "; empty: the device's own text
    friend void PrintTo(const BadSound& bad, std::ostream* out) { *out << bad.name; }
};

class WineBadSound : public WineTest, public testing::WithParamInterface<BadSound> { };

// Either file stops the start-up (the squish is needed only at the end, but
// its player opens with the form), before anything is drawn.
TEST_P(WineBadSound, ShowsTheErrorBoxAndEndsTheStartUp)
{
    const BadSound& bad = GetParam();
    const std::string file = bad.file;
    bad.spoil(programDir_ / file);
    StartTarvick();

    std::optional<MappedWindow> box;
    Clock::time_point deadline = Clock::now() + 30s;
    while (!box && tarvick_->Running() && Clock::now() < deadline) {
        std::vector<MappedWindow> windows = D().X().MappedChildren();
        if (!windows.empty())
            box = windows.front();
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(box) << "no error box; " << tarvick_->Stderr();
    EXPECT_EQ(box->name, "Tarvick") << "captioned with the application's title";

    // Dismissed as a user would: Return on the box, or a click on its button.
    std::this_thread::sleep_for(500ms); // the box takes the focus once shown
    D().X().MovePointer(box->CentreX(), box->CentreY());
    D().X().PressKey("Return");
    ExitStatus status = tarvick_->WaitFor(5s);
    if (!status.Ended()) {
        D().X().MovePointer(box->CentreX(), box->y + box->height - 20);
        D().X().Click();
        status = tarvick_->WaitFor(5s);
    }
    ASSERT_TRUE(status.Ended()) << "the box was not dismissed";
    EXPECT_EQ(status.kind, ExitStatus::Kind::Exited) << status.Describe();
    EXPECT_NE(status.code, 0);

    std::vector<std::string> lines = TarvickLines();
    ASSERT_EQ(lines.size(), 1u) << tarvick_->Stderr();
    const std::string expected = "tarvick: cannot open " + file + ": " + bad.reason;
    if (bad.reason.empty()) {
        EXPECT_EQ(lines.front().rfind(expected, 0), 0u) << lines.front();
        EXPECT_GT(lines.front().size(), expected.size()) << "with the device's text";
    } else
        EXPECT_EQ(lines.front(), expected);
    D().ParkPointer();
    EXPECT_EQ(D().LookAtScreen().reading.kind, Kind::Background) << "nothing drawn";
}

void Write(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The data chunk's size field of a plain wave file, 40 bytes in.
void ClaimDataBytes(const fs::path& file, uint32_t bytes, size_t keep)
{
    std::string wave = ReadFile(file).substr(0, keep);
    for (int i = 0; i < 4; ++i)
        wave[size_t(40 + i)] = char(bytes >> (8 * i));
    Write(file, wave);
}

const BadSound BadSounds[] = {
    { "missingBuzz", "mous.wav", [](const fs::path& file) { fs::remove(file); }, "" },
    { "missingSquish", "prrr.wav", [](const fs::path& file) { fs::remove(file); }, "" },
    { "folder", "mous.wav",
        [](const fs::path& file) {
            fs::remove(file);
            fs::create_directory(file);
        },
        "not a regular file" },
    { "empty", "mous.wav", [](const fs::path& file) { fs::resize_file(file, 0); }, "" },
    { "text", "prrr.wav", [](const fs::path& file) { Write(file, "a squish, in words: prrrt\n"); }, "" },
    // MPEG layer 3 in the format tag: a wave the device does not play.
    { "refusedFormat", "mous.wav",
        [](const fs::path& file) {
            std::string wave = ReadFile(file);
            wave[20] = 0x55;
            wave[21] = 0;
            Write(file, wave);
        },
        "" },
    // Wine does not open a FIFO as a file, so nothing waits for a writer.
    { "fifo", "mous.wav",
        [](const fs::path& file) {
            fs::remove(file);
            ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        },
        "" },
    { "symlinkLoop", "mous.wav",
        [](const fs::path& file) {
            fs::remove(file);
            fs::create_symlink(file.filename(), file);
        },
        "" },
    // Sparse: 64 MiB and one byte, nothing written.
    { "huge", "prrr.wav", [](const fs::path& file) { fs::resize_file(file, (uintmax_t { 64 } << 20) + 1); },
        "larger than 64 MiB" },
};

INSTANTIATE_TEST_SUITE_P(Files, WineBadSound, testing::ValuesIn(BadSounds),
    [](const testing::TestParamInfo<BadSound>& info) { return std::string(info.param.name); });

// Root reads whatever the mode bits say, and wine will not run as another
// user in a prefix it does not own: only a user's own run can try this.
TEST_F(WineTest, UnreadableSoundFileShowsTheErrorBox)
{
    if (getuid() == 0)
        GTEST_SKIP() << "root reads a file whatever its mode";
    fs::permissions(programDir_ / "mous.wav", fs::perms::none);
    StartTarvick();
    std::optional<MappedWindow> box;
    for (Clock::time_point deadline = Clock::now() + 30s; !box && tarvick_->Running() && Clock::now() < deadline;) {
        std::vector<MappedWindow> windows = D().X().MappedChildren();
        if (!windows.empty())
            box = windows.front();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(box) << "no error box; " << tarvick_->Stderr();
    std::vector<std::string> lines = TarvickLines();
    ASSERT_EQ(lines.size(), 1u) << tarvick_->Stderr();
    EXPECT_EQ(lines.front().rfind("tarvick: cannot open mous.wav: ", 0), 0u) << lines.front();
}

// Files the device opens although they are not what they say: it plays
// what there is, and the program runs as with any file.
struct OddSound {
    const char* name;
    std::function<void(const fs::path& dir)> spoil;
    friend void PrintTo(const OddSound& odd, std::ostream* out) { *out << odd.name; }
};

class WineTest_Runs : public WineTest, public testing::WithParamInterface<OddSound> {
protected:
    // Flies for `duration` with no box; then a close request ends it with
    // status 0 and no line.
    void FliesThenCloses(milliseconds duration)
    {
        std::set<std::pair<int, int>> places;
        for (const Look& look : D().Watch(duration, 40ms)) {
            ASSERT_NE(look.reading.kind, Kind::Fault) << look.reading.Describe();
            if (look.reading.kind == Kind::Insect)
                places.insert({ look.reading.insect.x, look.reading.insect.y });
        }
        EXPECT_TRUE(D().X().MappedChildren().empty()) << "a box: " << tarvick_->Stderr();
        EXPECT_GT(places.size(), 5u) << "it does not fly";
        ASSERT_TRUE(tarvick_->Running()) << tarvick_->Poll()->Describe() << "; " << tarvick_->Stderr();
        SendToForm("close");
        ExitStatus status = tarvick_->WaitFor(10s);
        EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
        EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
    }
};

TEST_P(WineTest_Runs, OddButPlayableFileRunsLikeAnyOther)
{
    GetParam().spoil(programDir_);
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    FliesThenCloses(3s);
}

const OddSound OddSounds[] = {
    // The data chunk claims all of the buzz, the file holds 1000 bytes of it.
    { "truncated", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 44100, 44 + 1000); } },
    // 4 GiB claimed, a kilobyte there.
    { "claimsFarMore", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 0xFFFFFF00u, 44 + 1024); } },
};

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Runs, testing::ValuesIn(OddSounds),
    [](const testing::TestParamInfo<OddSound>& info) { return std::string(info.param.name); });

// The device may read its file as it plays, not all at the open: the files
// changed or gone under a running program leave it flying, with a box at
// most.
class WineTest_Changed : public WineTest_Runs { };

TEST_P(WineTest_Changed, SoundFileChangedWhileFlyingLeavesItFlying)
{
    milliseconds buzz = WaveLength(programDir_ / "mous.wav");
    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "sound.raw");
    StartTarvick();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    GetParam().spoil(programDir_);
    Clock::time_point changed = Clock::now();
    // Past the end of the buzz, so that it starts again from the changed file.
    std::set<std::pair<int, int>> places;
    std::set<unsigned long> boxes;
    for (Clock::time_point end = Clock::now() + buzz * 2 + 1s; Clock::now() < end;) {
        std::vector<MappedWindow> windows = D().X().MappedChildren();
        for (const MappedWindow& window : windows)
            boxes.insert(window.id);
        if (!windows.empty()) {
            D().X().MovePointer(windows.front().CentreX(), windows.front().CentreY());
            D().X().PressKey("Return");
            D().ParkPointer();
        } else if (Look look = D().LookAtScreen(); look.reading.kind == Kind::Insect) {
            places.insert({ look.reading.insect.x, look.reading.insect.y });
        }
        std::this_thread::sleep_for(40ms);
    }
    EXPECT_LE(boxes.size(), 1u) << "one box a fault at most; " << tarvick_->Stderr();
    EXPECT_LE(TarvickLines().size(), 1u) << tarvick_->Stderr();
    EXPECT_GT(places.size(), 5u) << "it does not fly";
    ASSERT_TRUE(tarvick_->Running()) << tarvick_->Poll()->Describe() << "; " << tarvick_->Stderr();
    // What is heard once the buzz has started again: reported, not judged
    // (the insect rests now and then, silent).
    Recording recording = recorder.Stop();
    Hearing hearing(RmsEnvelope(recording));
    milliseconds from = recording.At(changed) + buzz + 200ms;
    std::cout << boxes.size() << " box(es); sound in " << (recording.Duration() - from) / 1ms
              << " ms after the buzz's restart: " << hearing.SoundBetween(from, recording.Duration()) / 1ms
              << " ms; stderr: "
              << (tarvick_->Stderr().empty() ? "(nothing)\n" : tarvick_->Stderr());
    SendToForm("close");
    ExitStatus status = tarvick_->WaitFor(10s);
    EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
}

const OddSound Changes[] = {
    { "bothDeleted",
        [](const fs::path& dir) {
            fs::remove(dir / "mous.wav");
            fs::remove(dir / "prrr.wav");
        } },
    { "buzzTruncated", [](const fs::path& dir) { fs::resize_file(dir / "mous.wav", 100); } },
    { "buzzOverwrittenWithText", [](const fs::path& dir) { Write(dir / "mous.wav", "no longer a buzz\n"); } },
};

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Changed, testing::ValuesIn(Changes),
    [](const testing::TestParamInfo<OddSound>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::e2e
