// SdlSound on real SDL: the disk audio driver stands in for a sound card and
// writes what it is given to a file.
#include "platform/sdl/sdl.h"
#include "platform/wave/wave.h"
#include "sound/media_player.h"
#include "test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

namespace tarvick::platform::sdl {
namespace {

using namespace std::chrono_literals;
using sdltest::Pcm16Pattern;
using sdltest::ScopedEnv;
using sdltest::WaitUntil;
using sdltest::WaveFile;
using sdltest::WaveFormat;
using sdltest::WriteFile;

// Plays real wave files through SDL's disk audio driver and checks what comes out: error texts,
// lengths and positions in milliseconds, and the raw bytes the driver wrote. Tests write a sound
// to disk, open it by name, then poll the device until it reaches the state they wait for. The
// environment variables steer SDL when a device opens, so an override has to be in place before
// the open. Output files are read only after the devices are closed, and SDL's audio is expected
// to be up only while a device is open.
std::string OpenError(SdlSound& sound, const std::string& file)
{
    try {
        // The returned device is not kept, so a successful open is closed again at the end of this
        // statement.
        sound.Open(file);
    } catch (const std::runtime_error& error) {
        // Only runtime_error becomes text; another exception type would leave the helper and fail
        // the test.
        return error.what();
    }
    // Matches none of the expected messages, so an open that wrongly succeeds fails the caller's
    // comparison.
    return "(opened)";
}

class SdlSoundTest : public ::testing::Test {
protected:
    // Where the disk driver writes what a device played.
    std::filesystem::path Output(const std::string& name = "out.raw") const { return dir.Path() / name; }

    // Declared first because the initializer of `output` calls Output(), which reads this path.
    // Members are destroyed in reverse, so `sound` goes before the variables and the folder it
    // worked with.
    sdltest::TempDirectory dir;
    ScopedEnv driver { "SDL_AUDIODRIVER", "disk" };
    ScopedEnv output { "SDL_DISKAUDIOFILE", Output().string() };
    // Unset: the disk driver takes as long as the sound lasts.
    ScopedEnv delay { "SDL_DISKAUDIODELAY", std::nullopt };
    SdlSound sound;
};

// -- Bad input -------------------------------------------------------------

struct BadFile {
    // Also the suffix of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<void()> make; // makes "mous.wav" in the current folder
    std::string message;        // the whole text, or its start if `prefix`
    // For cases where only the start of the text is fixed; the test then also demands that
    // something follows it.
    bool prefix = false;
};

// Makes a file of the given size without writing its bytes: ftruncate extends it and the gap reads
// as zeros, so even the largest case is quick to make. A failed ASSERT returns from this function
// only, and the test itself goes on.
void Sparse(int64_t size)
{
    int fd = ::open("mous.wav", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

const std::string Pcm = WaveFile({}, Pcm16Pattern(400));

const BadFile BadFiles[] = {
    { "Missing", [] {}, "cannot open mous.wav: No such file or directory" },
    { "Empty", [] { WriteFile("mous.wav", ""); }, "cannot load mous.wav: the file is empty" },
    { "TruncatedHeader", [] { WriteFile("mous.wav", Pcm.substr(0, 22)); }, "cannot load mous.wav: ", true },
    { "TextFile", [] { WriteFile("mous.wav", "Not a sound at all, just words.\n"); }, "cannot load mous.wav: ", true },
    { "UnknownCodec",
        [] { WriteFile("mous.wav", WaveFile({ .tag = 0x5A5A }, Pcm16Pattern(400))); },
        "cannot load mous.wav: ", true },
    { "Folder", [] { std::filesystem::create_directory("mous.wav"); }, "cannot open mous.wav: not a regular file" },
    { "Fifo", [] { ASSERT_EQ(::mkfifo("mous.wav", 0644), 0); }, "cannot open mous.wav: not a regular file" },
    { "OverTheBound", [] { Sparse(wave::MaxFileBytes + 1); }, "cannot open mous.wav: larger than 64 MiB" },
    // At the bound the file is read, and then it is no wave.
    { "AtTheBound", [] { Sparse(wave::MaxFileBytes); }, "cannot load mous.wav: ", true },
};

// Found by gtest when it prints a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

// WithParamInterface rather than TestWithParam, since the fixture already derives from Test and a
// second Test base would be ambiguous.
class BadFileTest : public SdlSoundTest, public ::testing::WithParamInterface<BadFile> { };

TEST_P(BadFileTest, OpenFailsWithOneLineNamingTheFile)
{
    const BadFile& bad = GetParam();
    bad.make();
    // Opened on another thread because opening a FIFO for reading waits for a writer; called
    // directly, that would hang the whole run instead of failing one case.
    auto error = std::async(std::launch::async, [this] { return OpenError(sound, "mous.wav"); });
    if (error.wait_for(10s) != std::future_status::ready) {
        // Not a fatal failure: the test must go on to release the blocked thread, or error.get()
        // below would wait for ever.
        ADD_FAILURE() << "Open blocked";
        // A writer releases an open that waits on a FIFO.
        int writer = ::open("mous.wav", O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK a FIFO that has no reader gives -1 at once instead of blocking here too.
        if (writer >= 0)
            ::close(writer);
    }
    std::string message = error.get();
    if (bad.prefix) {
        EXPECT_EQ(message.substr(0, bad.message.size()), bad.message) << message;
        EXPECT_GT(message.size(), bad.message.size()) << "no reason given: " << message;
    } else {
        EXPECT_EQ(message, bad.message);
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "audio left running after a failed open";
}

INSTANTIATE_TEST_SUITE_P(SdlSound, BadFileTest, ::testing::ValuesIn(BadFiles),
    [](const auto& info) { return std::string(info.param.name); });

// -- No device ---------------------------------------------------------------

TEST_F(SdlSoundTest, MissingAudioDriverIsNoSoundOutputNotTheFilesFault)
{
    // A good file, so that the driver is the only thing left to fail.
    WriteFile("mous.wav", Pcm);
    // Hides the fixture's "disk" for this test only.
    ScopedEnv noDriver { "SDL_AUDIODRIVER", "tarvick-no-such-driver" };
    std::string message = OpenError(sound, "mous.wav");
    std::string expected = "no sound output: ";
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
    EXPECT_GT(message.size(), expected.size()) << message;
    EXPECT_EQ(message.find("mous.wav"), std::string::npos) << "reads as the file's fault: " << message;
}

TEST_F(SdlSoundTest, DeviceThatCannotOpenIsAnErrorAndLeavesAudioUsable)
{
    WriteFile("mous.wav", Pcm);
    {
        ScopedEnv nowhere { "SDL_DISKAUDIOFILE", (dir.Path() / "no" / "such" / "folder").string() };
        std::string message = OpenError(sound, "mous.wav");
        std::string expected = "no sound output: ";
        EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
        EXPECT_GT(message.size(), expected.size()) << message;
        // The failed open must also undo the start of the audio subsystem, not just throw.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    }
    // The override is gone with its scope, so the same SdlSound opens the same file on the
    // fixture's output path.
    EXPECT_NE(sound.Open("mous.wav"), nullptr);
}

// -- Formats -------------------------------------------------------------------

struct Format {
    const char* name;
    WaveFormat format;
    int frames;
};

// The frame counts are mostly not whole milliseconds, which shows the rounding: 1103 frames at
// 11025 Hz are 100.05 ms and count as 100, 5000 at 48000 Hz are 104.17 ms and count as 104.
const Format Formats[] = {
    { "Unsigned8Mono11025", { .rate = 11025, .bits = 8 }, 1103 },
    { "Signed16Mono22050", {}, 3001 },
    { "Signed16Stereo44100", { .channels = 2, .rate = 44100 }, 4410 },
    { "Signed24Mono48000", { .rate = 48000, .bits = 24 }, 2400 },
    { "Float32Stereo48000", { .tag = 3, .channels = 2, .rate = 48000, .bits = 32 }, 5000 },
    { "MuLaw8000", { .tag = 7, .rate = 8000, .bits = 8 }, 801 },
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

class FormatTest : public SdlSoundTest, public ::testing::WithParamInterface<Format> {
protected:
    // Built after the base fixture's members, so this "0" replaces their unset delay and the
    // driver does not wait between buffers.
    ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
};

TEST_P(FormatTest, LengthIsTheFramesInMillisecondsAndPlayEndsThere)
{
    const Format& param = GetParam();
    // Small non-zero values: valid in every one of these encodings.
    std::string data(size_t(param.frames) * param.format.FrameBytes(), '\x01');
    WriteFile("mous.wav", WaveFile(param.format, data));

    auto device = sound.Open("mous.wav");
    // Widened before multiplying so that the product cannot overflow 32 bits; the division drops
    // the fraction, as 3001 frames at 22050 Hz give 136.
    int32_t length = int32_t(int64_t(param.frames) * 1000 / param.format.rate);
    EXPECT_EQ(device->Length(), length);
    EXPECT_EQ(device->Position(), 0);
    device->Play();
    ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));
    EXPECT_EQ(device->Position(), length);
}

INSTANTIATE_TEST_SUITE_P(SdlSound, FormatTest, ::testing::ValuesIn(Formats),
    [](const auto& info) { return std::string(info.param.name); });

// SDL's audio thread sleeps a whole buffer at a time; at the file's own rate
// of a few hertz that would hold the close up for minutes.
TEST_F(SdlSoundTest, AFileOfAFewHertzKeepsItsLengthAndClosesPromptly)
{
    ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
    // 40 frames at 2 a second last 20 s, hence the 20000 ms below.
    WriteFile("mous.wav", WaveFile({ .rate = 2 }, Pcm16Pattern(40)));
    auto device = sound.Open("mous.wav");
    EXPECT_EQ(device->Length(), 20000);
    device->Play();
    ASSERT_TRUE(WaitUntil([&] { return device->Position() > 0; }));
    device->Stop();
    // Closed on another thread so that a slow close is seen as a timeout.
    auto closed = std::async(std::launch::async, [&] { device.reset(); });
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready) << "the close hangs";
}

// -- Playing -------------------------------------------------------------------

constexpr int Rate = 22050;

// A good file of `frames` 16-bit mono frames, as "mous.wav".
std::string WriteSound(int frames, const std::string& name = "mous.wav")
{
    // Returns the samples without the wave header, so that a test can look for them in the
    // driver's output.
    std::string data = Pcm16Pattern(frames);
    WriteFile(name, WaveFile({}, data));
    return data;
}

TEST_F(SdlSoundTest, PlayRunsOnByItselfToExactlyTheLength)
{
    WriteSound(Rate * 3 / 10); // 300 ms
    auto device = sound.Open("mous.wav");
    ASSERT_EQ(device->Length(), 300);
    EXPECT_FALSE(device->Playing());

    device->Play();
    EXPECT_TRUE(device->Playing());
    std::vector<int32_t> positions;
    ASSERT_TRUE(WaitUntil([&] {
        // Each poll records the position before it asks whether the device still plays, so the
        // samples cover the whole run.
        positions.push_back(device->Position());
        return !device->Playing();
    }));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](int32_t p) { return p > 0 && p < 300; }))
        << "no position seen between the start and the end";
    EXPECT_EQ(device->Position(), device->Length());
}

TEST_F(SdlSoundTest, DeviceIsGivenEveryFrameOfTheFileInOrder)
{
    ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
    std::string data = WriteSound(5000);
    {
        auto device = sound.Open("mous.wav");
        device->Play();
        // The scope's end closes the device, which lets the driver finish the file before it is
        // read.
        ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));
    }
    std::string written = sdltest::ReadFile(Output());
    size_t at = written.find(data);
    // Also guards the checks below, which count from `at`.
    ASSERT_NE(at, std::string::npos) << "the sound is not in what the device wrote";
    // Silence before and after: nothing played twice or out of turn.
    EXPECT_EQ(written.find(data, at + 1), std::string::npos);
    EXPECT_EQ(written.find_first_not_of('\0', at + data.size()), std::string::npos);
    EXPECT_EQ(written.substr(0, at).find_first_not_of('\0'), std::string::npos);
}

TEST_F(SdlSoundTest, StopKeepsThePositionAndPlayGoesOnFromThere)
{
    // 8820 frames, played in real time, so that the stop falls in the middle of the sound.
    WriteSound(Rate * 4 / 10); // 400 ms
    auto device = sound.Open("mous.wav");
    device->Play();
    ASSERT_TRUE(WaitUntil([&] { return device->Position() > 0; }));
    device->Stop();
    int32_t stoppedAt = device->Position();
    EXPECT_FALSE(device->Playing());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(device->Position(), stoppedAt);
    // Had the sound already ended, the second Play would have nothing to go on with and the checks
    // below would prove nothing.
    ASSERT_LT(stoppedAt, device->Length());

    device->Play();
    EXPECT_TRUE(device->Playing());
    EXPECT_GE(device->Position(), stoppedAt);
    ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));
    EXPECT_EQ(device->Position(), device->Length());
}

TEST_F(SdlSoundTest, PlayAtTheEndDoesNothingUntilSeekToStartRewinds)
{
    ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
    // 2205 frames at 22050 Hz: 100 ms.
    WriteSound(2205);
    auto device = sound.Open("mous.wav");
    device->Play();
    ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));

    device->Play();
    EXPECT_FALSE(device->Playing());
    EXPECT_EQ(device->Position(), device->Length());

    device->SeekToStart();
    EXPECT_EQ(device->Position(), 0);
    device->Play();
    ASSERT_TRUE(WaitUntil([&] { return !device->Playing(); }));
    EXPECT_EQ(device->Position(), device->Length());
}

// The core's player rewinds only when Position() == Length(), so a finished
// buzz must report exactly its length for the loop to go on.
TEST_F(SdlSoundTest, MediaPlayerReplaysAFinishedSoundFromTheStart)
{
    ScopedEnv fast { "SDL_DISKAUDIODELAY", "0" };
    WriteSound(2205);
    sound::MediaPlayer son(sound, "mous.wav");
    son.Play();
    ASSERT_TRUE(WaitUntil([&] { return son.GetMode() != sound::Mode::Playing; }));
    ASSERT_EQ(son.Position(), son.Length());

    // On a bare device Play at the end does nothing, so a replay here shows that the player
    // rewound it first.
    son.Play();
    EXPECT_LT(son.Position(), son.Length());
    ASSERT_TRUE(WaitUntil([&] { return son.GetMode() != sound::Mode::Playing; }));
    EXPECT_EQ(son.Position(), son.Length());
}

TEST_F(SdlSoundTest, TwoDevicesSoundAtOnce)
{
    std::string buzz = WriteSound(Rate / 2, "mous.wav");
    std::string squish = WriteSound(Rate / 5, "prrr.wav");
    auto son = sound.Open("mous.wav");
    // Declared outside the block so that the device outlives the override it was opened under.
    std::unique_ptr<SoundDevice> pouic;
    {
        // Each disk device writes the file named when it opens.
        ScopedEnv second { "SDL_DISKAUDIOFILE", Output("second.raw").string() };
        pouic = sound.Open("prrr.wav");
    }
    son->Play();
    pouic->Play();
    EXPECT_TRUE(son->Playing());
    EXPECT_TRUE(pouic->Playing());
    ASSERT_TRUE(WaitUntil([&] { return son->Position() > 0 && pouic->Position() > 0; }));
    ASSERT_TRUE(WaitUntil([&] { return !son->Playing() && !pouic->Playing(); }));
    // Rate / 2 is 11025 frames, or 500 ms; Rate / 5 is 4410 frames, or 200 ms. Each device keeps
    // its own position.
    EXPECT_EQ(son->Position(), 500);
    EXPECT_EQ(pouic->Position(), 200);
    son.reset();
    pouic.reset();
    EXPECT_NE(sdltest::ReadFile(Output()).find(buzz), std::string::npos);
    EXPECT_NE(sdltest::ReadFile(Output("second.raw")).find(squish), std::string::npos);
}

TEST_F(SdlSoundTest, AudioRunsFromTheFirstDeviceToTheLastOneClosed)
{
    // One second of sound, long enough for the first device to be closed while it still plays.
    WriteSound(Rate);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    auto son = sound.Open("mous.wav");
    auto pouic = sound.Open("mous.wav");
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    son->Play();
    son.reset(); // while it plays
    // The second device, though never played, still holds the audio subsystem open.
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    pouic.reset();
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

} // namespace
} // namespace tarvick::platform::sdl
