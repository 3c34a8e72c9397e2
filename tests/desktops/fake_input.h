// The seat's own pointer under kwin_wayland, moved and clicked as a person's
// mouse moves it: a Wayland client of KWin's fake input protocol, whose
// events kwin feeds to its seat as it does a device's.
#pragma once

#include <string>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace tarvick::e2e {

class FakeInput {
public:
    // On the compositor's socket `socket` under `runtimeDir`; throws
    // std::runtime_error where kwin offers no fake input.
    FakeInput(const std::string& runtimeDir, const std::string& socket);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Each returns once kwin has handled it.
    void MoveTo(int x, int y);
    void Click();

private:
    void Sync();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

} // namespace tarvick::e2e
