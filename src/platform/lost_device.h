// What a sound back end does once its device is gone (a sound server killed,
// a card taken away): the sound stops where it was, a new device is tried at
// most once a second, and the first try that fails says so, once, until a
// device plays again. Written once for every back end; it knows no device.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvick::platform {

// The report: one a loss, however many devices and tries.
class LostDevice {
public:
    // The device went: the next failed try is reported.
    void Lost() { lost_ = true; }
    bool IsLost() const { return lost_; }
    // A try failed; ReportIfDue then throws, the first time since the loss.
    void TryFailed();
    // Throws "cannot play <file>: the sound device is gone" once a loss,
    // after a failed try.
    void ReportIfDue(const std::string& file);
    // A device plays again.
    void Found();

private:
    bool lost_ = false;
    bool due_ = false;
    bool reported_ = false;
};

// The tries: a device's own, so that one device's try never holds up
// another's.
class Retry {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds Interval { 1000 };

    // Whether a new device may be tried at `now`; notes the try if so.
    bool MayTry(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_;
};

} // namespace tarvick::platform
