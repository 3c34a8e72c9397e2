// What the wave tests measure of a sound: how alike two are, how loud one
// is, one channel of it.
#pragma once

#include "platform/wave/wave.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace tarvick::platform::wave {

// 1 for the same waveform, from the first sample of each, at any level.
inline double Likeness(std::span<const int16_t> a, std::span<const int16_t> b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

inline double Rms(std::span<const int16_t> samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Channel `c` of an interleaved sound.
inline std::vector<int16_t> Channel(const Pcm& pcm, int c)
{
    std::vector<int16_t> out;
    for (int64_t f = 0; f < pcm.Frames(); ++f)
        out.push_back(pcm.samples[size_t(f * pcm.channels + c)]);
    return out;
}

} // namespace tarvick::platform::wave
