#include "platform/lcg_random.h"

#include <chrono>

namespace tarvick::platform {

void LcgRandom::Seed()
{
    auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    seed_ = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

int32_t LcgRandom::Below(int32_t n)
{
    seed_ = seed_ * 0x08088405u + 1u;
    // The high bits scaled into 0 .. n - 1: uniform to within 2^-32 n.
    return static_cast<int32_t>((uint64_t { seed_ } * static_cast<uint32_t>(n)) >> 32);
}

} // namespace tarvick::platform
