/*
 * A failed try makes the report due, the next check throws it, and Found allows another.
 */
#include "platform/lost_device.h"

#include <stdexcept>

namespace tarvick::platform {

void LostDevice::TryFailed()
{
    lost_ = true;
    due_ = !reported_;
}

void LostDevice::ReportIfDue(const std::string& file)
{
    if (!due_)
        return;
    due_ = false;
    reported_ = true;
    throw std::runtime_error("cannot play " + file + ": the sound device is gone");
}

void LostDevice::Found()
{
    lost_ = false;
    due_ = false;
    reported_ = false;
}

bool Retry::MayTry(Clock::time_point now)
{
    // Refused calls leave last_ alone, so asking often never postpones the next try.
    if (last_ && now - *last_ < Interval)
        return false;
    last_ = now;
    return true;
}

} // namespace tarvick::platform
