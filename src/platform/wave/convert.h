// A decoded sound put into the rate and channels a stream plays.
#pragma once

#include "platform/wave/wave.h"

namespace tarvick::platform::wave {

// `pcm` at `rate` with `channels` (1 or 2): resampled by libsamplerate,
// mono doubled, more channels mixed down. Throws "cannot convert <file>:
// ..." should the resampler fail.
Pcm Convert(const std::string& file, const Pcm& pcm, int rate, int channels);

} // namespace tarvick::platform::wave
