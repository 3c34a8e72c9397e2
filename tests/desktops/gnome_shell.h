// GNOME Shell, on Wayland or on Xorg, the test's own session.
#pragma once

#include "desk.h"
#include "harness/pipewire.h"
#include "harness/xvfb.h"
#include "session_bus.h"

#include <optional>

namespace tarvick::e2e {

class GnomeShell final : public Desk {
public:
    // `kind`: GnomeShell on Wayland, or GnomeOnXorg.
    GnomeShell(DeskKind kind, const std::filesystem::path& dir, int width, int height,
        milliseconds timeout = milliseconds { 60000 });
    ~GnomeShell() override;

    DeskKind Kind() const override { return x_ ? DeskKind::GnomeOnXorg : DeskKind::GnomeShell; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool XWayland() const override { return !x_; }
    EnvChanges ClientEnv() const override;
    std::string XDisplayName() const override { return display_; }
    RgbImage Screenshot() override;
    void MovePointer(int x, int y) override;
    void Click() override;
    std::string Log() const override;

    // Runs JavaScript in the shell; its result.
    std::string Eval(const std::string& script);

private:
    void StartRemoteDesktop();

    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    int width_;
    int height_;
    std::optional<Xvfb> x_; // on Xorg: the screen, read back, and its pointer
    std::optional<PipeWire> pipewire_;
    std::optional<ChildProcess> shell_;
    std::string display_;
    std::string xauthority_;
    std::optional<SessionBus> bus_; // before the shell goes: its sessions end with it
    std::string remoteDesktop_;
    std::string stream_;
    int shots_ = 0;
};

} // namespace tarvick::e2e
