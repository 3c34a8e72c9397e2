/*
 * Runs one headless compositor with its Xwayland for each object. The constructor prepares folders
 * and configuration, starts the compositor, then blocks in AwaitXDisplay until the display name is
 * known and the harness's own X connection is open. Weston's display is read from its log; the
 * others run a shell command that reports it through a file. The window and pointer methods share
 * that one connection, which KillXwayland drops for good, while screenshots go through outside
 * tools run with ClientEnv().
 */
#include "harness/wayland.h"

#include "harness/picture_file.h"
#include "harness/x_internal.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// sway refuses to run as root; it runs as nobody, whose Xwayland then lets
// in only its own user: the compositor's first client lets root in too.
constexpr uid_t Nobody = 65534;
// Only a root harness can change user and hand over folders; under another user sway runs as that
// user.
bool AsNobody(WaylandKind kind) { return kind == WaylandKind::Sway && geteuid() == 0; }

void Write(const fs::path& file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// The command that writes DISPLAY and XAUTHORITY of a compositor's children
// into `file`, once Xwayland answers, and then waits (the compositor ends
// with it). The wait leaves its pid in WaiterPid beside `file`: kwin starts
// it in a session of its own, which stopping kwin does not reach.
constexpr const char* WaiterPid = "waiter.pid";

// The lines go to a ".new" file that is then renamed, so AwaitXDisplay, which polls for `file`,
// finds all three or no file. `exec` turns the shell into sleep under the same pid, so the `$$`
// written just before is the pid of the sleep that the destructor looks for.
std::string ReportDisplay(const fs::path& file, bool thenWait)
{
    std::string report = "xhost +si:localuser:root >/dev/null 2>&1; printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$WAYLAND_DISPLAY\" > "
        + file.string() + ".new && mv " + file.string() + ".new " + file.string();
    fs::path waiter = file.parent_path() / WaiterPid;
    return thenWait ? report + "; echo $$ > " + waiter.string() + "; exec sleep 100000" : report;
}

// Runs `command` to its end, at most `timeout`; throws unless it exits 0.
void RunTool(Command command, milliseconds timeout)
{
    ChildProcess tool(command);
    ExitStatus status = tool.WaitFor(timeout);
    // Any status but exit 0 comes here, so Stop may also be called on a tool that has already
    // ended.
    if (!status.ExitedWith(0)) {
        tool.Stop(200ms);
        throw std::runtime_error(command.argv[0] + " " + status.Describe() + ": " + tool.Stderr());
    }
}

} // namespace

const char* Name(WaylandKind kind)
{
    switch (kind) {
    case WaylandKind::Weston: return "weston";
    case WaylandKind::Mutter: return "mutter";
    case WaylandKind::Sway: return "sway";
    case WaylandKind::KWin: return "kwin";
    }
    return "?";
}

// Gives the first missing program in list order: with both sway and grim absent it says sway.
// Mutter and KWin list no screenshot tool, in line with CanTakeScreenshots().
std::optional<std::string> MissingFor(WaylandKind kind)
{
    std::vector<std::string> needed { "Xwayland", "xhost" };
    switch (kind) {
    case WaylandKind::Weston: needed.insert(needed.end(), { "weston", "weston-screenshooter" }); break;
    case WaylandKind::Mutter: needed.insert(needed.end(), { "mutter", "dbus-run-session" }); break;
    case WaylandKind::Sway: needed.insert(needed.end(), { "sway", "grim", "setpriv" }); break;
    case WaylandKind::KWin: needed.insert(needed.end(), { "kwin_wayland" }); break;
    }
    for (const std::string& program : needed)
        if (!OnPath(program))
            return program;
    return std::nullopt;
}

WaylandDesktop::WaylandDesktop(WaylandKind kind, const fs::path& dir, int width, int height,
    milliseconds startTimeout)
    : kind_(kind)
    , dir_(dir / Name(kind))
    , runtime_(dir_ / "runtime")
    , socket_(std::string("tarvick-") + Name(kind))
    , width_(width)
    , height_(height)
{
    fs::create_directories(runtime_);
    // XDG_RUNTIME_DIR is to be open to its owner alone, whatever the umask gave.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    // A folder from mkdtemp is open to its owner alone, so nobody could not get through it. The
    // walk goes from dir_ up to, but not including, the temp directory or the root, and adds just
    // the right to pass through, not to list. The chown needs root, which AsNobody() has checked.
    if (AsNobody(kind)) {
        // Reachable by nobody down to its own folders.
        for (fs::path up = dir_; !up.empty() && up != up.root_path() && up != fs::temp_directory_path();
             up = up.parent_path())
            fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
        for (const fs::path& own : { dir_, runtime_ })
            if (chown(own.c_str(), Nobody, Nobody) != 0)
                throw std::runtime_error("cannot hand " + own.string() + " to nobody");
    }
    fs::path displayFile = dir_ / "display";
    Command command;
    command.cwd = dir_;
    // DISPLAY, WAYLAND_DISPLAY or a bus address from the host could lead the compositor or its
    // children into the host's session, so they get no value here.
    command.env = { { "XDG_RUNTIME_DIR", runtime_.string() }, { "WAYLAND_DISPLAY", std::nullopt },
        { "DISPLAY", std::nullopt }, { "XAUTHORITY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
        { "HOME", dir_.string() }, { "XDG_CONFIG_HOME", (dir_ / "config").string() } };
    command.stdoutFile = dir_ / "compositor.out";
    command.stderrFile = dir_ / "compositor.err";
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    switch (kind) {
    case WaylandKind::Weston:
        // No panel: nothing on the output but what the test puts there.
        Write(dir_ / "weston.ini", "[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff204060\n");
        // No reporting command here: AwaitXDisplay finds the display in weston's stderr.
        // Screenshot() relies on --debug, without which weston refuses weston-screenshooter as an
        // ordinary client.
        command.argv = { "weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland",
            "--socket=" + socket_, "--width=" + std::to_string(width), "--height=" + std::to_string(height),
            "--debug", "--config=" + (dir_ / "weston.ini").string() };
        break;
    case WaylandKind::Mutter:
        // mutter lives as long as the command after the last "--", hence the report that then
        // waits. dbus-run-session supplies a session bus of its own.
        command.argv = { "dbus-run-session", "--", "mutter", "--headless", "--wayland", "--wayland-display",
            socket_, "--virtual-monitor", size, "--sm-disable", "--", "sh", "-c", ReportDisplay(displayFile, true) };
        break;
    case WaylandKind::Sway: {
        // The report holds single quotes and is itself put between single quotes for `sh -c`, so
        // each ' becomes '\'' (close, escaped quote, reopen). sway does not end with what it
        // execs, so this report need not wait.
        Write(dir_ / "sway.conf",
            "xwayland enable\noutput * resolution " + size + " bg #204060 solid_color\n"
                + "exec sh -c '" + std::regex_replace(ReportDisplay(displayFile, false), std::regex("'"), "'\\''")
                + "'\n");
        // setpriv changes the user and then becomes sway, so the process started here is still the
        // compositor. --clear-groups drops root's supplementary groups, which a change of uid
        // alone would keep.
        if (AsNobody(kind)) {
            command.argv = { "setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(Nobody),
                "--clear-groups", "sway", "-c", (dir_ / "sway.conf").string() };
        } else {
            command.argv = { "sway", "-c", (dir_ / "sway.conf").string() };
        }
        // An output without hardware, drawn in software, and a start that does not fail for want
        // of input devices.
        command.env["WLR_BACKENDS"] = "headless";
        command.env["WLR_RENDERER"] = "pixman";
        command.env["WLR_LIBINPUT_NO_DEVICES"] = "1";
        break;
    }
    case WaylandKind::KWin: {
        // Its file capability (CAP_SYS_RESOURCE) is refused where the
        // bounding set lacks it; a copy runs without.
        fs::path copy = dir_ / "kwin_wayland";
        // copy_file takes the contents and mode but not the extended attributes, where a file
        // capability is kept.
        fs::copy_file("/usr/bin/kwin_wayland", copy, fs::copy_options::overwrite_existing);
        fs::path report = dir_ / "report";
        // kwin is given a program to start, so the report goes into a script that must be
        // executable.
        Write(report, "#!/bin/sh\n" + ReportDisplay(displayFile, true) + "\n");
        fs::permissions(report, fs::perms::owner_all);
        command.argv = { copy.string(), "--virtual", "--xwayland", "--socket", socket_, "--width",
            std::to_string(width), "--height", std::to_string(height), report.string() };
        command.env["QT_QPA_PLATFORM"] = "offscreen";
        break;
    }
    }
    compositor_.emplace(command);
    xDisplay_ = AwaitXDisplay(startTimeout);
}

WaylandDesktop::~WaylandDesktop()
{
    // Closed while Xwayland still runs: XCloseDisplay talks to the server, and on a lost
    // connection Xlib's I/O error handler ends the whole process.
    x_.reset();
    if (compositor_)
        compositor_->Stop(2000ms);
    // Weston and sway leave no such file; the read then fails and nothing is killed. `pid > 1`
    // matters because kill() takes 0 and negative numbers as process groups. The command line is
    // compared because the pid may have passed to another process by now.
    std::ifstream waiter(dir_ / WaiterPid);
    // Not a child of ours: killed only while it is still the wait.
    if (pid_t pid = 0; waiter >> pid && pid > 1 && ReadFile("/proc/" + std::to_string(pid) + "/cmdline").rfind("sleep", 0) == 0)
        kill(pid, SIGKILL);
}

// Both waits, for the name and for the connection, share one deadline. Besides returning the
// display it sets xauthority_ and x_, and socket_ where the report names one.
std::string WaylandDesktop::AwaitXDisplay(milliseconds timeout)
{
    Clock::time_point end = Clock::now() + timeout;
    fs::path displayFile = dir_ / "display";
    std::string xauthority;
    std::string display;
    while (display.empty()) {
        // Asked before the deadline, so a compositor that dies at once is reported with its log
        // and not as a timeout.
        if (auto status = compositor_->Poll())
            throw std::runtime_error(std::string(Name(kind_)) + " " + status->Describe() + ": " + Log());
        if (Clock::now() >= end)
            throw std::runtime_error(std::string(Name(kind_)) + " started no Xwayland in time: " + Log());
        if (kind_ == WaylandKind::Weston) {
            std::smatch match;
            std::string log = compositor_->Stderr();
            // "xserver listening on display :1" gives ":1".
            static const std::regex listening("xserver listening on display (:[0-9]+)");
            if (std::regex_search(log, match, listening))
                display = match[1];
        } else if (fs::exists(displayFile)) {
            // Read in the order ReportDisplay prints: DISPLAY, XAUTHORITY, WAYLAND_DISPLAY. An
            // unset variable is an empty line, so the order holds.
            std::ifstream in(displayFile);
            std::string socket;
            std::getline(in, display);
            std::getline(in, xauthority);
            // sway names its socket itself.
            if (std::getline(in, socket) && !socket.empty())
                socket_ = socket;
        }
        if (display.empty())
            std::this_thread::sleep_for(50ms);
    }
    // Xlib looks up XAUTHORITY in this process's own environment, so it must be set before the
    // first TryXConnection below. It stays set for the process after this desktop is gone.
    if (!xauthority.empty())
        setenv("XAUTHORITY", xauthority.c_str(), 1);
    xauthority_ = xauthority;
    // weston starts Xwayland at the first client: this connection.
    while (!x_) {
        x_ = TryXConnection(display);
        if (x_)
            break;
        if (Clock::now() >= end)
            throw std::runtime_error("cannot open the Xwayland display " + display + ": " + Log());
        std::this_thread::sleep_for(100ms);
    }
    return display;
}

EnvChanges WaylandDesktop::ClientEnv() const
{
    EnvChanges env { { "DISPLAY", xDisplay_ }, { "WAYLAND_DISPLAY", socket_ },
        { "XDG_RUNTIME_DIR", runtime_.string() } };
    // No value instead of an empty one, so that an XAUTHORITY left in this process by another
    // desktop is not taken for this one's.
    env["XAUTHORITY"] = xauthority_.empty() ? std::optional<std::string>() : xauthority_;
    return env;
}

// Keep in step with the switch in Screenshot(), which throws std::logic_error for the other kinds.
bool WaylandDesktop::CanTakeScreenshots() const
{
    return kind_ == WaylandKind::Weston || kind_ == WaylandKind::Sway;
}

RgbImage WaylandDesktop::Screenshot()
{
    // A fresh numbered folder for each shot. It is removed only on success, so after a failure the
    // tool's stderr and any picture remain to be looked at.
    fs::path folder = dir_ / ("shot" + std::to_string(++shots_));
    fs::create_directories(folder);
    if (AsNobody(kind_) && chown(folder.c_str(), Nobody, Nobody) != 0)
        throw std::runtime_error("cannot hand " + folder.string() + " to nobody");
    Command command;
    command.cwd = folder;
    command.env = ClientEnv();
    command.stderrFile = folder / "tool.err";
    RgbImage shot;
    switch (kind_) {
    case WaylandKind::Weston: {
        command.argv = { "weston-screenshooter" };
        RunTool(command, 10s);
        // weston-screenshooter picks its own file name in the working directory, so the picture is
        // found by its extension; the folder holds no older one.
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".png")
                shot = ReadPng(entry.path());
        break;
    }
    case WaylandKind::Sway:
        command.argv = { "grim", "-t", "ppm", (folder / "shot.ppm").string() };
        RunTool(command, 10s);
        shot = ReadPpm(folder / "shot.ppm");
        break;
    default:
        throw std::logic_error(std::string(Name(kind_)) + " gives no screenshots here");
    }
    // Positions in a test count on the size asked for, so a picture of another size is an error
    // and not a result.
    if (shot.width != width_ || shot.height != height_)
        throw std::runtime_error("a screenshot of " + std::to_string(shot.width) + "x" + std::to_string(shot.height));
    fs::remove_all(folder);
    return shot;
}

std::vector<MappedWindow> WaylandDesktop::MappedChildren()
{
    return MappedChildrenOf(X());
}

// 0 for a window that is gone: TryXConnection's error handler swallows the BadWindow and the call
// reports failure.
int WaylandDesktop::Depth(unsigned long window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(AsDisplay(X()), window, &attributes))
        return 0;
    return attributes.depth;
}

// XTest only: a warp takes down weston's Xwayland when no seat has a pointer.
void WaylandDesktop::MovePointer(int x, int y)
{
    MovePointerOn(X(), x, y);
}

std::optional<std::pair<int, int>> WaylandDesktop::PointerPosition()
{
    return PointerPositionOn(X());
}

void WaylandDesktop::Click(int button)
{
    ClickOn(X(), button);
}

void WaylandDesktop::ShowBackdrop(const RgbImage& image)
{
    Display* display = AsDisplay(X());
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    XVisualInfo argb {};
    if (!XMatchVisualInfo(display, screen, 32, TrueColor, &argb))
        throw std::runtime_error("Xwayland offers no visual of depth 32");
    std::vector<uint32_t> data = image.pixels;
    // The top byte is alpha in this visual: 0x00204060 becomes 0xFF204060. Left at 0, the
    // compositor could show the pixel as transparent.
    for (uint32_t& pixel : data)
        pixel |= 0xFF000000;
    Pixmap pixmap = PixmapOfPixels(display, root, argb.visual, 32, std::move(data), image.width, image.height);
    XSetWindowAttributes attributes {};
    // Keeps the window manager from moving, resizing or framing the window.
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    // Depth 32 usually differs from the root's depth. The border and colormap would then by
    // default be taken from a parent that does not match, and XCreateWindow would fail with
    // BadMatch, so both are given.
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(display, root, argb.visual, AllocNone);
    backdrop_ = XCreateWindow(display, root, 0, 0, unsigned(image.width), unsigned(image.height), 0, 32,
        InputOutput, argb.visual, CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    // The server keeps the pixmap while the window uses it as background. The window itself lasts
    // until x_ closes.
    XFreePixmap(display, pixmap);
    XStoreName(display, backdrop_, "backdrop");
    XMapWindow(display, backdrop_);
    // Waits until Xwayland has handled the requests, not until the compositor has drawn them: a
    // screenshot right after may still lack the backdrop.
    XSync(display, False);
}

// The search is limited to the process group, so the Xwayland of another desktop is left alone.
// Afterwards X() is null, and the methods that use the connection must not be called.
void WaylandDesktop::KillXwayland()
{
    // The one Xwayland of this compositor's process group.
    std::string pgid = std::to_string(getpgid(compositor_->Pid()));
    std::string command = "pgrep -g " + pgid + " -x Xwayland";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run pgrep");
    int pid = 0;
    int found = fscanf(pipe, "%d", &pid);
    pclose(pipe);
    if (found != 1 || pid <= 0)
        throw std::runtime_error("no Xwayland in the compositor's group");
    // Closed before the kill for the same reason as in the destructor.
    x_.reset();
    kill(pid, SIGKILL);
}

// The first 4000 characters, which keeps exception messages short; empty before the compositor
// starts.
std::string WaylandDesktop::Log() const
{
    return compositor_ ? compositor_->Stderr().substr(0, 4000) : "";
}

} // namespace tarvick::e2e
