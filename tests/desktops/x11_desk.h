// The X window managers, on a private Xvfb: KDE's kwin_x11, composing,
// xfwm4 composing or not as it is switched, and openbox, which does not
// compose. Each runs with a session bus of its own, whose
// services it starts as a desktop's do. What the screen shows is read from
// the root in one XGetImage (under a compositor, what it painted); the
// pointer is the server's own, moved with XTest: on X that is the seat's.
#pragma once

#include "desk.h"

#include <optional>

namespace tarvick::e2e {

class X11Desk final : public Desk {
public:
    X11Desk(DeskKind kind, const std::filesystem::path& dir, int width, int height,
        milliseconds timeout = milliseconds { 30000 });
    ~X11Desk() override;

    DeskKind Kind() const override { return kind_; }
    int Width() const override { return x_->Width(); }
    int Height() const override { return x_->Height(); }
    bool XWayland() const override { return false; }
    EnvChanges ClientEnv() const override { return x_->ClientEnv(); }
    std::string XDisplayName() const override { return x_->DisplayName(); }
    RgbImage Screenshot() override { return x_->Capture(); }
    void MovePointer(int x, int y) override { x_->MovePointer(x, y); }
    void Click() override { x_->Click(); }
    // Xfce's switch, as its settings dialog sets it.
    void SetCompositing(bool on) override;
    std::string Log() const override;

    Xvfb& X() { return *x_; }
    // Whether a compositing manager holds the screen.
    bool Composing();

private:
    bool Owned(const char* selection);
    void MapsAWindow(Clock::time_point end);

    DeskKind kind_;
    std::filesystem::path dir_;
    std::optional<Xvfb> x_;
    std::optional<ChildProcess> manager_;
};

} // namespace tarvick::e2e
