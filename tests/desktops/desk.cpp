/*
 * Starts the desktop a test asks for and gives the test an X connection of its own to it.
 * MissingFor is meant to be asked first; StartDesk then builds one of three Desk implementations,
 * and a DeskClient takes its display name and environment from that Desk, which must outlive it.
 * Everything a DeskClient does goes over the one connection in display_, so the events of its
 * windows and of windows it listens to share a queue, which Motions empties.
 */
#include "desk.h"

#include "gnome_shell.h"
#include "kwin_wayland.h"
#include "harness/x_internal.h"
#include "x11_desk.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on an error. A window of another client can vanish
// between being listed and being asked about, so errors are dropped here and callers go by return
// values instead.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

} // namespace

// The test suite uses these names as parameter names too, so they keep to letters, digits and
// underscores and must differ from one another.
const char* Name(DeskKind kind)
{
    switch (kind) {
    case DeskKind::GnomeShell: return "gnome_shell";
    case DeskKind::KWinWayland: return "kwin_wayland";
    case DeskKind::GnomeOnXorg: return "gnome_on_xorg";
    case DeskKind::KdeOnX11: return "kde_on_x11";
    case DeskKind::Xfce: return "xfce";
    case DeskKind::Openbox: return "openbox";
    }
    return "?";
}

// Looks for the two D-Bus programs first, then the desktop's own in the order listed, and stops at
// the first one not found. With openbox installed but no Xvfb, the answer for Openbox is "Xvfb".
std::optional<std::string> MissingFor(DeskKind kind)
{
    std::vector<std::string> needed { "dbus-run-session", "dbus-daemon" };
    switch (kind) {
    case DeskKind::GnomeShell: needed.insert(needed.end(), { "gnome-shell", "unshare", "Xwayland", "pipewire",
                                                                  "wireplumber", "pipewire-pulse" }); break;
    case DeskKind::KWinWayland: needed.insert(needed.end(), { "kwin_wayland", "Xwayland" }); break;
    case DeskKind::GnomeOnXorg: needed.insert(needed.end(), { "Xvfb", "gnome-shell", "unshare" }); break;
    case DeskKind::KdeOnX11: needed.insert(needed.end(), { "Xvfb", "kwin_x11" }); break;
    case DeskKind::Xfce: needed.insert(needed.end(), { "Xvfb", "xfwm4", "xfconf-query" }); break;
    case DeskKind::Openbox: needed.insert(needed.end(), { "Xvfb", "openbox" }); break;
    }
    for (const std::string& program : needed)
        if (!OnPath(program))
            return program;
    return std::nullopt;
}

// Both strings go into the XML as they are, so neither may hold characters such as & or <.
std::string PrivateBusConfig(const std::string& type, const std::filesystem::path& socket, bool activation)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig>\n  <type>"
        + type + "</type>\n  <listen>unix:path=" + socket.string() + "</listen>\n"
        + (activation ? "  <standard_session_servicedirs/>\n" : "")
        + "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
          "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
          "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
          "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
          "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
          "  </policy>\n</busconfig>\n";
}

void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    // A failed open is caught here too: the stream stays failed through the write.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// Desktops with a switch override this. The others throw, so a test cannot go on believing that
// compositing changed.
void Desk::SetCompositing(bool)
{
    throw std::logic_error(std::string(Name(Kind())) + " has no compositing switch");
}

void Desk::ShowDesktop(const RgbImage&)
{
    throw std::logic_error(std::string(Name(Kind())) + " has no desktop window of its own");
}

// GnomeShell serves both GNOME kinds and is told which one. Whatever no branch names goes to
// X11Desk, so a new kind lands there unless it gets a branch.
std::unique_ptr<Desk> StartDesk(DeskKind kind, const std::filesystem::path& dir, int width, int height)
{
    if (kind == DeskKind::GnomeShell || kind == DeskKind::GnomeOnXorg)
        return std::make_unique<GnomeShell>(kind, dir, width, height);
    if (kind == DeskKind::KWinWayland)
        return std::make_unique<KWinWayland>(dir, width, height);
    return std::make_unique<X11Desk>(kind, dir, width, height);
}

DeskClient::DeskClient(const Desk& desk)
    : desk_(desk)
    , width_(desk.Width())
    , height_(desk.Height())
{
    // Xlib reads XAUTHORITY from this process's own environment, so it has to be set before
    // XOpenDisplay. An entry without a value leaves the variable alone.
    EnvChanges env = desk.ClientEnv();
    if (env.contains("XAUTHORITY") && env["XAUTHORITY"])
        setenv("XAUTHORITY", env["XAUTHORITY"]->c_str(), 1);
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(IgnoreXError);
    display_ = XOpenDisplay(desk.XDisplayName().c_str());
    if (!display_)
        throw std::runtime_error("cannot open the desktop's display " + desk.XDisplayName());
}

DeskClient::~DeskClient() { XCloseDisplay(AsDisplay(display_)); }

// The pattern is the window's background pixmap, so the server repaints it whenever part of the
// window is uncovered and no expose events need handling.
unsigned long DeskClient::OpenWindow(const RgbImage& pattern, int x, int y, const std::string& name, bool desktop)
{
    Display* display = AsDisplay(display_);
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    std::vector<uint32_t> pixels = pattern.pixels;
    Pixmap pixmap = PixmapOfPixels(display, root, DefaultVisual(display, screen), DefaultDepth(display, screen),
        std::move(pixels), pattern.width, pattern.height);
    XSetWindowAttributes attributes {};
    attributes.background_pixmap = pixmap;
    attributes.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(display, root, x, y, unsigned(pattern.width), unsigned(pattern.height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    // The server keeps the pixmap for as long as the window's background uses it; only the
    // client's name for it goes.
    XFreePixmap(display, pixmap);
    XStoreName(display, window, name.c_str());
    XSizeHints size {};
    // USPosition asks the window manager to treat the place as the user's own choice, and equal
    // minimum and maximum sizes keep the window at the pattern's size.
    size.flags = USPosition | PPosition | PMinSize | PMaxSize;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = pattern.width;
    size.min_height = size.max_height = pattern.height;
    XSetWMNormalHints(display, window, &size);
    if (desktop) {
        // The type is set before the window is mapped, as window managers look at it when they
        // take a window on.
        Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
        Atom desk = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
        XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desk), 1);
    }
    XMapWindow(display, window);
    XSync(display, False);
    // XSync proves only that the server has the request; the window manager may map the window
    // later. IsViewable also needs every ancestor mapped, so a window inside a frame not yet shown
    // does not count.
    for (Clock::time_point end = Clock::now() + 10s;;) {
        XWindowAttributes state {};
        if (XGetWindowAttributes(display, window, &state) && state.map_state == IsViewable)
            break;
        if (Clock::now() >= end)
            throw std::runtime_error("the window manager did not map " + name + ": " + desk_.Log());
        std::this_thread::sleep_for(20ms);
    }
    return window;
}

std::vector<MappedWindow> DeskClient::MappedChildren() { return MappedChildrenOf(display_); }

XPointer DeskClient::ReportedPointer()
{
    Display* display = AsDisplay(display_);
    XPointer reported;
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned buttons = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &reported.x, &reported.y, &windowX, &windowY,
        &buttons);
    // The child is a direct child of the root. Under a window manager that frames windows it is
    // the frame, not the program's window inside.
    reported.overAWindow = child != None;
    reported.window = child;
    return reported;
}

// XSelectInput replaces this connection's whole event mask on the window but leaves other clients'
// masks alone. The XSync puts the selection in force before the return, so a motion made
// afterwards is not missed.
void DeskClient::HearMotionOver(unsigned long window)
{
    Display* display = AsDisplay(display_);
    XSelectInput(display, window, PointerMotionMask);
    XSync(display, False);
}

std::vector<DeskClient::Motion> DeskClient::Motions()
{
    Display* display = AsDisplay(display_);
    std::vector<Motion> motions;
    // The round trip brings in everything the server sent before it. Events other than motions are
    // taken off the queue and dropped.
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MotionNotify)
            motions.push_back({ event.xmotion.window, event.xmotion.x_root, event.xmotion.y_root });
    }
    return motions;
}

// A pane partly off the screen still counts: on a screen 1024 wide, x = 1023 is on it and x = 1024
// is not. The first match is returned.
std::optional<MappedWindow> DeskClient::Pane()
{
    for (const MappedWindow& window : MappedChildren())
        if (window.overrideRedirect && window.width == SpriteSide && window.height == SpriteSide
            && window.name == "Tarvick" && window.x > -SpriteSide && window.y > -SpriteSide && window.x < width_
            && window.y < height_)
            return window;
    return std::nullopt;
}

} // namespace tarvick::e2e
