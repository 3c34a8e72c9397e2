/*
 * Runs an X window manager on a private Xvfb, inside a session bus whose socket path is fixed so
 * that later commands can join it. The constructor brings up the screen first, since the manager's
 * environment comes from it, then waits in two steps: for the selections that mark the screen as
 * taken, and for a probe window to become viewable. Both waits share one deadline and fail early
 * if the manager exits. Switching compositing goes through the settings service on that bus and is
 * confirmed by the same selection check.
 */
#include "x11_desk.h"

#include <X11/Xlib.h>

#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> ManagerCommand(DeskKind kind)
{
    switch (kind) {
    case DeskKind::KdeOnX11: return { "kwin_x11", "--replace" };
    case DeskKind::Xfce: return { "xfwm4", "--compositor=on", "--replace", "--sm-client-disable" };
    case DeskKind::Openbox: return { "openbox", "--sm-disable" };
    default: throw std::logic_error(std::string(Name(kind)) + " is no X desktop");
    }
}

} // namespace

X11Desk::X11Desk(DeskKind kind, const fs::path& dir, int width, int height, milliseconds timeout)
    : kind_(kind)
    , dir_(dir / Name(kind))
{
    // Taken before Xvfb starts, so the time that start needs counts against `timeout` as well.
    Clock::time_point end = Clock::now() + timeout;
    for (const char* sub : { "home", "runtime" })
        fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    StartRecovering("Xvfb", [&] { x_.emplace(width, height, dir_ / "xvfb.log"); });
    // A wallpaper on the root, as a user sets one (xsetroot, feh): where no
    // desktop window covers it, the desktop shows it.
    x_->SetPatternedBackground(9);
    WriteFile(dir_ / "session.conf", PrivateBusConfig("session", dir_ / "session_bus", true));

    Command command;
    // dbus-run-session ends when the program after "--" does and passes on its exit status, so
    // polling this process also tells of the manager's end.
    command.argv = { "dbus-run-session", "--config-file=" + (dir_ / "session.conf").string(), "--" };
    for (const std::string& word : ManagerCommand(kind))
        command.argv.push_back(word);
    command.cwd = dir_;
    command.env = x_->ClientEnv();
    Merge(command.env, { { "HOME", (dir_ / "home").string() }, { "XDG_RUNTIME_DIR", (dir_ / "runtime").string() },
        { "XDG_CONFIG_HOME", (dir_ / "home/.config").string() }, { "XDG_CACHE_HOME", (dir_ / "home/.cache").string() },
        { "XDG_DATA_HOME", (dir_ / "home/.local/share").string() }, { "WAYLAND_DISPLAY", std::nullopt },
        { "DBUS_SESSION_BUS_ADDRESS", std::nullopt }, { "SESSION_MANAGER", std::nullopt },
        { "QT_QPA_PLATFORM", "xcb" }, { "GSETTINGS_BACKEND", "memory" } });
    command.stdoutFile = dir_ / "manager.out";
    command.stderrFile = dir_ / "manager.err";
    manager_.emplace(command);
    // Up once it manages the screen, and paints it where it composes.
    bool composes = kind != DeskKind::Openbox;
    // Openbox needs only WM_S0; the other two kinds must own the compositing selection as well.
    while (!Owned("WM_S0") || (composes && !Composing())) {
        if (auto status = manager_->Poll())
            throw std::runtime_error(std::string(Name(kind)) + " " + status->Describe() + ": " + Log());
        if (Clock::now() >= end)
            throw std::runtime_error(std::string(Name(kind)) + " did not take the screen in time: " + Log());
        std::this_thread::sleep_for(20ms);
    }
    // And once it maps what a client maps. A manager takes the screen before
    // it has read its settings and theme and taken stock of the windows
    // there, and openbox loses for good a window mapped in that time, even
    // one mapped after it has listed the screen's windows.
    MapsAWindow(end);
}

// Maps a 1x1 window as a client would and returns once it is viewable. A failure is kept as text
// until the window and the connection are released, and only then thrown.
void X11Desk::MapsAWindow(Clock::time_point end)
{
    Display* display = XOpenDisplay(x_->DisplayName().c_str());
    if (!display)
        throw std::runtime_error("cannot open " + x_->DisplayName());
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    std::string failure;
    // Starts at the clock's epoch, so the first pass asks at once and later ones every 500 ms.
    Clock::time_point asked;
    // Viewable means that every ancestor is mapped too, so a window put in a frame counts only
    // once the frame shows.
    for (XWindowAttributes state {}; !XGetWindowAttributes(display, probe, &state) || state.map_state != IsViewable;) {
        // Asked again where it was lost: each map is a new request.
        if (Clock::now() >= asked + 500ms) {
            // Mapping a window that is already mapped does nothing, so it is unmapped first.
            XUnmapWindow(display, probe);
            XMapWindow(display, probe);
            XSync(display, False);
            asked = Clock::now();
        }
        if (auto status = manager_->Poll())
            failure = std::string(Name(kind_)) + " " + status->Describe() + ": " + Log();
        else if (Clock::now() >= end)
            failure = std::string(Name(kind_)) + " took the screen but mapped no window in time: " + Log();
        if (!failure.empty())
            break;
        std::this_thread::sleep_for(20ms);
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

X11Desk::~X11Desk()
{
    // Stopped here, while the screen it draws on is still up: `x_` is destroyed only after this
    // body.
    if (manager_)
        manager_->Stop(3000ms);
}

// Opens a connection for each check; a screen that cannot be reached counts as not owned, which
// keeps the constructor's loop polling.
bool X11Desk::Owned(const char* selection)
{
    Display* display = XOpenDisplay(x_->DisplayName().c_str());
    if (!display)
        return false;
    bool owned = XGetSelectionOwner(display, XInternAtom(display, selection, False)) != None;
    XCloseDisplay(display);
    return owned;
}

bool X11Desk::Composing() { return Owned("_NET_WM_CM_S0"); }

void X11Desk::SetCompositing(bool on)
{
    if (kind_ != DeskKind::Xfce)
        Desk::SetCompositing(on);
    Command command;
    command.argv = { "xfconf-query", "-c", "xfwm4", "-p", "/general/use_compositing", "-s", on ? "true" : "false" };
    command.env = x_->ClientEnv();
    // The query must join the manager's own bus, or it would change a setting that this xfwm4
    // never hears of.
    Merge(command.env, { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "session_bus").string() },
        { "HOME", (dir_ / "home").string() }, { "XDG_CONFIG_HOME", (dir_ / "home/.config").string() } });
    command.stderrFile = dir_ / "xfconf.err";
    ChildProcess query(command);
    ExitStatus status = query.WaitFor(10s);
    if (!status.ExitedWith(0))
        throw std::runtime_error("xfconf-query " + status.Describe() + ": " + query.Stderr());
    // Exit code 0 tells only that the query succeeded; xfwm4 acts on the change in its own time,
    // so the selection is watched until it agrees with `on`.
    for (Clock::time_point end = Clock::now() + 10s; Composing() != on;) {
        if (Clock::now() >= end)
            throw std::runtime_error(std::string("xfwm4 did not turn compositing ") + (on ? "on" : "off"));
        std::this_thread::sleep_for(20ms);
    }
}

std::string X11Desk::Log() const
{
    // The first 4000 bytes keep the earliest errors, and keep exception messages short.
    return ReadFile(dir_ / "manager.err").substr(0, 4000);
}

} // namespace tarvick::e2e
