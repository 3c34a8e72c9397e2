// libpulse's cookie where the user's home has no place for one. Without a
// cookie of the user's, libpulse makes one in its folder under the home
// (making the folder, and a home that is not there, as it goes) or, where it
// cannot, writes "Failed to load cookie file" on stderr. Where that folder
// is missing or not the program's to write, libpulse is given a cookie of
// the program's own instead: random bytes in memory, gone with the program.
// A server of the user's own admits the program by its user, not by the
// cookie, as it would a fresh cookie libpulse had made.
#pragma once

#include <string>

struct pa_context;

namespace tarvick::platform::pulse {

class SpareCookie {
public:
    SpareCookie() = default;
    ~SpareCookie();
    SpareCookie(const SpareCookie&) = delete;
    SpareCookie& operator=(const SpareCookie&) = delete;

    // Hands `context` the spare cookie if the user has none and libpulse
    // could not make one without harm; before the context connects.
    void OfferTo(pa_context* context);

private:
    int fd_ = -1;
};

// Whether libpulse, left to itself, would make folders for a cookie, or
// fail to write one: no PULSE_COOKIE, no cookie where it looks for one, and
// its folder (~/.config/pulse) missing or not the program's to write.
bool HomeCannotHoldACookie();

} // namespace tarvick::platform::pulse
