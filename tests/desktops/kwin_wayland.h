// KDE Plasma's kwin on Wayland, the test's own session.
#pragma once

#include "desk.h"
#include "desktop_surface.h"
#include "fake_input.h"
#include "session_bus.h"

#include <optional>

namespace tarvick::e2e {

class KWinWayland final : public Desk {
public:
    KWinWayland(const std::filesystem::path& dir, int width, int height, milliseconds timeout = milliseconds { 60000 });
    ~KWinWayland() override;

    DeskKind Kind() const override { return DeskKind::KWinWayland; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool XWayland() const override { return true; }
    // kwin_wayland 5.27 tells Xwayland of a window under the pointer only as
    // the pointer moves.
    bool BringsAStillPointer() const override { return false; }
    EnvChanges ClientEnv() const override;
    std::string XDisplayName() const override { return display_; }
    RgbImage Screenshot() override;
    void MovePointer(int x, int y) override;
    void Click() override;
    std::string Log() const override;

    // A desktop window as plasmashell's.
    void ShowDesktop(const RgbImage& picture) override;

private:
    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    int width_;
    int height_;
    std::optional<ChildProcess> kwin_;
    std::string display_;
    std::string xauthority_;
    std::optional<SessionBus> bus_;
    std::optional<FakeInput> pointer_;
    std::optional<DesktopSurface> desktop_;
};

} // namespace tarvick::e2e
