// The X11 platform against real, private X servers.
// GoogleTest before Xlib, whose macros (None, Bool, Status) would break it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/requirement.h"
#include "platform/x11/x11_internal.h"
#include "x_server.h"

#include <X11/extensions/Xrandr.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace tarvick::platform::x11::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Bitmaps here are squares of Side by Side pixels, so a pixel vector holds 400 colours, row after
// row: pixel (i, j) is at j * Side + i.
constexpr int Side = 20;
constexpr Rgb White = 0xFFFFFF;
constexpr Rgb Red = 0xFF0000;
constexpr Rgb Blue = 0x0000FF;
constexpr Rgb Green = 0x00FF00;
// The size the tests expect of a default XServer. The positions in the off-screen cases are worked
// out from it, so changing it means changing them too.
constexpr Size Small { 320, 240 };

std::vector<Rgb> Solid(Rgb colour)
{
    return std::vector<Rgb>(Side * Side, colour);
}

// Takes 64-bit coordinates because callers add a pixel offset to positions as large as the 32-bit
// limits. They must widen before adding, or the sum overflows before it gets here.
bool OnScreen(int64_t x, int64_t y, Size size)
{
    return x >= 0 && y >= 0 && x < size.width && y < size.height;
}

// Counts the calls from the loop and passes each on to a hook that a test may replace. The hooks
// do nothing by default, so a test ends its loop by calling PostQuit from one of them.
struct Events final : ShellEvents {
    std::function<void()> onTimer = [] { };
    std::function<void()> onClose = [] { };
    std::function<void()> onQuery = [] { };
    int ticks = 0;
    int closeRequests = 0;
    int queries = 0;
    void OnTimer() override
    {
        // Counted before the hook runs, so a hook sees ticks == 1 on the first tick.
        ++ticks;
        onTimer();
    }
    void OnCloseRequest() override
    {
        ++closeRequests;
        onClose();
    }
    bool OnQueryEndSession() override
    {
        ++queries;
        onQuery();
        return true;
    }
};


// Member order matters: the server must be up before the reader and the platform connect to it,
// and destruction in reverse closes both connections before the server goes.
class X11Test : public testing::Test {
protected:
    // A test may end with a signal it sent still pending, as
    // RunReturnsOnceTheQuittingHandlerReturns does. It is dropped here, before the members are
    // destroyed.
    ~X11Test() override { DropPendingCloseSignals(); }

    XServer server;
    Reader reader { server.Name() };
    X11Platform x { server.Name() };
};

TEST_F(X11Test, BitmapShowsItsColoursExactly)
{
    std::vector<Rgb> pattern;
    // The multiplier is odd, so the 400 products stay distinct modulo 2^24: a shifted, flipped or
    // transposed image cannot match. The largest value, 399 * 0x2F1B3 + 0x10305, is about 77
    // million, well within an int.
    for (int i = 0; i < Side * Side; ++i)
        pattern.push_back(Rgb(i * 0x2F1B3 + 0x10305) & 0xFFFFFF);
    // The two extremes, all bits set and none, are put in by hand.
    pattern[0] = White;
    pattern[1] = 0;
    auto bitmap = x.screen.CreateBitmap(Side, pattern);
    x.screen.CopyToScreen(*bitmap, 30, 40);
    x.Sync();
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i)
            ASSERT_EQ(reader.Pixel(30 + i, 40 + j), pattern[size_t(j * Side + i)]) << i << ", " << j;
}

TEST_F(X11Test, ScreenBlockCopiesIntoABufferExactly)
{
    reader.Fill(0x123456, 50, 50, Side, Side);
    // Repaints the right half, columns 60 to 69, so the block has a vertical edge between its
    // columns 9 and 10.
    reader.Fill(0xABCDEF, 50 + Side / 2, 50, Side / 2, Side);
    auto buffer = x.screen.CreateCompatibleBitmap(Side);
    x.screen.CopyFromScreen(50, 50, *buffer);
    // Copied to a different place, so that the original block cannot pass for the copy.
    x.screen.CopyToScreen(*buffer, 100, 120);
    x.Sync();
    // Two opposite corners of each half: columns 100 to 109 hold the first colour, 110 to 119 the
    // second. A copy shifted by one column fails at the edge.
    EXPECT_EQ(reader.Pixel(100, 120), 0x123456u);
    EXPECT_EQ(reader.Pixel(100 + Side / 2 - 1, 139), 0x123456u);
    EXPECT_EQ(reader.Pixel(100 + Side / 2, 120), 0xABCDEFu);
    EXPECT_EQ(reader.Pixel(119, 139), 0xABCDEFu);
}

TEST_F(X11Test, ScreenSizeIsTheRootWindowSize)
{
    EXPECT_EQ(x.screen.ScreenSize(), Small);
}

// One row of the AND table: expected is screen & image, taken bit by bit over the 24-bit colour.
struct AndCase {
    const char* name;
    Rgb screen;
    Rgb image;
    Rgb expected;
};

class AndIntoTest : public X11Test, public testing::WithParamInterface<AndCase> { };

// Goes through the whole drawing cycle: read the block beneath, AND the image into it, write the
// result back to the same place. The first and last pixels stand for the block, which is of one
// colour.
TEST_P(AndIntoTest, LeavesTheBitwiseAndOfTheColours)
{
    const AndCase& c = GetParam();
    reader.Fill(c.screen, 60, 60, Side, Side);
    auto image = x.screen.CreateBitmap(Side, Solid(c.image));
    auto poub = x.screen.CreateCompatibleBitmap(Side);
    x.screen.CopyFromScreen(60, 60, *poub);
    // The second argument is the one changed: it holds the screen's block before the call and the
    // combined colours after it.
    x.screen.AndInto(*image, *poub);
    x.screen.CopyToScreen(*poub, 60, 60);
    x.Sync();
    EXPECT_EQ(reader.Pixel(60, 60), c.expected);
    EXPECT_EQ(reader.Pixel(79, 79), c.expected);
}

// In the last case each channel is masked by itself: 0x35 & 0x80 is 0, 0xA7 & 0x80 is 0x80 and
// 0xC9 & 0x00 is 0, which gives 0x008000. The names become part of the test names, so they must be
// unique and hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(X11, AndIntoTest,
    testing::Values(AndCase { "WhiteScreenShowsTheImage", White, 0xFF0080, 0xFF0080 },
        AndCase { "WhiteImageLeavesTheScreen", 0x123456, White, 0x123456 },
        AndCase { "BlackScreenHidesEverything", 0x000000, 0x808000, 0x000000 },
        AndCase { "RedKeepsTheRedPartBeneath", 0x808080, Red, 0x800000 },
        AndCase { "OliveOverMixedColours", 0x35A7C9, 0x808000, 0x008000 }),
    [](const auto& info) { return std::string(info.param.name); });

// Where the top left corner of a Side by Side block is put; the block may lie partly or wholly off
// the screen.
struct Edge {
    const char* name;
    int32_t x;
    int32_t y;
};

class OffScreenTest : public X11Test, public testing::WithParamInterface<Edge> { };

// Compares the red pixels on the whole screen with the number of block pixels that lie on it. At
// (-10, -7) columns 10 to 19 and rows 7 to 19 are visible, so 10 * 13 = 130; at (310, 230) it is
// 10 * 10 = 100. Red drawn anywhere by a wrapped coordinate would raise the count.
TEST_P(OffScreenTest, WritingDrawsOnlyWhatLiesOnTheScreenAndRaisesNoError)
{
    auto [name, bx, by] = GetParam();
    auto red = x.screen.CreateBitmap(Side, Solid(Red));
    testing::internal::CaptureStderr();
    x.screen.CopyToScreen(*red, bx, by);
    // X errors come back asynchronously, so the sync has to fall inside the capture for an error
    // line to be caught.
    x.Sync();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int expected = 0;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i)
            expected += OnScreen(int64_t { bx } + i, int64_t { by } + j, Small);
    EXPECT_EQ(reader.Count(Red), expected);
}

// The buffer starts blue and the bare screen is white, so each pixel tells whether it was read. At
// (-19, 60) only the block's last column turns white.
TEST_P(OffScreenTest, ReadingLeavesTheBufferAsItWasOffTheScreen)
{
    auto [name, bx, by] = GetParam();
    auto buffer = x.screen.CreateBitmap(Side, Solid(Blue));
    testing::internal::CaptureStderr();
    x.screen.CopyFromScreen(bx, by, *buffer);
    // The buffer is shown at a place wholly on the screen, so all of its pixels can be read back.
    x.screen.CopyToScreen(*buffer, 150, 100);
    x.Sync();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) {
            // Widened before the offset is added: Max32 + 1 would overflow a 32-bit integer.
            Rgb expected = OnScreen(int64_t { bx } + i, int64_t { by } + j, Small) ? White : Blue;
            ASSERT_EQ(reader.Pixel(150 + i, 100 + j), expected) << i << ", " << j;
        }
}

constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();

// Just off the left is -20, where the block covers columns -20 to -1; -19 brings in column 0
// alone. In the extreme corner even adding the block's side to x overflows 32 bits.
INSTANTIATE_TEST_SUITE_P(X11, OffScreenTest,
    testing::Values(Edge { "AcrossTheTopLeftCorner", -10, -7 }, Edge { "AcrossTheBottomRightCorner", 310, 230 },
        Edge { "OneColumnIn", -19, 60 }, Edge { "JustOffTheLeft", -20, 60 }, Edge { "JustOffTheRight", 320, 0 },
        Edge { "JustOffTheBottom", 100, 240 }, Edge { "FarLeft", -100000, 5 },
        // Beyond 16 bits: sent as they are, these would wrap round to (10, 10).
        Edge { "WrapsRoundToTheLeftEdge", 65536 + 10, 10 }, Edge { "WrapsRoundToTheTopEdge", 10, -65536 + 10 },
        Edge { "ExtremeCorner", Max32, Min32 }),
    [](const auto& info) { return std::string(info.param.name); });

// By default, drawing on the root window is clipped by the windows above it. Here both the write
// and the read must reach through a mapped window.
TEST_F(X11Test, DrawsOverWindowsAndReadsWhatTheyShow)
{
    reader.MapWindow(Green, 0, 0, 100, 100);
    auto red = x.screen.CreateBitmap(Side, Solid(Red));
    x.screen.CopyToScreen(*red, 10, 10);
    auto buffer = x.screen.CreateCompatibleBitmap(Side);
    // Reads (50, 50) to (69, 69), inside the green window but clear of the red square, which ends
    // at 29. The result goes to (200, 100), outside the window.
    x.screen.CopyFromScreen(50, 50, *buffer);
    x.screen.CopyToScreen(*buffer, 200, 100);
    x.Sync();
    EXPECT_EQ(reader.Pixel(15, 15), Red);
    EXPECT_EQ(reader.Pixel(205, 105), Green);
}

TEST_F(X11Test, PointerIsReadInRootCoordinates)
{
    reader.WarpPointer(33, 44);
    EXPECT_EQ(x.pointer.CursorPos(), (Point { 33, 44 }));
}

TEST(X11PointerTest, PointerOnAnotherScreenIsNeverTakenForOneOnThisScreen)
{
    XServer server({ "320x240x24", "320x240x24" });
    // The pointer starts on screen 0, at its centre; the program runs on 1.
    X11Platform x(server.Name() + ".1");
    // (160, 120) is a valid point on this screen too, so the coordinates alone do not show that
    // the pointer is elsewhere. The answer must lie off the screen altogether.
    Point seen = x.pointer.CursorPos();
    EXPECT_NE(seen, (Point { 160, 120 }));
    EXPECT_FALSE(OnScreen(seen.x, seen.y, Small));
}

// Seen on this screen, then gone to the other: where it was is no longer
// where it is, so it neither squashes nor wakes the insect there.
TEST(X11PointerTest, PointerThatLeavesForAnotherScreenIsFarAway)
{
    XServer server({ "320x240x24", "320x240x24" });
    X11Platform x(server.Name() + ".1");
    // A connection of its own to move the pointer with, apart from the one under test.
    Display* display = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(display, nullptr);
    auto warp = [&](int screen, int px, int py) {
        XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0, px, py);
        // Requests on two connections have no order between them. Waiting for the server here
        // ensures that the pointer has moved before the platform asks for it.
        XSync(display, False);
    };
    warp(1, 50, 60);
    EXPECT_EQ(x.pointer.CursorPos(), (Point { 50, 60 }));
    // The same coordinates on the other screen, so that neither a remembered position nor the raw
    // one can pass.
    warp(0, 50, 60);
    Point seen = x.pointer.CursorPos();
    EXPECT_NE(seen, (Point { 50, 60 }));
    // Compares squared distances: 10000 * 100 is 1000 pixels squared, more than the diagonal of a
    // 320 by 240 screen, which is 400.
    EXPECT_GT(int64_t(seen.x - 50) * (seen.x - 50) + int64_t(seen.y - 60) * (seen.y - 60), 10000 * 100)
        << "near where the pointer was";
    warp(1, 70, 80);
    EXPECT_EQ(x.pointer.CursorPos(), (Point { 70, 80 })) << "back on this screen";
    XCloseDisplay(display);
}

TEST_F(X11Test, SleepFlushesWhatWasDrawn)
{
    auto red = x.screen.CreateBitmap(Side, Solid(Red));
    x.screen.CopyToScreen(*red, 0, 0);
    // No Sync here on purpose: Xlib buffers requests, and the square reaches the reader's server
    // only if Sleep sends them.
    x.shell.Sleep(50ms);
    EXPECT_EQ(reader.Pixel(5, 5), Red);
}

TEST_F(X11Test, XErrorIsOneLineAndTheProgramGoesOn)
{
    Display* display = x.connection.Get().display;
    testing::internal::CaptureStderr();
    // Xlib's default handler would end the process on this error; getting past the sync shows that
    // it has been replaced.
    XFreePixmap(display, 0x7ffffff); // no such pixmap
    x.Sync();
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, testing::StartsWith("tarvick: X error: "));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    // Drawing after the error shows that the connection still works.
    auto red = x.screen.CreateBitmap(Side, Solid(Red));
    x.screen.CopyToScreen(*red, 0, 0);
    x.Sync();
    EXPECT_EQ(reader.Pixel(0, 0), Red);
}

// Resizes the server through a second connection, then runs the loop until the platform reports
// the new size. The loop's result tells the outcome: 1 when the size was seen, 0 when about five
// seconds of ticks went by without it.
TEST(X11ResizeTest, ScreenSizeFollowsARandrResize)
{
    TARVICK_REQUIRE(test::OnPath("Xephyr"), "Xephyr (package xserver-xephyr)");
    XServer server(XServer::Nested {}, "640x480x24");
    X11Platform x(server.Name());
    ASSERT_EQ(x.screen.ScreenSize(), (Size { 640, 480 }));

    Reader reader(server.Name());
    Window root = DefaultRootWindow(reader.Get());
    XRRScreenConfiguration* config = XRRGetScreenInfo(reader.Get(), root);
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    // RandR sets a size by its index in the server's list, so the list is searched for 800 by 600;
    // -1 means it is not offered.
    int wanted = -1;
    for (int i = 0; i < count; ++i)
        if (sizes[i].width == 800 && sizes[i].height == 600)
            wanted = i;
    // The current rotation is read and handed back, so that only the size changes.
    Rotation rotation = 0;
    XRRConfigCurrentConfiguration(config, &rotation);
    ASSERT_GE(wanted, 0);
    ASSERT_EQ(XRRSetScreenConfig(reader.Get(), config, root, wanted, rotation, CurrentTime), Success);
    XRRFreeScreenConfigInfo(config);

    Events events;
    events.onTimer = [&] {
        if (x.screen.ScreenSize() == Size { 800, 600 })
            x.shell.PostQuit(1);
        else if (events.ticks > 500)
            x.shell.PostQuit(0);
    };
    x.shell.StartTimer(10ms);
    EXPECT_EQ(x.shell.Run(events), 1) << "the size stayed " << x.screen.ScreenSize().width << "x"
                                      << x.screen.ScreenSize().height;
    // This test does not use the X11Test fixture, whose destructor does this for the others.
    DropPendingCloseSignals();
}

class CloseSignalTest : public X11Test, public testing::WithParamInterface<int> { };

// Sent before the loop runs: blocked from the start, it must still arrive.
TEST_P(CloseSignalTest, BecomesOneCloseRequest)
{
    kill(getpid(), GetParam());
    Events events;
    events.onClose = [&] { x.shell.PostQuit(5); };
    // A way out if the signal is lost: after some 200 ticks of 10 ms the loop ends with -1 and the
    // test fails instead of hanging.
    events.onTimer = [&] {
        if (events.ticks > 200)
            x.shell.PostQuit(-1);
    };
    x.shell.StartTimer(10ms);
    EXPECT_EQ(x.shell.Run(events), 5);
    EXPECT_EQ(events.closeRequests, 1);
}

// sigabbrev_np gives the name without its prefix, so the cases end in TERM, INT and HUP.
INSTANTIATE_TEST_SUITE_P(X11, CloseSignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Two different signals, because a second SIGTERM would merge with the one already pending. Once
// the first has asked for the quit, the other must not reach the handler.
TEST_F(X11Test, SecondPendingSignalIsNotHandledAfterTheQuit)
{
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGINT);
    Events events;
    events.onClose = [&] { x.shell.PostQuit(0); };
    EXPECT_EQ(x.shell.Run(events), 0);
    EXPECT_EQ(events.closeRequests, 1);
}

TEST_F(X11Test, NoTickAfterStopTimer)
{
    Events events;
    // Stops the timer from within its own tick. Left running, it would tick about 40 times in the
    // 200 ms before the close request.
    events.onTimer = [&] { x.shell.StopTimer(); };
    events.onClose = [&] { x.shell.PostQuit(0); };
    x.shell.StartTimer(5ms);
    // The thread starts after the platform has blocked the signals and inherits that mask.
    // Otherwise SIGTERM could be delivered to this thread and end the process.
    std::jthread closer([] {
        std::this_thread::sleep_for(200ms);
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(x.shell.Run(events), 0);
    EXPECT_EQ(events.ticks, 1);
}

// The signal is already pending when the handler asks to quit, and Run must return 7 without
// taking it up.
TEST_F(X11Test, RunReturnsOnceTheQuittingHandlerReturns)
{
    Events events;
    events.onTimer = [&] {
        kill(getpid(), SIGTERM);
        x.shell.PostQuit(7);
    };
    x.shell.StartTimer(5ms);
    EXPECT_EQ(x.shell.Run(events), 7);
    EXPECT_EQ(events.ticks, 1);
    EXPECT_EQ(events.closeRequests, 0);
}

// When the handler returns, a signal and an overdue tick are both waiting. A count of one tick
// requires the close request to be handled first and its quit to hold the tick back.
TEST_F(X11Test, NoTickAfterTheCloseRequestThatQuits)
{
    Events events;
    events.onTimer = [&] {
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(30ms); // the next tick is due too
    };
    events.onClose = [&] { x.shell.PostQuit(0); };
    x.shell.StartTimer(5ms);
    EXPECT_EQ(x.shell.Run(events), 0);
    EXPECT_EQ(events.ticks, 1);
}

// The first tick stalls for 300 ms, the second may follow at once, and the third must keep its
// distance from the second.
TEST_F(X11Test, AfterAStallTheTimerTicksOnceThenWaitsAnInterval)
{
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> times;
    Events events;
    events.onTimer = [&] {
        times.push_back(Clock::now());
        if (times.size() == 1)
            std::this_thread::sleep_for(300ms); // as if the process had been stopped
        if (times.size() == 3)
            x.shell.PostQuit(0);
    };
    x.shell.StartTimer(20ms);
    x.shell.Run(events);
    ASSERT_EQ(times.size(), 3u);
    // The fifteen missed ticks, had they come, would come back to back.
    EXPECT_GE(times[2] - times[1], 10ms);
}

// A manager that has gone, leaving its address behind.
TEST_F(X11Test, UnreachableSessionManagerIsOneLineAndNoSession)
{
    char host[256] = "";
    // One byte less than the buffer, which starts zeroed, so the name stays terminated even if it
    // is cut short.
    gethostname(host, sizeof host - 1);
    std::string address = std::string("local/") + host + ":/nonexistent/tarvick-ice";
    // Set before the shell below is built, since it looks for the manager while it is being
    // constructed. The fixture's own shell was built earlier and takes no part.
    setenv("SESSION_MANAGER", address.c_str(), 1);
    testing::internal::CaptureStderr();
    X11Shell shell(x.connection, x.signals, x.loop);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shell.InSession());
    EXPECT_THAT(text, testing::StartsWith("tarvick: no session management: "));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Tests with a real session manager as a child process. Each test starts the manager first and
// then builds its own X11Shell on the fixture's connection, signals and loop, because the
// fixture's shell exists before the manager does.
class SessionTest : public X11Test {
protected:
    void SetUp() override
    {
        TARVICK_REQUIRE(access(TARVICK_TEST_SM, X_OK) == 0, "tarvick_test_sm (built with the tests)");
    }

    // The manager's connection string in SESSION_MANAGER.
    std::unique_ptr<e2e::ChildProcess> StartManager(std::vector<std::string> options)
    {
        e2e::Command command;
        command.argv = std::move(options);
        // The caller passes options only; the program itself goes in front of them.
        command.argv.insert(command.argv.begin(), TARVICK_TEST_SM);
        command.stdoutFile = logs.Path() / "sm.out";
        command.stderrFile = logs.Path() / "sm.log";
        auto manager = std::make_unique<e2e::ChildProcess>(command);
        auto until = std::chrono::steady_clock::now() + 5s;
        // Ends at the first line of output, at the manager's death or after five seconds,
        // whichever comes first. The output is then read once more, and if it is still empty the
        // manager's own error text goes into the exception.
        while (e2e::Lines(manager->Stdout()).empty() && manager->Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        std::vector<std::string> lines = e2e::Lines(manager->Stdout());
        if (lines.empty())
            throw std::runtime_error("the session manager did not start: " + manager->Stderr());
        setenv("SESSION_MANAGER", lines.front().c_str(), 1);
        return manager;
    }

    e2e::TempDir logs { "tarvick-x11-sm" };
};

TEST_F(SessionTest, DieFromTheManagerIsTheEndOfSessionQuery)
{
    // The manager asks its client to die after 100 ms, while the loop below is running.
    auto manager = StartManager({ "--die-after-ms", "100" });
    {
        X11Shell shell(x.connection, x.signals, x.loop);
        ASSERT_TRUE(shell.InSession());
        Events events;
        // Quits from inside the query, which still answers true; the manager's log must then show
        // a successful save.
        events.onQuery = [&] { shell.PostQuit(3); };
        events.onTimer = [&] {
            if (events.ticks > 500)
                shell.PostQuit(-1);
        };
        shell.StartTimer(10ms);
        EXPECT_EQ(shell.Run(events), 3);
        EXPECT_EQ(events.queries, 1);
    }
    // The shell's end closed the connection, which ends the manager.
    EXPECT_TRUE(manager->WaitFor(5000ms).ExitedWith(0));
    // Read only after the manager has exited, so the log is complete.
    std::string log = manager->Stderr();
    EXPECT_THAT(log, HasSubstr("RestartStyleHint=3")); // never restart
    EXPECT_THAT(log, HasSubstr("Program=tarvick"));
    EXPECT_THAT(log, HasSubstr("received SaveYourselfDone success=1"));
    EXPECT_THAT(log, HasSubstr("received CloseConnection"));
}

// The first tick kills the manager. The loop must then notice the loss, report it in exactly one
// line and go on ticking.
TEST_F(SessionTest, LostManagerLeavesTheLoopRunning)
{
    auto manager = StartManager({});
    X11Shell shell(x.connection, x.signals, x.loop);
    ASSERT_TRUE(shell.InSession());
    int ticksWithoutSession = 0;
    Events events;
    events.onTimer = [&] {
        if (events.ticks == 1)
            manager->Signal(SIGTERM);
        // The count starts only once the session is gone, since && skips the increment before
        // that. Five more ticks show that the timer outlives the session.
        if (!shell.InSession() && ++ticksWithoutSession == 5)
            shell.PostQuit(4);
        if (events.ticks > 500)
            shell.PostQuit(-1);
    };
    testing::internal::CaptureStderr();
    shell.StartTimer(10ms);
    EXPECT_EQ(shell.Run(events), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarvick: lost the connection to the session manager\n");
}

// An empty optional means DISPLAY is unset, which is a different case from set but empty; both
// must give the same message.
struct BadDisplay {
    const char* name;
    std::optional<std::string> display;
    std::string message;
};

// A display number with no server behind it.
std::string FreeDisplay()
{
    for (int number = 4000;; ++number) {
        struct stat info;
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // Both files must be absent: a lock without a socket still marks the number as taken.
        if (stat(socket.c_str(), &info) != 0 && stat(lock.c_str(), &info) != 0)
            return ":" + std::to_string(number);
    }
}

class BadDisplayTest : public testing::TestWithParam<BadDisplay> { };

TEST_P(BadDisplayTest, IsOneClearLine)
{
    const BadDisplay& c = GetParam();
    if (c.display)
        setenv("DISPLAY", c.display->c_str(), 1);
    else
        unsetenv("DISPLAY");
    try {
        // Takes its display from the environment, so DISPLAY has to be settled before this line.
        Connection connection;
        FAIL() << "the display opened";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(X11, BadDisplayTest,
    testing::Values(BadDisplay { "Unset", std::nullopt, "DISPLAY is not set" },
        BadDisplay { "Empty", "", "DISPLAY is not set" },
        BadDisplay { "NoServer", FreeDisplay(), "cannot open display " + FreeDisplay() }),
    [](const auto& info) { return std::string(info.param.name); });

// The connection itself opens on an 8-bit screen; it is X11Screen that refuses it, with a message
// that names TrueColor.
TEST(X11ScreenTest, NonTrueColorScreenIsRefused)
{
    XServer server({ "320x240x8" });
    DisplayEnvironment environment(server.Name());
    Connection connection;
    try {
        X11Screen screen(connection);
        FAIL() << "an 8-bit screen was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("TrueColor"));
    }
}

TEST(X11DeathTest, LostServerEndsTheProcessAtOnceWithStatus1)
{
    XServer server;
    // The statement runs in a forked child, and the connection is opened there, so the loss of the
    // server ends the child and not the test program.
    EXPECT_EXIT(
        {
            DisplayEnvironment environment(server.Name());
            Connection connection;
            kill(server.Pid(), SIGKILL);
            for (int i = 0; i < 5000; ++i) {
                connection.Get().DrainEvents();
                std::this_thread::sleep_for(1ms);
            }
            std::_Exit(3);
        },
        testing::ExitedWithCode(1), testing::Eq("tarvick: lost the connection to the X server\n"));
    // Killed by the child behind the server's back: gone for sure before the
    // server is stopped, or closing its connection here would end this
    // process too (a loaded machine takes a while over a SIGKILL).
    std::string stat = "/proc/" + std::to_string(server.Pid()) + "/stat";
    // The state letter stands two characters after the last ')' in the stat line: in "4321 (Xvfb)
    // Z 4300" the bracket is at 10 and the Z at 12. The search runs from the end because the name
    // may itself contain brackets. Z is a process that has died but has not been reaped; text
    // without a state counts as gone too.
    auto dead = [&] {
        std::string text = e2e::ReadFile(stat);
        size_t end = text.rfind(')');
        return end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z';
    };
    // Bounded, so a server that will not die delays the end of the test by five seconds at most.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !dead() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
}

} // namespace
} // namespace tarvick::platform::x11::test
