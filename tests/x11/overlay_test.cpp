// The overlay drawing mode against a real, private X server: the program's
// own sprite drawn through the X11 screen, in each mode, and compared pixel
// for pixel with what the root drawing shows. The compositor here is a fake
// one (the test owning its selection); the real ones run in the end-to-end
// tests.
// GoogleTest before Xlib, whose macros (None, Bool, Status) would break it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assets/images.h"
#include "platform/x11/x11_internal.h"
#include "sprite/sprite.h"
#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <csignal>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace tarvick::platform::x11::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Side = sprite::SpriteSize;
constexpr int Width = 320;
constexpr int Height = 240;
constexpr Rgb White = 0xFFFFFF;
constexpr Rgb Blue = 0x0000FF;
constexpr Rgb Green = 0x00FF00;

// Never white nor black, different from one pixel to the next.
std::vector<Rgb> Pattern()
{
    std::vector<Rgb> pixels;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            pixels.push_back(0x404040 | Rgb((x * 13 + y * 7) & 0x3F) << 16 | Rgb((x * 5 + y * 11) & 0x3F) << 8
                | Rgb((x * 3 + y * 17) & 0x3F));
    return pixels;
}

bool OnScreen(int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < Width && y < Height;
}

// The screen as the root drawing leaves it: `frame` ANDed into the
// background at `at`. With `whiteBehind`, as under XWayland: the frame's own
// colours where it is not white.
std::vector<Rgb> Composed(std::vector<Rgb> screen, const assets::Pixels& frame, Point at, bool whiteBehind = false)
{
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) {
            int64_t x = int64_t { at.x } + i;
            int64_t y = int64_t { at.y } + j;
            if (!OnScreen(x, y))
                continue;
            Rgb ink = frame[size_t(j * Side + i)];
            Rgb& pixel = screen[size_t(y * Width + x)];
            pixel = whiteBehind ? (ink == White ? pixel : ink) : pixel & ink;
        }
    return screen;
}

std::set<std::pair<int, int>> InkOf(const assets::Pixels& frame)
{
    std::set<std::pair<int, int>> ink;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i)
            if (frame[size_t(j * Side + i)] != White)
                ink.insert({ i, j });
    return ink;
}

// The pixels a window's shape of `kind` lets through.
std::set<std::pair<int, int>> ShapeOf(Display* display, Window window, int kind)
{
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, kind, &count, &ordering);
    std::set<std::pair<int, int>> pixels;
    for (int r = 0; r < count; ++r)
        for (int j = 0; j < rectangles[r].height; ++j)
            for (int i = 0; i < rectangles[r].width; ++i)
                pixels.insert({ rectangles[r].x + i, rectangles[r].y + j });
    if (rectangles)
        XFree(rectangles);
    return pixels;
}

std::set<std::pair<int, int>> WholeSquare()
{
    std::set<std::pair<int, int>> pixels;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i)
            pixels.insert({ i, j });
    return pixels;
}

// The program's drawing, on a screen of its own connection.
struct Program {
    Program(const std::string& display, DrawingMode mode)
        : environment(display)
        , screen(connection, mode)
    {
    }

    // What the loop does between ticks: events in, requests out.
    void Turn()
    {
        connection.Get().DrainEvents();
        connection.Get().Flush();
        XSync(connection.Get().display, False);
    }
    // Until the screen's mode is `overlay`, within a bounded time.
    bool AwaitMode(bool overlay)
    {
        auto until = Clock::now() + 5s;
        while (screen.DrawsInOverlay() != overlay && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            Turn();
        }
        return screen.DrawsInOverlay() == overlay;
    }
    void StartAt(Point at)
    {
        sprite.drawnX = at.x;
        sprite.drawnY = at.y;
        sprite.SaveFirstBackground();
    }
    void Move(Point to, const Bitmap& frame)
    {
        sprite.MoveSprite(to.x, to.y, frame);
        Turn();
    }
    Point Drawn() const { return { sprite.drawnX, sprite.drawnY }; }

    DisplayEnvironment environment;
    CloseSignals signals;
    EventLoop loop;
    Connection connection;
    X11Screen screen;
    std::unique_ptr<Bitmap> wingsUp = screen.CreateBitmap(Side, assets::Image);
    std::unique_ptr<Bitmap> wingsDown = screen.CreateBitmap(Side, assets::Image1);
    std::unique_ptr<Bitmap> splat = screen.CreateBitmap(Side, assets::mort1);
    std::unique_ptr<Bitmap> sauve = screen.CreateCompatibleBitmap(Side);
    std::unique_ptr<Bitmap> poub = screen.CreateCompatibleBitmap(Side);
    sprite::Sprite sprite { screen, *sauve, *poub };
};

// Holds the screen's compositing-manager selection, as a compositor would.
class FakeCompositor {
public:
    explicit FakeCompositor(Display* display)
        : display_(display)
        , window_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0))
    {
        Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
        XSetSelectionOwner(display, selection, window_, CurrentTime);
        XSync(display, False);
    }
    ~FakeCompositor() { Leave(); }
    FakeCompositor(const FakeCompositor&) = delete;
    FakeCompositor& operator=(const FakeCompositor&) = delete;

    // Its window goes, and the selection with it.
    void Leave()
    {
        if (window_ != None)
            XDestroyWindow(display_, window_);
        window_ = None;
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_;
};

class OverlayTest : public testing::Test {
protected:
    OverlayTest() { reader.SetRootBackground(background); }
    ~OverlayTest() override { DropPendingCloseSignals(); }

    std::vector<Rgb> Screen() { return reader.Block(0, 0, Width, Height); }
    // The whole screen is `expected`; a failure keeps both pictures.
    testing::AssertionResult ScreenShows(const std::vector<Rgb>& expected)
    {
        return SameScreen(Screen(), expected, Width, Height);
    }
    // The program's windows now mapped: the overlay's panes.
    std::vector<Window> Panes()
    {
        std::vector<Window> panes;
        for (Window window : reader.MappedWindows()) {
            XWindowAttributes attributes = Attributes(window);
            if (attributes.override_redirect && attributes.width == Side && attributes.height == Side)
                panes.push_back(window);
        }
        return panes;
    }
    // Those on the screen: one at most, the other waits off it.
    std::vector<Window> Showing()
    {
        std::vector<Window> showing;
        for (Window pane : Panes()) {
            XWindowAttributes attributes = Attributes(pane);
            if (attributes.x > -Side && attributes.y > -Side && attributes.x < Width && attributes.y < Height)
                showing.push_back(pane);
        }
        return showing;
    }
    std::optional<Window> OverlayWindow()
    {
        std::vector<Window> showing = Showing();
        if (showing.size() != 1)
            return std::nullopt;
        return showing.front();
    }
    XWindowAttributes Attributes(Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(reader.Get(), window, &attributes);
        return attributes;
    }
    void ClickAt(int x, int y)
    {
        reader.WarpPointer(x, y);
        XTestFakeButtonEvent(reader.Get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(reader.Get(), 1, False, CurrentTime);
        XSync(reader.Get(), False);
    }

    XServer server { { "320x240x24" } };
    Reader reader { server.Name() };
    std::vector<Rgb> background = Pattern();
};

TEST_F(OverlayTest, PlainServerIsDrawnOnTheRootWithNoWindow)
{
    Program program(server.Name(), DrawingMode::Detect);
    EXPECT_FALSE(program.screen.DrawsInOverlay());
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    program.Move({ 123, 80 }, *program.wingsDown);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image1, { 123, 80 })));
    EXPECT_TRUE(reader.MappedWindows().empty());
}

// The same requests as ever: nothing of the overlay's reaches a plain server.
TEST_F(OverlayTest, PlainServerMoveIsStillFiveCopies)
{
    Program program(server.Name(), DrawingMode::Detect);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    Display* display = program.connection.Get().display;
    unsigned long before = NextRequest(display);
    program.sprite.MoveSprite(123, 80, *program.wingsDown);
    program.connection.Get().Flush();
    EXPECT_EQ(NextRequest(display) - before, 5u);
}

struct Flight {
    const char* name;
    Point start;
    std::vector<Point> moves;
};

const Flight Flights[] = {
    { "OverlappingSteps", { 100, 100 }, { { 111, 89 }, { 123, 80 }, { 135, 71 }, { 140, 85 } } },
    { "InPlace", { 50, 50 }, { { 50, 50 }, { 50, 50 } } },
    { "FarApart", { 10, 10 }, { { 200, 150 }, { 15, 20 } } },
    { "AcrossTheCorner", { 290, 210 }, { { 305, 222 }, { 312, 230 }, { 300, 225 } } },
    { "OffTheScreenAndBack", { 10, 50 }, { { -12, 50 }, { -25, 50 }, { -8, 52 }, { 5, 55 } } },
    { "OffTheRightAndBack", { 300, 50 }, { { 315, 50 }, { 330, 52 }, { 318, 55 } } },
};

void PrintTo(const Flight& flight, std::ostream* out)
{
    *out << flight.name;
}

using FlightCase = std::tuple<DrawingMode, Flight>;

class FlightTest : public OverlayTest, public testing::WithParamInterface<FlightCase> { };

// Whichever way it is drawn, the screen shows the same: one frame ANDed into
// the background, no trail; and `sauve` holds the background alone.
TEST_P(FlightTest, EachMoveShowsOneExactFrameAndSauveHoldsOnlyTheBackground)
{
    auto [mode, flight] = GetParam();
    Program program(server.Name(), mode);
    program.StartAt(flight.start);
    bool up = false;
    for (Point to : flight.moves) {
        up = !up;
        program.Move(to, up ? *program.wingsUp : *program.wingsDown);
        const assets::Pixels& frame = up ? assets::Image : assets::Image1;
        ASSERT_TRUE(ScreenShows(Composed(background, frame, to))) << "at (" << to.x << ", " << to.y << ")";

        std::vector<Rgb> sauve = reader.Pixels(static_cast<const X11Bitmap&>(*program.sauve).Handle(), Side, Side);
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i)
                if (OnScreen(to.x + i, to.y + j)) {
                    ASSERT_EQ(sauve[size_t(j * Side + i)], background[size_t((to.y + j) * Width + to.x + i)])
                        << "sauve at " << i << ", " << j;
                }

        // Wholly off the screen, it leaves it.
        bool seen = to.x > -Side && to.y > -Side && to.x < Width && to.y < Height;
        EXPECT_EQ(Showing().size(), mode == DrawingMode::Root || !seen ? 0u : 1u);
        if (mode == DrawingMode::Root) {
            EXPECT_TRUE(reader.MappedWindows().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(X11, FlightTest,
    testing::Combine(testing::Values(DrawingMode::Root, DrawingMode::Overlay), testing::ValuesIn(Flights)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == DrawingMode::Root ? "Root" : "Overlay") + "_"
            + std::get<1>(info.param).name;
    });

// On X the pointer is known everywhere: the flying insect takes no click.
TEST_F(OverlayTest, ShapeIsTheFramesInkAndInputIsNone)
{
    Program program(server.Name(), DrawingMode::Overlay);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    std::optional<Window> window = OverlayWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(ShapeOf(reader.Get(), *window, ShapeBounding), InkOf(assets::Image));
    EXPECT_TRUE(ShapeOf(reader.Get(), *window, ShapeInput).empty());
    program.Move({ 123, 80 }, *program.wingsDown);
    window = OverlayWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(ShapeOf(reader.Get(), *window, ShapeBounding), InkOf(assets::Image1));
}

// Redrawn and reshaped out of sight, then swapped in by a move.
TEST_F(OverlayTest, HiddenPaneWaitsOffTheScreen)
{
    Program program(server.Name(), DrawingMode::Overlay);
    program.StartAt({ 100, 100 });
    for (Point to : { Point { 111, 89 }, Point { 123, 80 }, Point { 135, 71 } }) {
        program.Move(to, *program.wingsUp);
        std::vector<Window> panes = Panes();
        ASSERT_EQ(panes.size(), 2u);
        std::optional<Window> shown = OverlayWindow();
        ASSERT_TRUE(shown);
        EXPECT_EQ(Attributes(*shown).x, to.x);
        EXPECT_EQ(Attributes(*shown).y, to.y);
        Window hidden = panes[0] == *shown ? panes[1] : panes[0];
        XWindowAttributes away = Attributes(hidden);
        EXPECT_LE(away.x + away.width, 0);
        EXPECT_LE(away.y + away.height, 0);
    }
}

TEST_F(OverlayTest, WindowIsUndecoratedUnfocusableAndOffTheTaskbar)
{
    Program program(server.Name(), DrawingMode::Overlay);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    std::optional<Window> window = OverlayWindow();
    ASSERT_TRUE(window);
    XWindowAttributes attributes = Attributes(*window);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.x, 111);
    EXPECT_EQ(attributes.y, 89);
    EXPECT_EQ(attributes.width, Side);
    EXPECT_EQ(attributes.height, Side);
    EXPECT_EQ(attributes.border_width, 0);

    Display* display = reader.Get();
    XWMHints* hints = XGetWMHints(display, *window);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input);
    XFree(hints);

    auto atoms = [&](const char* property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::set<std::string> names;
        if (XGetWindowProperty(display, *window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM,
                &type, &format, &count, &after, &data)
                == Success
            && data) {
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
                names.insert(name);
                XFree(name);
            }
            XFree(data);
        }
        return names;
    };
    EXPECT_EQ(atoms("_NET_WM_WINDOW_TYPE"), std::set<std::string> { "_NET_WM_WINDOW_TYPE_DOCK" });
    EXPECT_THAT(atoms("_NET_WM_STATE"), testing::IsSupersetOf({ "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR" }));
}

TEST_F(OverlayTest, EachMoveRaisesItAboveNewerWindows)
{
    Program program(server.Name(), DrawingMode::Overlay);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    Window cover = reader.MapWindow(Green, 0, 0, Width, Height);
    ASSERT_EQ(reader.MappedWindows().back(), cover);
    program.Move({ 123, 80 }, *program.wingsDown);
    EXPECT_EQ(reader.MappedWindows().back(), OverlayWindow());
    std::vector<Rgb> green(size_t(Width * Height), Green);
    EXPECT_TRUE(ScreenShows(Composed(green, assets::Image1, { 123, 80 })));
}

TEST_F(OverlayTest, EraseAloneTakesTheWindowAwayOnceTheRequestsGo)
{
    Program program(server.Name(), DrawingMode::Overlay);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    std::vector<Window> shown = Showing();
    ASSERT_EQ(shown.size(), 1u);
    Display* display = reader.Get();
    XSelectInput(display, shown[0], StructureNotifyMask);
    XSync(display, False);
    program.screen.CopyToScreen(*program.sauve, 111, 89);
    XSync(program.connection.Get().display, False);
    EXPECT_EQ(Showing().size(), 1u) << "the erase must wait for what follows it";
    program.Turn();
    EXPECT_TRUE(reader.MappedWindows().empty());
    EXPECT_TRUE(ScreenShows(background));
    // It left the screen before it was unmapped: weston shows an unmapped
    // window's last picture for a second or two more, and takes no move of
    // it meanwhile.
    XSync(display, False);
    std::optional<bool> awayWhenUnmapped;
    bool away = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify)
            away = event.xconfigure.x + event.xconfigure.width <= 0 || event.xconfigure.y + event.xconfigure.height <= 0;
        if (event.type == UnmapNotify && !awayWhenUnmapped)
            awayWhenUnmapped = away;
    }
    ASSERT_TRUE(awayWhenUnmapped) << "never unmapped";
    EXPECT_TRUE(*awayWhenUnmapped) << "unmapped where it was shown";
}

TEST_F(OverlayTest, RunningCompositorMeansTheOverlayFromTheStart)
{
    FakeCompositor compositor(reader.Get());
    Program program(server.Name(), DrawingMode::Detect);
    EXPECT_TRUE(program.screen.DrawsInOverlay());
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    EXPECT_EQ(Showing().size(), 1u);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image, { 111, 89 })));
}

// Switched between two moves, as a resting insect is: the block drawn last
// is carried over, once, to the other mode.
TEST_F(OverlayTest, CompositorThatComesAndGoesSwitchesTheModeWithoutATrail)
{
    Program program(server.Name(), DrawingMode::Detect);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    ASSERT_FALSE(program.screen.DrawsInOverlay());

    auto compositor = std::make_unique<FakeCompositor>(reader.Get());
    ASSERT_TRUE(program.AwaitMode(true));
    std::optional<Window> window = OverlayWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(Attributes(*window).x, 111);
    EXPECT_EQ(ShapeOf(reader.Get(), *window, ShapeBounding), InkOf(assets::Image));
    // The root under it has been erased: without the window, the background.
    XUnmapWindow(reader.Get(), *window);
    XSync(reader.Get(), False);
    EXPECT_TRUE(ScreenShows(background));
    XMapWindow(reader.Get(), *window);
    XSync(reader.Get(), False);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image, { 111, 89 })));
    program.Move({ 123, 80 }, *program.wingsDown);
    program.Move({ 130, 90 }, *program.wingsUp);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image, { 130, 90 })));

    compositor->Leave();
    ASSERT_TRUE(program.AwaitMode(false));
    EXPECT_TRUE(reader.MappedWindows().empty());
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image, { 130, 90 })));
    program.Move({ 142, 95 }, *program.wingsDown);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image1, { 142, 95 })));

    // And back once more, from a root drawing that came from the overlay.
    compositor = std::make_unique<FakeCompositor>(reader.Get());
    ASSERT_TRUE(program.AwaitMode(true));
    program.Move({ 150, 100 }, *program.wingsUp);
    EXPECT_EQ(Showing().size(), 1u);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::Image, { 150, 100 })));
}

// Off the screen too: nothing lies there.
TEST_F(OverlayTest, XWaylandReadsTheBackgroundAsWhiteOffTheScreenToo)
{
    Program program(server.Name(), DrawingMode::XWayland);
    EXPECT_TRUE(program.screen.DrawsInOverlay());
    auto buffer = program.screen.CreateBitmap(Side, std::vector<Rgb>(Side * Side, Blue));
    program.screen.CopyFromScreen(-10, -7, *buffer);
    program.Turn();
    std::vector<Rgb> read = reader.Pixels(static_cast<const X11Bitmap&>(*buffer).Handle(), Side, Side);
    EXPECT_EQ(read, std::vector<Rgb>(Side * Side, White));
}

// A compositor may show a pane's buffer a frame late at another place, the
// part that was off the screen with it: after a flight beyond the top edge
// and back, every pixel of the block handed to the overlay is of the frame
// alone, none left over from the frames before.
TEST_F(OverlayTest, XWaylandBlockComingBackOverTheEdgeHoldsTheFrameAlone)
{
    Program program(server.Name(), DrawingMode::XWayland);
    program.StartAt({ 100, 5 });
    program.Move({ 100, -8 }, *program.wingsUp);
    program.Move({ 100, -25 }, *program.wingsDown); // wholly off: nothing read
    program.Move({ 100, -12 }, *program.wingsUp);
    program.Move({ 100, -6 }, *program.wingsDown);
    std::vector<Rgb> expected(Side * Side);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = assets::Image1[i] & White;
    EXPECT_EQ(reader.Pixels(static_cast<const X11Bitmap&>(*program.poub).Handle(), Side, Side), expected);
}

TEST_F(OverlayTest, XWaylandShowsTheFrameAsDrawnWithTheDesktopThroughItsWhite)
{
    Program program(server.Name(), DrawingMode::XWayland);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    program.Move({ 123, 80 }, *program.wingsDown);
    std::optional<Window> window = OverlayWindow();
    ASSERT_TRUE(window);
    // The whole square is the window, to the pointer too: mutter picks the
    // window under the pointer by its bounding shape. (An X server that
    // composes nothing, as this one, shows the clear pixels black: under
    // XWayland a compositor always composes.)
    EXPECT_EQ(ShapeOf(reader.Get(), *window, ShapeBounding), WholeSquare());
    EXPECT_EQ(ShapeOf(reader.Get(), *window, ShapeInput), WholeSquare());
    // A compositor gets the window's pixels whole, not its shape: they carry
    // an alpha channel, opaque on the ink and clear on the rest.
    XWindowAttributes attributes {};
    XGetWindowAttributes(reader.Get(), *window, &attributes);
    ASSERT_EQ(attributes.depth, 32);
    // Its whole background, the shape taken off.
    XShapeCombineMask(reader.Get(), *window, ShapeBounding, 0, 0, None, ShapeSet);
    XClearWindow(reader.Get(), *window);
    XImage* image = XGetImage(reader.Get(), *window, 0, 0, Side, Side, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::set<std::pair<int, int>> ink = InkOf(assets::Image1);
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) {
            unsigned long expected = ink.contains({ i, j }) ? 0xFF000000 | assets::Image1[size_t(j * Side + i)] : 0;
            EXPECT_EQ(XGetPixel(image, i, j), expected) << i << ", " << j;
        }
    XDestroyImage(image);
}

// The pointer over the insect, in root coordinates, as the touch needs it.
TEST_F(OverlayTest, PointerOverTheOverlayIsReadInRootCoordinates)
{
    Program program(server.Name(), DrawingMode::XWayland);
    X11Pointer pointer(program.connection, program.screen);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    reader.WarpPointer(121, 99);
    EXPECT_EQ(pointer.CursorPos(), (Point { 121, 99 }));
}

// Xwayland hears of the pointer only over its windows and keeps its last
// place once it has left them all: a place no motion over the insect's own
// windows confirmed may be one the pointer left long ago, under any window.
// A resting insect's surroundings take the pointer as well.
struct XWaylandPointerCase {
    const char* name;
    // With the pane at (111, 89), its centre at (121, 99).
    std::function<void(Program&, Reader&, X11Pointer&)> arrange;
    std::optional<Point> seen; // FarAway otherwise
};

void PrintTo(const XWaylandPointerCase& pointerCase, std::ostream* out) { *out << pointerCase.name; }

class XWaylandPointerTest : public OverlayTest, public testing::WithParamInterface<XWaylandPointerCase> { };

TEST_P(XWaylandPointerTest, IsTakenOnlyWhereTheInsectsWindowsHeardIt)
{
    Program program(server.Name(), DrawingMode::XWayland);
    ASSERT_TRUE(program.screen.PointerKnownOnlyOverWindows());
    X11Pointer pointer(program.connection, program.screen);
    program.StartAt({ 100, 100 });
    program.Move({ 111, 89 }, *program.wingsUp);
    GetParam().arrange(program, reader, pointer);
    EXPECT_EQ(pointer.CursorPos(), GetParam().seen.value_or(X11Pointer::FarAway));
}

// Two reads with no drawing between them: the insect rests.
void Rest(Program& program, X11Pointer& pointer)
{
    pointer.CursorPos();
    pointer.CursorPos();
    program.Turn();
}

const XWaylandPointerCase XWaylandPointerCases[] = {
    { "MovedOntoTheInsect", [](Program&, Reader& reader, X11Pointer&) { reader.WarpPointer(121, 99); },
        Point { 121, 99 } },
    { "OverTheRootAlone", [](Program&, Reader& reader, X11Pointer&) { reader.WarpPointer(200, 150); }, {} },
    { "MovedOverAnotherClientsWindow",
        [](Program& program, Reader& reader, X11Pointer&) {
            reader.MapWindow(Green, 180, 130, 40, 40);
            reader.WarpPointer(200, 150);
            program.Turn();
        },
        {} },
    { "AWindowMappedBeneathItsLastPlace",
        [](Program&, Reader& reader, X11Pointer&) {
            reader.WarpPointer(200, 150);
            reader.MapWindow(Green, 180, 130, 40, 40);
        },
        {} },
    { "TheInsectFlownIntoItsLastPlace",
        [](Program& program, Reader& reader, X11Pointer& pointer) {
            reader.WarpPointer(200, 150);
            pointer.CursorPos();
            program.Move({ 190, 140 }, *program.wingsDown);
        },
        {} },
    { "HeardOnceAndStillSince",
        [](Program& program, Reader& reader, X11Pointer& pointer) {
            reader.WarpPointer(121, 99);
            pointer.CursorPos();
            program.Turn();
        },
        {} },
    { "Within100PixelsOfTheInsectAtRest",
        [](Program& program, Reader& reader, X11Pointer& pointer) {
            Rest(program, pointer);
            reader.WarpPointer(121 + 99, 99);
        },
        Point { 220, 99 } },
    { "DiagonallyWithin100PixelsOfTheInsectAtRest",
        [](Program& program, Reader& reader, X11Pointer& pointer) {
            Rest(program, pointer);
            reader.WarpPointer(121 - 70, 99 + 70);
        },
        Point { 51, 169 } },
    { "100PixelsFromTheInsectAtRest",
        [](Program& program, Reader& reader, X11Pointer& pointer) {
            Rest(program, pointer);
            reader.WarpPointer(121 + 100, 99);
        },
        {} },
    { "Within100PixelsOfTheInsectInFlight",
        [](Program&, Reader& reader, X11Pointer& pointer) {
            pointer.CursorPos();
            reader.WarpPointer(121 + 60, 99);
        },
        {} },
};

INSTANTIATE_TEST_SUITE_P(Overlay, XWaylandPointerTest, testing::ValuesIn(XWaylandPointerCases),
    [](const testing::TestParamInfo<XWaylandPointerCase>& info) { return std::string(info.param.name); });

// On a plain server the root is where the pointer is seen most of the time.
TEST_F(OverlayTest, OverACompositedDesktopAPointerOverTheRootIsWhereItIs)
{
    Program program(server.Name(), DrawingMode::Overlay);
    EXPECT_FALSE(program.screen.PointerKnownOnlyOverWindows());
    X11Pointer pointer(program.connection, program.screen);
    reader.WarpPointer(200, 150);
    EXPECT_EQ(pointer.CursorPos(), (Point { 200, 150 }));
}

class KeptSplatTest : public OverlayTest {
protected:
    // The squash's drawing: the splat where the insect stood.
    void Squash(Program& program, Point at)
    {
        program.StartAt({ at.x - 5, at.y - 5 });
        program.Move(at, *program.wingsUp);
        program.sprite.DrawSplat(at.x, at.y, *program.splat);
        program.Turn();
    }
    // Returns how long it kept the splat, at most `limit`; `meanwhile`
    // runs on a thread of its own after `after`, on the test's connection.
    Clock::duration Keep(Program& program, Milliseconds limit, std::function<void()> meanwhile = {},
        Milliseconds after = 200ms)
    {
        auto start = Clock::now();
        std::jthread other;
        if (meanwhile) {
            other = std::jthread([&] {
                std::this_thread::sleep_for(after);
                meanwhile();
            });
        }
        program.screen.KeepOverlayShown(program.loop, program.signals, limit);
        Clock::duration kept = Clock::now() - start;
        // What it sent last reaches the server before the test looks through
        // its own connection, as at the program's end, whose closing
        // connection waits for it; sent is not yet done.
        XSync(program.connection.Get().display, False);
        return kept;
    }

    static constexpr Point At { 100, 100 };
    // A red pixel of the splat (row 1, column 11).
    static constexpr Point OnTheSplat { At.x + 11, At.y + 1 };
};

TEST_F(KeptSplatTest, StaysForTheWholeLimitWhenNothingHappens)
{
    Program program(server.Name(), DrawingMode::Overlay);
    Squash(program, At);
    EXPECT_GE(Keep(program, 300ms), 300ms);
    EXPECT_EQ(Showing().size(), 1u);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::mort1, At)));
}

TEST_F(KeptSplatTest, GoesAtAClickOnIt)
{
    Program program(server.Name(), DrawingMode::Overlay);
    Squash(program, At);
    ASSERT_TRUE(ScreenShows(Composed(background, assets::mort1, At)));
    Clock::duration kept = Keep(program, 30s, [&] { ClickAt(OnTheSplat.x, OnTheSplat.y); });
    EXPECT_GE(kept, 200ms);
    EXPECT_LT(kept, 15s);
}

TEST_F(KeptSplatTest, StaysAfterAClickElsewhere)
{
    Program program(server.Name(), DrawingMode::Overlay);
    Squash(program, At);
    EXPECT_GE(Keep(program, 600ms, [&] { ClickAt(10, 10); }), 600ms);
    EXPECT_EQ(Showing().size(), 1u);
}

TEST_F(KeptSplatTest, GoesAtACloseSignal)
{
    Program program(server.Name(), DrawingMode::Overlay);
    Squash(program, At);
    Clock::duration kept = Keep(program, 30s, [] { kill(getpid(), SIGTERM); });
    EXPECT_GE(kept, 200ms);
    EXPECT_LT(kept, 15s);
}

TEST_F(KeptSplatTest, NothingIsKeptFromTheRoot)
{
    Program program(server.Name(), DrawingMode::Root);
    Squash(program, At);
    EXPECT_LT(Keep(program, 30s), 15s);
    EXPECT_TRUE(ScreenShows(Composed(background, assets::mort1, At)));
}

// Left on the root, as a plain server keeps it.
TEST_F(KeptSplatTest, MovesToTheRootWhenTheCompositorGoes)
{
    auto compositor = std::make_unique<FakeCompositor>(reader.Get());
    Program program(server.Name(), DrawingMode::Detect);
    Squash(program, At);
    ASSERT_EQ(Showing().size(), 1u);
    compositor->Leave();
    EXPECT_LT(Keep(program, 30s), 15s);
    EXPECT_TRUE(reader.MappedWindows().empty());
    EXPECT_TRUE(ScreenShows(Composed(background, assets::mort1, At)));
}

} // namespace
} // namespace tarvick::platform::x11::test
