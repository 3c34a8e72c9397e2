#include "platform/pulse/spare_cookie.h"

#include <pulse/context.h>

#include <pwd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tarvick::platform::pulse {

namespace {

// libpulse's cookies are 256 bytes.
constexpr size_t CookieBytes = 256;

// Where libpulse finds the home: HOME, else the user's entry.
std::string Home()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        return user->pw_dir;
    return {};
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

bool HomeCannotHoldACookie()
{
    if (const char* cookie = std::getenv("PULSE_COOKIE"); cookie && *cookie)
        return false;
    std::string home = Home();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string configHome = config && *config ? std::string(config) : home + "/.config";
    if (Exists(configHome + "/pulse/cookie") || (!home.empty() && Exists(home + "/.pulse-cookie")))
        return false;
    // Left to itself, libpulse would make the folder (and the home above
    // it), or could not write the cookie in it.
    std::string folder = configHome + "/pulse";
    return home.empty() || !Exists(folder) || ::access(folder.c_str(), W_OK) != 0;
}

SpareCookie::~SpareCookie()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SpareCookie::OfferTo(pa_context* context)
{
    if (!HomeCannotHoldACookie())
        return;
    if (fd_ < 0) {
        std::array<uint8_t, CookieBytes> bytes {};
        if (getrandom(bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
            return;
        int fd = memfd_create("tarvick-pulse-cookie", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            ::close(fd);
            return;
        }
        fd_ = fd;
    }
    // libpulse reads it by name, at once and at each connection.
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    pa_context_load_cookie_from_file(context, path.c_str());
}

} // namespace tarvick::platform::pulse
