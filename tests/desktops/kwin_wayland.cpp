// KDE Plasma's kwin_wayland, on a virtual output, as a user's session runs
// it: a session bus of its own, through which it gives its screenshots. Its
// screenshot service and its fake input (the seat's pointer, moved for a
// Wayland client) serve only the programs a desktop file names, unless told
// to check nothing; a test's tools are named by none. It runs from a copy:
// its file capability (CAP_SYS_RESOURCE) is refused where the bounding set
// lacks it, as in containers.
#include "kwin_wayland.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* Socket = "tarvick-kwin";

// QImage's ARGB32_Premultiplied: 0xAARRGGBB words in the machine's order.
constexpr uint32_t PremultipliedArgb = 6;

uint32_t Entry(GVariant* results, const char* key)
{
    uint32_t value = 0;
    if (!g_variant_lookup(results, key, "u", &value))
        throw std::runtime_error(std::string("a screenshot without its ") + key);
    return value;
}

} // namespace

KWinWayland::KWinWayland(const fs::path& dir, int width, int height, milliseconds timeout)
    : dir_(dir / "kwin_wayland")
    , runtime_(dir_ / "runtime")
    , width_(width)
    , height_(height)
{
    Clock::time_point end = Clock::now() + timeout;
    fs::path home = dir_ / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::path copy = dir_ / "kwin_wayland";
    fs::copy_file("/usr/bin/kwin_wayland", copy, fs::copy_options::overwrite_existing);
    WriteFile(dir_ / "session.conf", PrivateBusConfig("session", dir_ / "session_bus"));
    // Started by kwin once Xwayland is up, with the X display its clients get.
    fs::path report = dir_ / "report";
    WriteFile(report, "#!/bin/sh\nprintf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$DESK/display.new\""
                      " && mv \"$DESK/display.new\" \"$DESK/display\"\n");
    fs::permissions(report, fs::perms::owner_all);

    Command command;
    command.argv = { "dbus-run-session", "--config-file=" + (dir_ / "session.conf").string(), "--", copy.string(),
        "--virtual", "--xwayland", "--socket", Socket, "--width", std::to_string(width), "--height",
        std::to_string(height), report.string() };
    command.cwd = dir_;
    command.env = { { "DESK", dir_.string() }, { "HOME", home.string() }, { "XDG_RUNTIME_DIR", runtime_.string() },
        { "XDG_CONFIG_HOME", (home / ".config").string() }, { "XDG_DATA_HOME", (home / ".local/share").string() },
        { "XDG_CACHE_HOME", (home / ".cache").string() }, { "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1" },
        { "KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1" }, { "DISPLAY", std::nullopt }, { "WAYLAND_DISPLAY", std::nullopt },
        { "XAUTHORITY", std::nullopt }, { "DBUS_SESSION_BUS_ADDRESS", std::nullopt },
        { "SESSION_MANAGER", std::nullopt }, { "QT_QPA_PLATFORM", std::nullopt } };
    command.stdoutFile = dir_ / "kwin.out";
    command.stderrFile = dir_ / "kwin.err";
    kwin_.emplace(command);

    fs::path reported = dir_ / "display";
    while (!fs::exists(reported)) {
        if (auto status = kwin_->Poll())
            throw std::runtime_error("kwin_wayland " + status->Describe() + ": " + Log());
        if (Clock::now() >= end)
            throw std::runtime_error("kwin_wayland started no Xwayland in time: " + Log());
        std::this_thread::sleep_for(50ms);
    }
    std::ifstream in(reported);
    std::getline(in, display_);
    std::getline(in, xauthority_);
    bus_.emplace("unix:path=" + (dir_ / "session_bus").string());
    pointer_.emplace(runtime_.string(), Socket);
}

KWinWayland::~KWinWayland()
{
    desktop_.reset();
    pointer_.reset();
    bus_.reset();
    if (kwin_)
        kwin_->Stop(3000ms);
}

EnvChanges KWinWayland::ClientEnv() const
{
    EnvChanges env { { "DISPLAY", display_ }, { "WAYLAND_DISPLAY", Socket }, { "XDG_RUNTIME_DIR", runtime_.string() } };
    env["XAUTHORITY"] = xauthority_.empty() ? std::optional<std::string>() : xauthority_;
    return env;
}

void KWinWayland::ShowDesktop(const RgbImage& picture) { desktop_.emplace(runtime_.string(), Socket, picture); }

RgbImage KWinWayland::Screenshot()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for a screenshot");
    // kwin writes the picture after its reply, more than a pipe holds; it
    // is whole when kwin closes its end.
    std::string data;
    std::thread reading([&data, from = ends[0]] {
        char chunk[1 << 16];
        pollfd ready { from, POLLIN, 0 };
        for (Clock::time_point end = Clock::now() + 10s; Clock::now() < end;) {
            if (poll(&ready, 1, 100) <= 0)
                continue;
            ssize_t got = read(from, chunk, sizeof chunk);
            if (got <= 0)
                break;
            data.append(chunk, size_t(got));
        }
        close(from);
    });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    Variant reply;
    try {
        reply = bus_->CallWithFd("org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureWorkspace", g_variant_new("(a{sv}h)", &options, 0), ends[1]);
    } catch (...) {
        reading.join();
        throw;
    }
    reading.join();
    Variant results(g_variant_get_child_value(reply.get(), 0));
    uint32_t width = Entry(results.get(), "width");
    uint32_t height = Entry(results.get(), "height");
    uint32_t stride = Entry(results.get(), "stride");
    if (Entry(results.get(), "format") != PremultipliedArgb || int(width) != width_ || int(height) != height_
        || stride < width * 4 || data.size() < size_t(stride) * height)
        throw std::runtime_error("a screenshot of " + std::to_string(width) + "x" + std::to_string(height) + ", "
            + std::to_string(data.size()) + " bytes");
    RgbImage shot { width_, height_, std::vector<uint32_t>(size_t(width) * height) };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, data.data() + size_t(y) * stride + x * 4, 4);
            shot.At(int(x), int(y)) = pixel & 0xFFFFFF; // every pixel of the workspace is opaque
        }
    return shot;
}

void KWinWayland::MovePointer(int x, int y) { pointer_->MoveTo(x, y); }

void KWinWayland::Click() { pointer_->Click(); }

std::string KWinWayland::Log() const { return ReadFile(dir_ / "kwin.err").substr(0, 4000); }

} // namespace tarvick::e2e
