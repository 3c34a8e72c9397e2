// What a recording says: loudness in short windows, where sound starts and
// stops, and the longest silence in between.
#pragma once

#include "harness/pulse_audio.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvick::e2e {

struct Envelope {
    milliseconds window { 10 };
    std::vector<double> rms; // one value per window, full scale 32768
    Clock::time_point origin {};
};

Envelope RmsEnvelope(const Recording& recording, milliseconds window = milliseconds { 10 });

// A window whose RMS reaches `threshold` holds sound.
struct Hearing {
    explicit Hearing(const Envelope& envelope, double threshold = 100.0);

    bool AnySound() const { return first_.has_value(); }
    // Start of the first and end of the last window with sound, on the
    // recording's time line.
    std::optional<milliseconds> FirstSound() const;
    std::optional<milliseconds> LastSoundEnd() const;
    // End of the last sound minus `event`, both on the recording's time line.
    std::optional<milliseconds> LastSoundAfter(milliseconds event) const;
    // Longest run of silent windows between the first and last sound.
    milliseconds LongestGap() const;
    milliseconds LongestGap(milliseconds from, milliseconds to) const;
    // Time with sound in [from, to).
    milliseconds SoundBetween(milliseconds from, milliseconds to) const;
    // The silences in [from, to) longer than `longerThan`, as "at 1230 ms
    // for 80 ms, ...", for a failure's message.
    std::string Silences(milliseconds from, milliseconds to, milliseconds longerThan) const;

private:
    bool Loud(size_t window) const { return envelope_.rms[window] >= threshold_; }
    size_t WindowAt(milliseconds time) const;

    Envelope envelope_;
    double threshold_;
    std::optional<size_t> first_;
    std::optional<size_t> last_;
};

// The samples of a 16-bit PCM wave file, channels mixed to mono; throws
// unless it is one, at `rate`.
std::vector<int16_t> ReadWaveFile(const std::filesystem::path& file, int rate);

// `length` of the recording from `from` on its time line (clipped to it).
std::span<const int16_t> Slice(const Recording& recording, milliseconds from, milliseconds length);

struct Match {
    double score = 0; // normalised correlation, 1 for the same waveform
    size_t offset = 0; // where in the haystack the needle fits best
};

// Where `needle` fits best in `haystack`; `wrap` treats the haystack as a
// loop, as a buzz played over and over is.
Match BestMatch(std::span<const int16_t> haystack, std::span<const int16_t> needle, bool wrap = false);

// How well `sound` fits `heard`, both from their first sample, as the median
// score of its `chunk`-long pieces: a few milliseconds lost or slipped in by
// the server spoil a piece or two, another sound under it spoils them all.
double MedianChunkScore(std::span<const int16_t> heard, std::span<const int16_t> sound, size_t chunk);

} // namespace tarvick::e2e
