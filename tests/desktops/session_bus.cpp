/*
 * Makes blocking D-Bus calls over one connection and turns GLib's errors into exceptions. The
 * constructor opens the connection and the destructor closes it; Call and CallWithFd each wait on
 * it for a reply, and Property is a Call to the standard Properties interface. Results are owned
 * by the caller as Variant.
 */
#include "session_bus.h"

#include <gio/gunixfdlist.h>

#include <stdexcept>

namespace tarvick::e2e {

namespace {

std::string TakeError(GError* error)
{
    // The message is copied before the error that holds it is freed.
    std::string text = error ? error->message : "no reply";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

SessionBus::SessionBus(const std::string& address)
{
    GError* error = nullptr;
    // As a message bus connection it also gets its unique name from the bus, which must come
    // before other calls.
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
            | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_)
        throw std::runtime_error("cannot reach the session bus " + address + ": " + TakeError(error));
}

SessionBus::~SessionBus()
{
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

Variant SessionBus::Call(const std::string& destination, const std::string& path, const std::string& interface,
    const std::string& method, GVariant* parameters, int timeoutMs)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(),
        interface.c_str(), method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (!reply)
        throw std::runtime_error(interface + "." + method + ": " + TakeError(error));
    return Variant(reply);
}

Variant SessionBus::CallWithFd(const std::string& destination, const std::string& path,
    const std::string& interface, const std::string& method, GVariant* parameters, int fd, int timeoutMs)
{
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // takes fd
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(connection_, destination.c_str(), path.c_str(),
        interface.c_str(), method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, fds, nullptr,
        nullptr, &error);
    // Closes this process's copy of the descriptor, on failure too: a reader at a pipe's other end
    // sees no end while a copy is open.
    g_object_unref(fds);
    if (!reply)
        throw std::runtime_error(interface + "." + method + ": " + TakeError(error));
    return Variant(reply);
}

Variant SessionBus::Property(const std::string& destination, const std::string& path, const std::string& interface,
    const std::string& name)
{
    Variant reply = Call(destination, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface.c_str(), name.c_str()));
    GVariant* boxed = nullptr;
    // The reply is a tuple around a variant; this unwraps both, with a reference that outlives
    // `reply`.
    g_variant_get(reply.get(), "(v)", &boxed);
    return Variant(boxed);
}

} // namespace tarvick::e2e
