// The harness's own connections to its X servers (Xvfb, Xephyr, Xwayland),
// closed when they go, and the pointer read, moved and clicked through them
// with XTest as a user's would be. A connection is held as void*, so that
// headers bring in no Xlib and its macros.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarvick::e2e {

struct XConnectionCloser {
    void operator()(void* display) const;
};
using XConnection = std::unique_ptr<void, XConnectionCloser>;

// Opens the display `name`; empty if it cannot be opened yet. X errors are
// ignored from then on: windows come and go under a test's feet, and Xlib's
// own handler would end the test process for a BadWindow.
XConnection TryXConnection(const std::string& name);
// The same, throwing std::runtime_error if it cannot be opened.
XConnection OpenXConnection(const std::string& name);

// On the connection's default screen; nullopt while the pointer is on
// another screen of the server.
std::optional<std::pair<int, int>> PointerPositionOn(void* display);
void MovePointerOn(void* display, int x, int y);
void ClickOn(void* display, int button);

} // namespace tarvick::e2e
