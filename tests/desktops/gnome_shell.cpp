// GNOME Shell as a user's session runs it: a session bus of its own, a
// system bus of the test's (logind hidden: there is none to ask), and a
// private /tmp, since on Wayland the shell picks its X display among :0-:49
// itself. On Wayland it runs headless with a virtual monitor, with PipeWire
// and WirePlumber; screenshots come from the shell's own service, which
// serves only callers it lists unless a test-only extension lifts that, and
// the pointer is the seat's, moved and clicked through mutter's remote
// desktop service. On Xorg it takes over a private Xvfb (`--x11 --replace`),
// whose root shows what it composes and whose pointer is the seat's; it
// reaches that X server by its abstract socket, which no private /tmp hides.
#include "gnome_shell.h"

#include "harness/picture_file.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* Extension = "tarvick-tests@tarvick";

// Run by unshare in a mount namespace of its own: /tmp and /run/systemd
// private, the test's folder seen through them. Reports the X display and
// its authority once Xwayland listens.
constexpr const char* Session = R"sh(
exec 3<"$DESK"
mount --make-rprivate /
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
mkdir -p "$DESK" && mount -c --bind /proc/self/fd/3 "$DESK"
exec 3<&-
[ -d /run/systemd ] && mount -t tmpfs tmpfs /run/systemd
dbus-daemon --config-file="$DESK/system.conf" --nofork --nopidfile &
exec dbus-run-session --config-file="$DESK/session.conf" -- sh -c '
[ -n "$DISPLAY" ] && exec gnome-shell --x11 --replace
gnome-shell --headless --virtual-monitor "$SIZE" --wayland --wayland-display tarvick-gnome &
shell=$!
while kill -0 $shell 2>/dev/null; do
  for socket in /tmp/.X11-unix/X*; do
    if [ -e "$socket" ]; then
      printf "%s\n%s\n" ":${socket#/tmp/.X11-unix/X}" "$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null)" > "$DESK/display.new"
      mv "$DESK/display.new" "$DESK/display"
      wait $shell
      exit
    fi
  done
  sleep 0.05
done'
)sh";

} // namespace

GnomeShell::GnomeShell(DeskKind kind, const fs::path& dir, int width, int height, milliseconds timeout)
    : dir_(dir / Name(kind))
    , width_(width)
    , height_(height)
{
    Clock::time_point end = Clock::now() + timeout;
    fs::path home = dir_ / "home";
    fs::path runtime = dir_ / "runtime";
    fs::create_directories(home / ".local/share/gnome-shell/extensions" / Extension);
    fs::create_directories(runtime);
    fs::create_directories(dir_ / "pipewire");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    WriteFile(home / ".local/share/gnome-shell/extensions" / Extension / "metadata.json",
        std::string("{ \"uuid\": \"") + Extension
            + "\", \"name\": \"Tarvick's tests\", \"description\": \"Lets the tests take screenshots\","
              " \"shell-version\": [\"43\"] }\n");
    WriteFile(home / ".local/share/gnome-shell/extensions" / Extension / "extension.js",
        "function init() {}\nfunction enable() { global.context.unsafe_mode = true; }\nfunction disable() {}\n");
    WriteFile(dir_ / "system.conf", PrivateBusConfig("system", dir_ / "system_bus"));
    WriteFile(dir_ / "session.conf", PrivateBusConfig("session", dir_ / "session_bus"));
    if (kind == DeskKind::GnomeOnXorg)
        StartRecovering("Xvfb", [&] { x_.emplace(width, height, dir_ / "xvfb.log"); });
    else
        pipewire_.emplace(dir_ / "pipewire");

    Command command;
    command.argv = { "unshare", "-m", "sh", "-c", Session };
    command.cwd = dir_;
    command.env = { { "DESK", dir_.string() }, { "SIZE", std::to_string(width) + "x" + std::to_string(height) },
        { "HOME", home.string() }, { "XDG_RUNTIME_DIR", runtime.string() },
        { "XDG_CONFIG_HOME", (home / ".config").string() }, { "XDG_DATA_HOME", (home / ".local/share").string() },
        { "DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "system_bus").string() },
        { "PIPEWIRE_RUNTIME_DIR", (dir_ / "pipewire/runtime").string() }, { "PIPEWIRE_REMOTE", std::nullopt },
        // The settings live in the shell's memory: no dconf to start.
        { "GSETTINGS_BACKEND", "memory" }, { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "XAUTHORITY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt } };
    if (x_)
        Merge(command.env, x_->ClientEnv());
    command.stdoutFile = dir_ / "shell.out";
    command.stderrFile = dir_ / "shell.err";
    shell_.emplace(command);

    // Up once it reports its Xwayland display; on Xorg, once its bus is.
    fs::path report = x_ ? dir_ / "session_bus" : dir_ / "display";
    while (!fs::exists(report)) {
        if (auto status = shell_->Poll())
            throw std::runtime_error("gnome-shell " + status->Describe() + ": " + Log());
        if (Clock::now() >= end)
            throw std::runtime_error("gnome-shell did not start in time: " + Log());
        std::this_thread::sleep_for(50ms);
    }
    if (x_) {
        display_ = x_->DisplayName();
    } else {
        std::ifstream in(report);
        std::getline(in, display_);
        std::getline(in, xauthority_);
    }
    runtime_ = runtime;
    bus_.emplace("unix:path=" + (dir_ / "session_bus").string());

    // The extension, found at the shell's start, lets the test in.
    for (;;) {
        try {
            Variant done = bus_->Call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                "EnableExtension", g_variant_new("(s)", Extension));
            gboolean enabled = false;
            g_variant_get(done.get(), "(b)", &enabled);
            if (enabled && Eval("global.context.unsafe_mode") == "true")
                break;
        } catch (const std::runtime_error&) {
            // Not on the bus yet.
        }
        if (auto status = shell_->Poll())
            throw std::runtime_error("gnome-shell " + status->Describe() + ": " + Log());
        if (Clock::now() >= end)
            throw std::runtime_error("gnome-shell did not let the test in: " + Log());
        std::this_thread::sleep_for(100ms);
    }
    // The desktop as a user sees it once logged in, with nothing that
    // changes by itself: no overview (the shell starts in it), no banners,
    // no panel with its clock and its indicator of the remote seat.
    while (Eval("Main.layoutManager._startingUp") != "false") {
        if (Clock::now() >= end)
            throw std::runtime_error("gnome-shell did not finish starting: " + Log());
        std::this_thread::sleep_for(100ms);
    }
    Eval("Main.messageTray.bannerBlocked = true; Main.layoutManager.panelBox.opacity = 0; Main.overview.hide(); true");
    while (Eval("Main.overview.visible || Main.overview.animationInProgress") != "false") {
        if (Clock::now() >= end)
            throw std::runtime_error("gnome-shell stayed in its overview: " + Log());
        std::this_thread::sleep_for(100ms);
    }
    if (!x_)
        StartRemoteDesktop();
}

GnomeShell::~GnomeShell()
{
    bus_.reset();
    if (shell_)
        shell_->Stop(3000ms);
}

std::string GnomeShell::Eval(const std::string& script)
{
    Variant reply = bus_->Call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
        g_variant_new("(s)", script.c_str()));
    gboolean ok = false;
    const char* result = nullptr;
    g_variant_get(reply.get(), "(b&s)", &ok, &result);
    if (!ok)
        throw std::runtime_error("gnome-shell would not run " + script + ": " + result);
    return result;
}

void GnomeShell::StartRemoteDesktop()
{
    Variant session = bus_->Call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
    const char* sessionPath = nullptr;
    g_variant_get(session.get(), "(&o)", &sessionPath);
    remoteDesktop_ = sessionPath;
    Variant id = bus_->Property("org.gnome.Mutter.RemoteDesktop", remoteDesktop_,
        "org.gnome.Mutter.RemoteDesktop.Session", "SessionId");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_ref(id.get()));
    Variant cast = bus_->Call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
        "org.gnome.Mutter.ScreenCast", "CreateSession", g_variant_new("(a{sv})", &properties));
    const char* castPath = nullptr;
    g_variant_get(cast.get(), "(&o)", &castPath);
    std::string screenCast = castPath;

    // Absolute positions are on a stream of the monitor: the virtual one.
    Variant state = bus_->Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr);
    Variant monitors(g_variant_get_child_value(state.get(), 1));
    Variant first(g_variant_get_child_value(monitors.get(), 0));
    Variant identity(g_variant_get_child_value(first.get(), 0));
    Variant connector(g_variant_get_child_value(identity.get(), 0));
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    Variant stream = bus_->Call("org.gnome.Mutter.ScreenCast", screenCast, "org.gnome.Mutter.ScreenCast.Session",
        "RecordMonitor", g_variant_new("(sa{sv})", g_variant_get_string(connector.get(), nullptr), &none));
    const char* streamPath = nullptr;
    g_variant_get(stream.get(), "(&o)", &streamPath);
    stream_ = streamPath;
    bus_->Call("org.gnome.Mutter.RemoteDesktop", remoteDesktop_, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
        nullptr);
}

EnvChanges GnomeShell::ClientEnv() const
{
    if (x_)
        return x_->ClientEnv();
    return { { "DISPLAY", display_ }, { "XAUTHORITY", xauthority_ }, { "WAYLAND_DISPLAY", "tarvick-gnome" },
        { "XDG_RUNTIME_DIR", runtime_.string() } };
}

RgbImage GnomeShell::Screenshot()
{
    if (x_)
        return x_->Capture();
    fs::path file = dir_ / ("shot" + std::to_string(++shots_) + ".png");
    Variant reply = bus_->Call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
        "org.gnome.Shell.Screenshot", "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
    RgbImage shot = ReadPng(file);
    fs::remove(file);
    if (shot.width != width_ || shot.height != height_)
        throw std::runtime_error("a screenshot of " + std::to_string(shot.width) + "x" + std::to_string(shot.height));
    return shot;
}

void GnomeShell::MovePointer(int x, int y)
{
    if (x_)
        return x_->MovePointer(x, y);
    bus_->Call("org.gnome.Mutter.RemoteDesktop", remoteDesktop_, "org.gnome.Mutter.RemoteDesktop.Session",
        "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), double(x), double(y)));
}

void GnomeShell::Click()
{
    if (x_)
        return x_->Click();
    constexpr int32_t LeftButton = 0x110; // BTN_LEFT
    for (gboolean pressed : { gboolean(TRUE), gboolean(FALSE) })
        bus_->Call("org.gnome.Mutter.RemoteDesktop", remoteDesktop_, "org.gnome.Mutter.RemoteDesktop.Session",
            "NotifyPointerButton", g_variant_new("(ib)", LeftButton, pressed));
}

std::string GnomeShell::Log() const
{
    return ReadFile(dir_ / "shell.err").substr(0, 4000);
}

} // namespace tarvick::e2e
