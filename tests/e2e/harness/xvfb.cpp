/*
 * Runs an X server as a child process and drives it over one Xlib connection. The constructors
 * build a command line and hand it to Start, which learns the display number through a pipe and
 * then opens the connection. Painting, snapshots and input fetch that connection through
 * Connection(), which throws once Kill has dropped it. The tracked width and height decide how
 * much a snapshot reads, so Resize changes them after the server has confirmed the new size. A
 * nested server needs a host server, started before it and stopped after it.
 */
#include "harness/xvfb.h"

#include "harness/x_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarvick::e2e {

namespace {

// Owns both descriptors, so a throw while the server starts still closes them. Copying is deleted
// because two owners would close the same numbers.
class Pipe {
public:
    Pipe()
    {
        // Close-on-exec keeps both ends out of other programs started meanwhile; the server gets
        // the write end through passFds alone.
        if (pipe2(fds_, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    }
    ~Pipe()
    {
        CloseWriteEnd();
        close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }
    void CloseWriteEnd()
    {
        if (fds_[1] >= 0)
            close(fds_[1]);
        // The -1 makes a second call, such as the destructor's, do nothing. Closing the old number
        // again could hit a descriptor opened since.
        fds_[1] = -1;
    }

private:
    int fds_[2] { -1, -1 };
};

// The display number Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd, ChildProcess& server, milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    std::string text;
    // The number may arrive in pieces, so text collects until the newline that ends it.
    while (text.find('\n') == std::string::npos) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("Xvfb did not start in time");
        // A server that died at once, say on a bad option, is reported with its stderr instead of
        // after the whole timeout.
        if (auto status = server.Poll())
            throw std::runtime_error("Xvfb " + status->Describe() + ": " + server.Stderr());
        pollfd ready { fd, POLLIN, 0 };
        // Waits at most 50 ms, so that the deadline and the server's state are looked at again
        // even when nothing is written. An interrupted poll also just goes round.
        if (poll(&ready, 1, 50) <= 0)
            continue;
        char buffer[32];
        // A negative result adds nothing and throws nothing: the loop tries again until the
        // deadline. Zero means that no write end is open any more, so no number can come.
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, size_t(got));
        else if (got == 0)
            throw std::runtime_error("Xvfb closed its display pipe: " + server.Stderr());
    }
    return text.substr(0, text.find('\n'));
}

// Brings a pixel of any mask layout to 0xRRGGBB by stretching each channel to 0..255. With a red
// mask of 0xF800 the shift is 11 and the maximum 31, so a red of 31 becomes 255 and one of 16
// becomes 16 * 255 / 31 = 131.
uint32_t ToRgb(unsigned long pixel, const XImage& image)
{
    auto channel = [pixel](unsigned long mask) -> uint32_t {
        // An empty mask has no lowest set bit to count to, and its maximum of 0 would be divided
        // by below.
        if (mask == 0)
            return 0;
        int shift = __builtin_ctzl(mask);
        unsigned long value = (pixel & mask) >> shift;
        unsigned long max = mask >> shift;
        return uint32_t(value * 255 / max);
    };
    return channel(image.red_mask) << 16 | channel(image.green_mask) << 8 | channel(image.blue_mask);
}

// True when a pixel read as a little-endian 32-bit word already has its colours where RgbImage
// wants them, so Capture can skip ToRgb.
bool IsPlainXrgb(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000
        && image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// WM_NAME as its bytes: toolkits write UTF-8 (or Latin-1 STRING, the same
// for ASCII), and converting would depend on this process's locale.
std::string WindowName(Display* display, Window window)
{
    XTextProperty property {};
    if (!XGetWMName(display, window, &property) || !property.value)
        return {};
    std::string name;
    // nitems counts units of `format` bits, so it is a length in bytes for format 8 alone; a
    // property of another format gives an empty name.
    if (property.format == 8)
        name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    XFree(property.value);
    return name;
}

} // namespace

// Gives, for example: window 0x400001 "clock" 20x20 at (5, 7) override-redirect.
std::string MappedWindow::Describe() const
{
    return "window 0x" + [this] {
        char hex[32];
        snprintf(hex, sizeof hex, "%lx", id);
        return std::string(hex);
    }() + " \"" + name + "\" " + std::to_string(width) + "x" + std::to_string(height) + " at (" + std::to_string(x)
        + ", " + std::to_string(y) + ")" + (overrideRedirect ? " override-redirect" : "");
}

Xvfb::Xvfb(int width, int height, const std::filesystem::path& logFile, bool spareScreen, milliseconds startTimeout)
    : width_(width)
    , height_(height)
    , spareScreen_(spareScreen)
{
    Command command;
    // The 3 after -displayfd is the descriptor on which the server is to write its display number;
    // Start supplies the pipe for it.
    command.argv = { "Xvfb", "-displayfd", "3", "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset" };
    if (spareScreen)
        command.argv.insert(command.argv.end(), { "-screen", "1", "64x64x24" });
    command.stderrFile = logFile;
    command.stdoutFile = logFile.string() + ".out";
    // Start may run twice here, as StartRecovering calls it again after a throw.
    StartRecovering("Xvfb", [&] { Start(command, startTimeout); });
}

Xvfb::Xvfb(const Screens& screens, const std::filesystem::path& logFile, milliseconds startTimeout)
    : width_(0)
    , height_(0)
    , spareScreen_(false)
{
    const std::vector<std::string>& geometries = screens.geometries;
    // Takes the first two numbers of screen 0, so "320x240x24" gives 320 and 240 and the depth is
    // left to the server. Later geometries do not touch width_ and height_.
    if (geometries.empty() || std::sscanf(geometries.front().c_str(), "%dx%d", &width_, &height_) != 2)
        throw std::invalid_argument("Xvfb screens must begin with one such as 320x240x24");
    Command command;
    command.argv = { "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset" };
    command.argv.insert(command.argv.end(), screens.options.begin(), screens.options.end());
    // Numbers the screens by their place: two geometries become -screen 0 and -screen 1.
    // spareScreen_ stays false even then, so MovePointerToSpareScreen refuses.
    for (size_t i = 0; i < geometries.size(); ++i)
        command.argv.insert(command.argv.end(), { "-screen", std::to_string(i), geometries[i] });
    command.stderrFile = logFile;
    command.stdoutFile = logFile.string() + ".out";
    StartRecovering("Xvfb", [&] { Start(command, startTimeout); });
}

Xvfb::Xvfb(Nested, int width, int height, const std::filesystem::path& logFile, milliseconds startTimeout)
    : width_(width)
    , height_(height)
    , spareScreen_(false)
{
    // The host only holds Xephyr's window, big enough for every size.
    Command host;
    // -noreset matters for the host: its first client, our own connection, leaves below before
    // Xephyr connects.
    host.argv = { "Xvfb", "-displayfd", "3", "-screen", "0", "1664x1248x24", "-nolisten", "tcp", "-noreset" };
    host.stderrFile = logFile.string() + ".host";
    StartRecovering("Xvfb", [&] { Start(host, startTimeout); });
    // Start fills server_ and display_ for whichever server it starts, so the host is moved aside
    // and both are emptied before Xephyr takes their place.
    host_.emplace(std::move(*server_));
    server_.reset();
    display_.reset();
    Command command;
    command.argv = { "Xephyr", "-displayfd", "3", "-screen",
        std::to_string(width) + "x" + std::to_string(height) + "x24", "-resizeable", "-nolisten", "tcp", "-noreset" };
    // displayName_ still names the host here; the Start below replaces it with Xephyr's own
    // display.
    command.env = { { "DISPLAY", displayName_ }, { "XAUTHORITY", std::nullopt } };
    command.stderrFile = logFile;
    command.stdoutFile = logFile.string() + ".out";
    StartRecovering("Xephyr", [&] { Start(command, startTimeout); });
}

Xvfb::Xvfb(Visual visual, int width, int height, const std::filesystem::path& logFile, milliseconds startTimeout)
    : width_(width)
    , height_(height)
    , spareScreen_(false)
{
    Command command;
    // A depth of 8 with class 3 asks for a screen such as 160x120x8 and -cc 3.
    command.argv = { "Xvfb", "-displayfd", "3", "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(visual.depth), "-cc",
        std::to_string(visual.visualClass), "-nolisten", "tcp", "-noreset" };
    command.stderrFile = logFile;
    command.stdoutFile = logFile.string() + ".out";
    // Called directly, so a failed start throws at once, with no second try.
    Start(command, startTimeout);
}

// Leaves server_, displayName_ and display_ set, in that order. It can be called again after a
// throw: the pipe is new each time, and emplace first destroys the server of the failed try.
void Xvfb::Start(Command command, milliseconds startTimeout)
{
    Pipe displayPipe;
    command.passFds = { displayPipe.WriteEnd() };
    server_.emplace(command);
    // Our copy of the write end must go before reading. While it is open, a server that closes its
    // own end would never show as end of file.
    displayPipe.CloseWriteEnd();
    // The number comes once the server accepts connections, so the connection is opened after it
    // is read.
    displayName_ = ":" + ReadDisplayNumber(displayPipe.ReadEnd(), *server_, startTimeout);
    display_ = OpenXConnection(displayName_);
}

void Xvfb::Resize(int width, int height, const RgbImage& background)
{
    Display* display = AsDisplay(Connection());
    // The background must cover the old size and the new: going from 1024x768 to 800x600 needs at
    // least 1024x768, as the root is still that large when it is painted.
    if (background.width < std::max(width, width_) || background.height < std::max(height, height_))
        throw std::invalid_argument("a background smaller than the screens");
    PutRootBackground(background);
    Command xrandr;
    xrandr.argv = { "xrandr", "-s", std::to_string(width) + "x" + std::to_string(height) };
    xrandr.env = ClientEnv();
    ChildProcess resize(xrandr);
    ExitStatus status = resize.WaitFor(milliseconds { 10000 });
    if (!status.ExitedWith(0))
        throw std::runtime_error("xrandr -s " + xrandr.argv.back() + " " + status.Describe());
    // Xlib keeps the size it was told at the connection's start.
    XSync(display, False);
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes {};
    // Asks the server for the root's real size, since a good exit from xrandr is not taken as
    // proof.
    if (!XGetWindowAttributes(display, root, &attributes) || attributes.width != width || attributes.height != height)
        throw std::runtime_error("the screen is not " + xrandr.argv.back() + " after xrandr");
    // Set last, so that after a throw Capture still reads the old size. The new background is
    // already in place by then.
    width_ = width;
    height_ = height;
}

// Does not run when a constructor throws. The members then go in reverse order of declaration,
// which also closes the connection before the server ends.
Xvfb::~Xvfb()
{
    Kill();
}

// Keeps a null display away from Xlib: after Kill, the methods that need the connection throw
// instead.
void* Xvfb::Connection() const
{
    if (!display_)
        throw std::logic_error("the X server " + displayName_ + " has been killed");
    return display_.get();
}

// Uses the name alone, so it works after Kill. Without WAYLAND_DISPLAY a toolkit that prefers
// Wayland cannot open its window on the desktop outside.
EnvChanges Xvfb::ClientEnv() const
{
    return { { "DISPLAY", displayName_ }, { "XAUTHORITY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt } };
}

RgbImage Xvfb::SetRootBackground(const RgbImage& image)
{
    // An exact fit is required here, unlike in Resize, so that the returned snapshot can be
    // compared with `image` pixel by pixel.
    if (image.width != width_ || image.height != height_)
        throw std::invalid_argument("background of the wrong size");
    PutRootBackground(image);
    return Capture();
}

void Xvfb::PutRootBackground(const RgbImage& image)
{
    Display* display = AsDisplay(Connection());
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, unsigned(image.width), unsigned(image.height), 24);
    // A copy, because XCreateImage takes a pointer to data it may change and `image` is const.
    std::vector<uint32_t> data = image.pixels;
    XImage* put = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
        reinterpret_cast<char*>(data.data()), unsigned(image.width), unsigned(image.height), 32, image.width * 4);
    if (!put)
        throw std::runtime_error("XCreateImage failed");
    // XCreateImage assumes the server's byte order. The words here lie as this little-endian
    // machine stores them, and saying so lets XPutImage swap where needed.
    put->byte_order = LSBFirst;
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, put, 0, 0, 0, 0, unsigned(image.width), unsigned(image.height));
    XFreeGC(display, gc);
    // XDestroyImage frees the data pointer too, which would release the vector's memory a second
    // time.
    put->data = nullptr; // ours, in `data`
    XDestroyImage(put);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XFreePixmap(display, pixmap); // the root keeps its own reference
    // A new background is not painted by being set; clearing the root draws it.
    XClearWindow(display, root);
    XSync(display, False);
}

RgbImage Xvfb::Capture()
{
    Display* display = AsDisplay(Connection());
    Window root = DefaultRootWindow(display);
    XGrabServer(display);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(width_), unsigned(height_), AllPlanes, ZPixmap);
    XUngrabServer(display);
    // Sends the ungrab at once and before the throw below. Left in Xlib's buffer, it would keep
    // every other client waiting.
    XSync(display, False);
    if (!image)
        throw std::runtime_error("XGetImage of the root failed");
    RgbImage shot { width_, height_, std::vector<uint32_t>(size_t(width_) * height_) };
    bool plain = IsPlainXrgb(*image);
    for (int y = 0; y < height_; ++y) {
        // Steps by bytes_per_line, as a row may be padded beyond its pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * image->bytes_per_line);
        // The mask drops the unused top byte, which would upset exact comparisons. Other layouts
        // take the slower XGetPixel, which knows them all.
        for (int x = 0; x < width_; ++x)
            shot.At(x, y) = plain ? row[x] & 0xFFFFFF : ToRgb(XGetPixel(image, x, y), *image);
    }
    XDestroyImage(image);
    return shot;
}

std::vector<MappedWindow> Xvfb::MappedChildren()
{
    return MappedChildrenOf(Connection());
}

// Lists the windows in XQueryTree's order, from the bottom of the stack to the top. A failed query
// gives an empty list, the same as no windows.
std::vector<MappedWindow> MappedChildrenOf(void* connection)
{
    Display* display = AsDisplay(connection);
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<MappedWindow> mapped;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return mapped;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        // A window may go between the query and this call; one without attributes is left out like
        // an unmapped one.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state == IsUnmapped)
            continue;
        MappedWindow window { children[i], attributes.x, attributes.y, attributes.width, attributes.height,
            attributes.override_redirect != 0, {} };
        window.name = WindowName(display, children[i]);
        mapped.push_back(window);
    }
    if (children)
        XFree(children);
    return mapped;
}

void Xvfb::MovePointer(int x, int y)
{
    Display* display = AsDisplay(Connection());
    // XTest moves the pointer within its screen only; from the spare screen
    // it takes a warp to come back.
    if (!spareScreen_ || PointerPosition()) {
        // Without a spare screen this is reached without asking the server where the pointer is.
        MovePointerOn(display, x, y);
        return;
    }
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
}

void Xvfb::MovePointerToSpareScreen()
{
    if (!spareScreen_)
        throw std::logic_error("this X server has no spare screen");
    Display* display = AsDisplay(Connection());
    // The middle of the 64x64 spare screen.
    XWarpPointer(display, None, RootWindow(display, 1), 0, 0, 0, 0, 32, 32);
    XSync(display, False);
}

std::optional<std::pair<int, int>> Xvfb::PointerPosition()
{
    return PointerPositionOn(Connection());
}

// Presses the key that carries the keysym, with no modifier: on a usual layout "A" and "a" press
// the same key. An unknown name and a keysym on no key both throw.
void Xvfb::PressKey(const std::string& keysymName)
{
    Display* display = AsDisplay(Connection());
    KeySym keysym = XStringToKeysym(keysymName.c_str());
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        throw std::invalid_argument("no key for " + keysymName);
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    // Returns once the server has taken both events; a client may still have to read them.
    XSync(display, False);
}

void Xvfb::Click(int button)
{
    ClickOn(Connection(), button);
}

namespace {

// Which pixels of `image` are `ink`, row by row.
std::vector<std::vector<bool>> InkOf(XImage* image, int width, int height, unsigned long ink)
{
    // Reduces the picture to ink or not ink, so any colour other than `ink` counts as paper.
    std::vector<std::vector<bool>> rows(size_t(height), std::vector<bool>(size_t(width), false));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[size_t(y)][size_t(x)] = XGetPixel(image, x, y) == ink;
    return rows;
}

} // namespace

// Draws the text into a pixmap, reduces it and the window to black or not black, and tries each
// position where the text's box fits. The whole box must agree, so other black pixels inside it
// spoil a match, while the colour of the paper does not matter.
bool Xvfb::WindowShowsText(unsigned long window, const std::string& font, const std::string& text)
{
    Display* display = AsDisplay(Connection());
    int screen = DefaultScreen(display);
    unsigned long black = BlackPixel(display, screen);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    XFontStruct* loaded = XLoadQueryFont(display, font.c_str());
    if (!loaded)
        throw std::runtime_error("no X font " + font);
    int textWidth = XTextWidth(loaded, text.data(), int(text.size()));
    int textHeight = loaded->ascent + loaded->descent;
    // Takes the window's depth, so that black is the same pixel value in both pictures.
    Pixmap pixmap = XCreatePixmap(display, window, unsigned(textWidth), unsigned(textHeight), unsigned(attributes.depth));
    XGCValues values {};
    values.foreground = WhitePixel(display, screen);
    values.font = loaded->fid;
    GC gc = XCreateGC(display, pixmap, GCForeground | GCFont, &values);
    // A new pixmap holds undefined contents; without the fill, stray black could pass for ink.
    XFillRectangle(display, pixmap, gc, 0, 0, unsigned(textWidth), unsigned(textHeight));
    XSetForeground(display, gc, black);
    // Y is the baseline, so the ascent puts the top of the font's box at row 0.
    XDrawString(display, pixmap, gc, 0, loaded->ascent, text.data(), int(text.size()));
    XImage* expected = XGetImage(display, pixmap, 0, 0, unsigned(textWidth), unsigned(textHeight), AllPlanes, ZPixmap);
    XImage* shown = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
        ZPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XFreeFont(display, loaded);
    if (!expected || !shown) {
        if (expected)
            XDestroyImage(expected);
        if (shown)
            XDestroyImage(shown);
        return false;
    }
    auto want = InkOf(expected, textWidth, textHeight, black);
    auto have = InkOf(shown, attributes.width, attributes.height, black);
    XDestroyImage(expected);
    XDestroyImage(shown);
    // With a window 20 high and text 13 high, top runs from 0 to 7. Text larger than the window
    // leaves no position to try, and the answer is false.
    for (int top = 0; top + textHeight <= attributes.height; ++top)
        for (int left = 0; left + textWidth <= attributes.width; ++left) {
            bool same = true;
            for (int y = 0; y < textHeight && same; ++y)
                for (int x = 0; x < textWidth && same; ++x)
                    same = want[size_t(y)][size_t(x)] == have[size_t(top + y)][size_t(left + x)];
            if (same)
                return true;
        }
    return false;
}

// Reaches the nested server, not its host, and does nothing when there is no server.
void Xvfb::Signal(int signal)
{
    if (server_)
        server_->Signal(signal);
}

void Xvfb::Kill()
{
    // Close first: a connection whose server vanished would end this process.
    // One killed behind our back is let go unclosed, for the same reason.
    if (server_ && !server_->Running())
        static_cast<void>(display_.release());
    display_.reset();
    if (server_)
        server_->Stop(milliseconds { 3000 });
    // Goes last, because Xephyr is a client of the host and would lose its display under it.
    if (host_)
        host_->Stop(milliseconds { 3000 });
}

bool Xvfb::Running()
{
    return server_ && server_->Running();
}

// Assumes 32 bits a pixel in the server's format for `depth`, as for the usual depths of 24 and
// 32. `pixels` is taken by value to give Xlib writable memory.
Pixmap PixmapOfPixels(Display* display, Window root, Visual* visual, int depth, std::vector<uint32_t> pixels,
    int width, int height)
{
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
        unsigned(width), unsigned(height), 32, width * 4);
    image->byte_order = LSBFirst;
    Pixmap pixmap = XCreatePixmap(display, root, unsigned(width), unsigned(height), unsigned(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    // The pixels are copied into the request here, so the vector may go when this returns. Nothing
    // is synced: errors reach the caller at a later round trip.
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(display, gc);
    image->data = nullptr; // the vector's
    XDestroyImage(image);
    return pixmap;
}

} // namespace tarvick::e2e
