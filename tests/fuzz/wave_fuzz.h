// One input through the whole path a wave file takes: read from a file,
// decoded, converted for a few kinds of stream, and opened and played for a
// moment on SDL's disk driver. Shared by the fuzzer and by the test that
// replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvick::fuzz {

// What the program would do with it at start-up.
enum class WaveOutcome { Played, Refused };

// Never throws; a crash, a hang or a sanitizer's report is the finding.
WaveOutcome FuzzWaveFile(std::span<const uint8_t> bytes);

} // namespace tarvick::fuzz
