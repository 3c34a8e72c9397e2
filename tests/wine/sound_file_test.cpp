// Sound files under Wine that the device refuses, plays although they are
// not what they say, or that change under the running program.
#include "wine_fixture.h"

#include "harness/audio_analysis.h"
#include "harness/requirement.h"
#include "harness/spoiled_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <thread>
#include <tuple>

namespace tarvick::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

// A sound file that cannot be opened, and how the program says so.
struct BadSound {
    const char* name; // of the case
    const char* file;
    std::function<void(const fs::path&)> spoil;
    std::string reason; // after "cannot open FILE: "; empty: the device's own text
    friend void PrintTo(const BadSound& bad, std::ostream* out) { *out << bad.name; }
};

class WineBadSound : public WineTest, public testing::WithParamInterface<std::tuple<Persona, BadSound>> {
protected:
    Persona Which() const override { return std::get<0>(GetParam()); }
};

// Either file stops the start-up (the squish is needed only at the end, but
// its player opens with the form), before anything is drawn.
TEST_P(WineBadSound, ShowsTheErrorBoxAndEndsTheStartUp)
{
    const BadSound& bad = std::get<1>(GetParam());
    const std::string file = bad.file;
    bad.spoil(programDir_ / file);
    StartTarvick();

    std::optional<MappedWindow> box = FirstBox();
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

const BadSound BadSounds[] = {
    { "missingBuzz", "mous.wav", RemoveFile, "" },
    { "missingSquish", "prrr.wav", RemoveFile, "" },
    { "folder", "mous.wav", ReplaceWithFolder, "not a regular file" },
    { "empty", "mous.wav", [](const fs::path& file) { SetSize(file, 0); }, "" },
    { "text", "prrr.wav", [](const fs::path& file) { WriteText(file, "a squish, in words: prrrt\n"); }, "" },
    // MPEG layer 3 in the format tag: a wave the device does not play.
    { "refusedFormat", "mous.wav", [](const fs::path& file) { SetFormatTag(file, 0x0055); }, "" },
    // Wine does not open a FIFO as a file, so nothing waits for a writer.
    { "fifo", "mous.wav", ReplaceWithFifo, "" },
    { "symlinkLoop", "mous.wav", ReplaceWithLinkLoop, "" },
    // Sparse: 64 MiB and one byte, nothing written.
    { "huge", "prrr.wav", [](const fs::path& file) { SetSize(file, (uintmax_t { 64 } << 20) + 1); },
        "larger than 64 MiB" },
};

INSTANTIATE_TEST_SUITE_P(Files, WineBadSound, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(BadSounds)),
    [](const testing::TestParamInfo<std::tuple<Persona, BadSound>>& info) {
        return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A sound file the user may not read. Root reads whatever the mode bits say,
// and wine will not run as another user in a prefix it does not own: as
// root, wine and its server run without the two capabilities that let root
// pass the mode bits, so that the mode bits count as for any user.
TEST_P(WineRun, UnreadableSoundFileShowsTheErrorBox)
{
    fs::permissions(programDir_ / "mous.wav", fs::perms::none);
    Command command = WineCommand("tarvick.exe", "program");
    if (getuid() == 0) {
        TARVICK_REQUIRE(access("/usr/bin/setpriv", X_OK) == 0, "setpriv (package util-linux)");
        command.argv.insert(command.argv.begin(),
            { "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--" });
    }
    tarvick_.emplace(command);
    std::optional<MappedWindow> box = FirstBox();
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

class WineTest_Runs : public WineTest, public testing::WithParamInterface<std::tuple<Persona, OddSound>> {
protected:
    Persona Which() const override { return std::get<0>(GetParam()); }

    // Flies with no box; then a close request ends it with status 0 and no
    // line.
    void FliesThenCloses(const Shot& first)
    {
        FlightSeen flight = WatchFlight(D(), 20s, FlightPlaces, DrawnIn(first));
        EXPECT_TRUE(SeenExactly(flight, DrawsInWindow(Which())));
        EXPECT_TRUE(OtherWindows().empty()) << "a box: " << tarvick_->Stderr();
        EXPECT_GE(flight.places.size(), FlightPlaces) << "it does not fly";
        ASSERT_TRUE(tarvick_->Running()) << tarvick_->Poll()->Describe() << "; " << tarvick_->Stderr();
        SendToForm("close");
        ExitStatus status = tarvick_->WaitFor(10s);
        EXPECT_TRUE(status.ExitedWith(0)) << status.Describe();
        EXPECT_TRUE(TarvickLines().empty()) << tarvick_->Stderr();
    }
};

TEST_P(WineTest_Runs, OddButPlayableFileRunsLikeAnyOther)
{
    std::get<1>(GetParam()).spoil(programDir_);
    StartFlight();
    std::optional<Shot> first = FirstSighting();
    ASSERT_TRUE(first) << tarvick_->Stderr();
    FliesThenCloses(*first);
}

const OddSound OddSounds[] = {
    // The data chunk claims all of the buzz, the file holds 1000 bytes of it.
    { "truncated", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 44100, 44 + 1000); } },
    // 4 GiB claimed, a kilobyte there.
    { "claimsFarMore", [](const fs::path& dir) { ClaimDataBytes(dir / "mous.wav", 0xFFFFFF00u, 44 + 1024); } },
};

std::string OddName(const testing::TestParamInfo<std::tuple<Persona, OddSound>>& info)
{
    return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Runs, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(OddSounds)),
    OddName);

// The device may read its file as it plays, not all at the open: the files
// changed or gone under a running program leave it flying, with a box at
// most.
class WineTest_Changed : public WineTest_Runs { };

TEST_P(WineTest_Changed, SoundFileChangedWhileFlyingLeavesItFlying)
{
    milliseconds buzz = WaveLength(programDir_ / "mous.wav");
    Recorder recorder = D().Pulse().Record(D().Temp().Path() / "sound.raw", RecorderLatency::Low10ms);
    StartFlight();
    ASSERT_TRUE(FirstSighting()) << tarvick_->Stderr();
    std::get<1>(GetParam()).spoil(programDir_);
    Clock::time_point changed = Clock::now();
    // Past the end of the buzz, so that it starts again from the changed file.
    std::set<std::pair<int, int>> places;
    std::set<unsigned long> boxes;
    for (Clock::time_point end = Clock::now() + buzz * 2 + 1s; Clock::now() < end;) {
        std::vector<MappedWindow> windows = OtherWindows();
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
    // (what a device makes of a changed file is its own affair).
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
            RemoveFile(dir / "mous.wav");
            RemoveFile(dir / "prrr.wav");
        } },
    { "buzzTruncated", [](const fs::path& dir) { SetSize(dir / "mous.wav", 100); } },
    { "buzzOverwrittenWithText", [](const fs::path& dir) { WriteText(dir / "mous.wav", "no longer a buzz\n"); } },
};

INSTANTIATE_TEST_SUITE_P(Files, WineTest_Changed, testing::Combine(testing::ValuesIn(Personas), testing::ValuesIn(Changes)),
    OddName);

} // namespace
} // namespace tarvick::e2e
