// A D-Bus connection of the test's own to a desktop's session bus, through
// GDBus: the desktops' screenshot and input services are reached only there.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tarvick::e2e {

// An owned GVariant, released with it.
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

class SessionBus {
public:
    // Throws std::runtime_error when the bus does not answer.
    explicit SessionBus(const std::string& address);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The method's reply; throws std::runtime_error with the bus's error.
    // `parameters` is taken (a floating reference).
    Variant Call(const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& method, GVariant* parameters, int timeoutMs = 10000);
    // The same, handing over `fd` (a Unix descriptor the callee writes to).
    Variant CallWithFd(const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& method, GVariant* parameters, int fd, int timeoutMs = 10000);
    Variant Property(const std::string& destination, const std::string& path, const std::string& interface,
        const std::string& name);

private:
    GDBusConnection* connection_ = nullptr;
};

} // namespace tarvick::e2e
