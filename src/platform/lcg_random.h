// The random source every real platform uses: a 32-bit linear congruential
// generator, seeded from the time of day.
#pragma once

#include "platform/platform.h"

namespace tarvick::platform {

class LcgRandom final : public Random {
public:
    explicit LcgRandom(uint32_t seed = 0)
        : seed_(seed)
    {
    }
    void Seed() override;
    int32_t Below(int32_t n) override;

private:
    uint32_t seed_;
};

} // namespace tarvick::platform
