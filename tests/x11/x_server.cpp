/*
 * Starts disposable X servers for tests, then paints and reads their screens over a separate Xlib
 * connection. A server's display name goes to DisplayEnvironment, which must run before the code
 * under test connects, and to Reader. Pixels come back as row-major vectors masked to 24 bits,
 * which SameScreen can hold against an expected vector. Reader methods that change the screen call
 * XSync, so the server has carried out the change before a test looks through another connection.
 */
#include "x_server.h"

#include "harness/artifacts.h"

#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tarvick::platform::x11::test {

namespace {

using Clock = std::chrono::steady_clock;

// XDestroyImage frees the pixel data along with the struct, so an image that borrows its data must
// drop the pointer first. unique_ptr skips the deleter when the image is null.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

} // namespace

testing::AssertionResult SameScreen(const std::vector<Rgb>& shown, const std::vector<Rgb>& expected, int width,
    int height)
{
    // A wrong size fails before any picture is built: 320 by 240 needs 76800 entries in both
    // vectors.
    if (shown.size() != size_t(width) * size_t(height) || expected.size() != shown.size())
        return testing::AssertionFailure() << "a screen of " << shown.size() << " pixels, against " << expected.size();
    e2e::RgbImage have { width, height, shown };
    e2e::RgbImage want { width, height, expected };
    if (have == want)
        return testing::AssertionSuccess();
    e2e::Difference difference = e2e::Compare(want, have);
    // Lasts for the whole process, so each failure gets its own picture name; comparisons that
    // pass use up no number.
    static int failures = 0;
    std::string name = "screen-" + std::to_string(++failures);
    std::string kept = e2e::KeepPicture(name, have);
    e2e::KeepPicture(name + "-expected", want);
    return testing::AssertionFailure() << difference.pixels << " pixels differ from what was expected, within "
                                       << difference.bounds.Describe()
                                       << (kept.empty() ? "" : " (kept: " + kept + ", beside " + name + "-expected.png)");
}

// Changes the whole process and is not undone on destruction. X11Platform declares it as its first
// member so that DISPLAY is set before its Connection is constructed.
DisplayEnvironment::DisplayEnvironment(const std::string& display)
{
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("SESSION_MANAGER");
}

void DropPendingCloseSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&set, signal);
    // A zero timeout makes sigtimedwait poll: each call takes one pending signal, and -1 once none
    // is left ends the loop.
    timespec none {};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
}

// logs_ is declared before server_, so the directory exists when the log path is built and
// outlives the server on destruction.
XServer::XServer(const std::vector<std::string>& screens)
    : server_(std::make_unique<e2e::Xvfb>(e2e::Xvfb::Screens { screens, { "-wr" } }, logs_.Path() / "xvfb.log"))
{
}

XServer::XServer(Nested, const std::string& screen)
{
    int width = 0;
    int height = 0;
    if (std::sscanf(screen.c_str(), "%dx%d", &width, &height) != 2)
        throw std::invalid_argument("a screen such as 640x480x24, not " + screen);
    server_ = std::make_unique<e2e::Xvfb>(e2e::Xvfb::Nested {}, width, height, logs_.Path() / "xephyr.log");
}

Reader::Reader(const std::string& display)
    : display_(XOpenDisplay(display.c_str()))
{
    if (!display_)
        throw std::runtime_error("cannot open " + display);
}

Reader::~Reader()
{
    XCloseDisplay(display_);
}

void Reader::Fill(Rgb colour, int x, int y, int width, int height)
{
    XGCValues values {};
    values.foreground = colour;
    // By default, drawing on the root is clipped by its child windows; IncludeInferiors paints
    // over them as well.
    values.subwindow_mode = IncludeInferiors;
    Window root = DefaultRootWindow(display_);
    GC gc = XCreateGC(display_, root, GCForeground | GCSubwindowMode, &values);
    XFillRectangle(display_, root, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(display_, gc);
    XSync(display_, False);
}

// The screens under test are 24-bit TrueColor with the usual masks.
Rgb Reader::Pixel(int x, int y)
{
    Image image(XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap));
    return Rgb(XGetPixel(image.get(), 0, 0)) & 0xFFFFFF;
}

int Reader::Count(Rgb colour)
{
    int width = DisplayWidth(display_, DefaultScreen(display_));
    int height = DisplayHeight(display_, DefaultScreen(display_));
    Image image(XGetImage(display_, DefaultRootWindow(display_), 0, 0, unsigned(width), unsigned(height),
        AllPlanes, ZPixmap));
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            count += (Rgb(XGetPixel(image.get(), x, y)) & 0xFFFFFF) == colour;
    return count;
}

Window Reader::MapWindow(Rgb colour, int x, int y, int width, int height)
{
    XSetWindowAttributes attributes {};
    attributes.background_pixel = colour;
    attributes.override_redirect = True;
    // Selected at creation, before the map request, so the first Expose cannot be missed.
    attributes.event_mask = ExposureMask;
    Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display_, window);
    // Painted once its first Expose is out.
    auto until = Clock::now() + milliseconds(5000);
    XEvent event;
    XSync(display_, False);
    // Checks without blocking, so a missing Expose ends in an exception after five seconds instead
    // of a hang. Each XSync is a round trip that brings newly sent events into the queue.
    while (!XCheckWindowEvent(display_, window, ExposureMask, &event)) {
        if (Clock::now() >= until)
            throw std::runtime_error("the test window was never exposed");
        std::this_thread::sleep_for(milliseconds(5));
        XSync(display_, False);
    }
    return window;
}

void Reader::SetRootBackground(const std::vector<Rgb>& pixels)
{
    int screen = DefaultScreen(display_);
    Window root = RootWindow(display_, screen);
    int width = DisplayWidth(display_, screen);
    int height = DisplayHeight(display_, screen);
    if (pixels.size() != size_t(width) * size_t(height))
        throw std::invalid_argument("a background of the wrong size");
    std::vector<uint32_t> data(pixels.begin(), pixels.end());
    Image image(XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
        reinterpret_cast<char*>(data.data()), unsigned(width), unsigned(height), 32, width * 4));
    if (!image)
        throw std::runtime_error("XCreateImage failed");
    // XCreateImage fills in the display's byte order; this states that the words in `data` have
    // their low byte first, as a little-endian host stores them.
    image->byte_order = LSBFirst;
    Pixmap pixmap = XCreatePixmap(display_, root, unsigned(width), unsigned(height), 24);
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XPutImage(display_, pixmap, gc, image.get(), 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(display_, gc);
    // XPutImage has already read the pixels. Cleared so that XDestroyImage does not free memory
    // the vector owns.
    image->data = nullptr; // ours, in `data`
    XSetWindowBackgroundPixmap(display_, root, pixmap);
    // The server keeps the pixmap alive while the root uses it as background, so the client's id
    // can go at once.
    XFreePixmap(display_, pixmap);
    XClearWindow(display_, root);
    XSync(display_, False);
}

std::vector<Rgb> Reader::Block(int x, int y, int width, int height)
{
    return Pixels(DefaultRootWindow(display_), x, y, width, height);
}

std::vector<Rgb> Reader::Pixels(Drawable drawable, int width, int height)
{
    return Pixels(drawable, 0, 0, width, height);
}

// Fetches the rectangle in one request and unpacks it row by row, so pixel (i, j) lands at j *
// width + i. The rectangle must lie inside the drawable, or the server refuses the request.
std::vector<Rgb> Reader::Pixels(Drawable drawable, int x, int y, int width, int height)
{
    XSync(display_, False);
    Image image(XGetImage(display_, drawable, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap));
    if (!image)
        throw std::runtime_error("XGetImage failed");
    std::vector<Rgb> pixels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            pixels.push_back(Rgb(XGetPixel(image.get(), i, j)) & 0xFFFFFF);
    return pixels;
}

std::vector<Window> Reader::MappedWindows()
{
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> mapped;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return mapped;
    // XQueryTree lists children in stacking order, which the loop preserves. A child whose
    // attributes cannot be read is left out.
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state != IsUnmapped)
            mapped.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return mapped;
}

void Reader::WarpPointer(int x, int y)
{
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

} // namespace tarvick::platform::x11::test
