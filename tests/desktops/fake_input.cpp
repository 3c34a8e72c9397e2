/*
 * Drives the compositor's pointer over a Wayland connection of its own. The constructor binds the
 * fake input global through the registry listener, then authenticates; moves and clicks are
 * requests on that bound object. Each ends in a roundtrip, which the caller waits out.
 */
#include "fake_input.h"

#include "fake-input-client-protocol.h"
#include "wayland_client.h"

#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

namespace tarvick::e2e {

namespace {

constexpr uint32_t LeftButton = 0x110; // BTN_LEFT
constexpr uint32_t Pressed = 1;
constexpr uint32_t Released = 0;
constexpr uint32_t AbsoluteSince = 3; // pointer_motion_absolute

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* input = static_cast<org_kde_kwin_fake_input**>(data);
    // Versions 1 and 2 are passed over, leaving the pointer null; a newer one, say 5, is still
    // bound as 3.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= AbsoluteSince)
        *input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, AbsoluteSince));
}

// libwayland aborts on a null listener entry, so removals need a handler.
void GlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener Listener { Global, GlobalRemove };

} // namespace

FakeInput::FakeInput(const std::string& runtimeDir, const std::string& socket)
{
    display_ = ConnectWayland(runtimeDir, socket);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listener, &input_);
    Sync();
    if (!input_) {
        // A throwing constructor never reaches the destructor, so both are released here.
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw std::runtime_error("the compositor offers no fake input");
    }
    org_kde_kwin_fake_input_authenticate(input_, "Tarvick's tests", "the seat's pointer, as a person moves it");
    Sync();
}

FakeInput::~FakeInput()
{
    org_kde_kwin_fake_input_destroy(input_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void FakeInput::Sync() { Roundtrip(display_, "kwin's fake input"); }

void FakeInput::MoveTo(int x, int y)
{
    // Wayland's fixed point has 8 fraction bits: x = 10 travels as 2560.
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(x), wl_fixed_from_int(y));
    Sync();
}

void FakeInput::Click()
{
    // Press goes first; one roundtrip covers both.
    for (uint32_t state : { Pressed, Released })
        org_kde_kwin_fake_input_button(input_, LeftButton, state);
    Sync();
}

} // namespace tarvick::e2e
