/*
 * Turns samples into figures a test can judge. RmsEnvelope reduces a recording to one loudness
 * value per window; Hearing finds the first and last loud window when it is built and then answers
 * by counting windows, so sounds and silences are measured in whole windows. ReadWaveFile and
 * Slice supply plain runs of samples, which BestMatch and MedianChunkScore compare by shape.
 */
#include "harness/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tarvick::e2e {

Envelope RmsEnvelope(const Recording& recording, milliseconds window)
{
    Envelope envelope;
    envelope.window = window;
    envelope.origin = recording.origin;
    // Samples per window: 44100 Hz and 10 ms give 441. It must be at least 1 for the loop to
    // advance. A tail shorter than a window is dropped.
    size_t size = size_t(recording.rate) * size_t(window.count()) / 1000;
    for (size_t start = 0; start + size <= recording.samples.size(); start += size) {
        double sum = 0;
        for (size_t i = start; i < start + size; ++i)
            sum += double(recording.samples[i]) * recording.samples[i];
        envelope.rms.push_back(std::sqrt(sum / double(size)));
    }
    return envelope;
}

Hearing::Hearing(const Envelope& envelope, double threshold)
    : envelope_(envelope)
    , threshold_(threshold)
{
    for (size_t i = 0; i < envelope_.rms.size(); ++i) {
        if (!Loud(i))
            continue;
        if (!first_)
            first_ = i;
        // Overwritten at each loud window, so the latest one stays. first_ and last_ are set
        // together or not at all, so testing either is enough.
        last_ = i;
    }
}

std::optional<milliseconds> Hearing::FirstSound() const
{
    if (!first_)
        return std::nullopt;
    return envelope_.window * long(*first_);
}

std::optional<milliseconds> Hearing::LastSoundEnd() const
{
    if (!last_)
        return std::nullopt;
    // Counts to the end of the last loud window: with 10 ms windows, window 7 ends at 80 ms.
    return envelope_.window * long(*last_ + 1);
}

std::optional<milliseconds> Hearing::LastSoundAfter(milliseconds event) const
{
    if (!last_)
        return std::nullopt;
    return *LastSoundEnd() - event;
}

// The result may equal rms.size(), so it serves as an end bound and must be checked before use as
// an index. Range ends round down too: with 10 ms windows, 1234 ms gives 123, and window 123 is
// left out.
size_t Hearing::WindowAt(milliseconds time) const
{
    if (time.count() <= 0)
        return 0;
    return std::min(envelope_.rms.size(), size_t(time / envelope_.window));
}

milliseconds Hearing::LongestGap(milliseconds from, milliseconds to) const
{
    size_t begin = WindowAt(from);
    size_t end = WindowAt(to);
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = begin; i < end; ++i) {
        // Silence touching either end of the range counts as well: silent, silent, loud, silent
        // gives two windows.
        run = Loud(i) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return envelope_.window * long(longest);
}

milliseconds Hearing::LongestGap() const
{
    if (!first_)
        return milliseconds { 0 };
    return LongestGap(*FirstSound(), *LastSoundEnd());
}

milliseconds Hearing::SoundBetween(milliseconds from, milliseconds to) const
{
    size_t loud = 0;
    for (size_t i = WindowAt(from); i < WindowAt(to); ++i)
        loud += Loud(i) ? 1 : 0;
    return envelope_.window * long(loud);
}

std::string Hearing::Silences(milliseconds from, milliseconds to, milliseconds longerThan) const
{
    std::string said;
    size_t run = 0;
    // Runs one step past the last window so that a silence lasting to the end is reported too. The
    // bound is tested before Loud, as that index may lie past the envelope.
    for (size_t i = WindowAt(from); i <= WindowAt(to); ++i) {
        if (i < WindowAt(to) && !Loud(i)) {
            ++run;
            continue;
        }
        if (envelope_.window * long(run) > longerThan)
            said += (said.empty() ? "" : ", ") + std::string("at ")
                + std::to_string((envelope_.window * long(i - run)).count()) + " ms for "
                + std::to_string((envelope_.window * long(run)).count()) + " ms";
        run = 0;
    }
    return said;
}

namespace {

uint32_t Le32(const std::string& bytes, size_t at)
{
    // Going through uint8_t keeps a byte of 0x80 or more from spreading its sign over the higher
    // bits.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8
        | uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint16_t Le16(const std::string& bytes, size_t at)
{
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

} // namespace

std::vector<int16_t> ReadWaveFile(const std::filesystem::path& file, int rate)
{
    std::string bytes = ReadFile(file);
    auto fail = [&](const std::string& why) { return std::runtime_error(file.string() + ": " + why); };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw fail("not a RIFF WAVE file");
    int channels = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        std::string id = bytes.substr(at, 4);
        size_t size = Le32(bytes, at + 4);
        size_t body = at + 8;
        // Checked before the body is read, so the reads below stay inside the file.
        if (body + size > bytes.size())
            throw fail("chunk " + id + " runs past the end");
        if (id == "fmt ") {
            if (size < 16 || Le16(bytes, body) != 1 || Le16(bytes, body + 14) != 16)
                throw fail("not 16-bit PCM");
            channels = Le16(bytes, body + 2);
            if (int(Le32(bytes, body + 4)) != rate || channels < 1)
                throw fail("not " + std::to_string(rate) + " Hz");
        } else if (id == "data") {
            // Zero means no fmt chunk has been seen, as one with fewer than 1 channel is refused
            // above.
            if (channels == 0)
                throw fail("data before fmt");
            size_t frames = size / (2 * size_t(channels));
            std::vector<int16_t> samples(frames);
            for (size_t i = 0; i < frames; ++i) {
                int sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += int16_t(Le16(bytes, body + 2 * (i * size_t(channels) + size_t(c))));
                samples[i] = int16_t(sum / channels);
            }
            return samples;
        }
        // RIFF pads odd chunks with a byte that the size leaves out: a body of 5 bytes takes up 6.
        at = body + size + (size & 1);
    }
    throw fail("no data chunk");
}

// The span points into the recording's samples, so the recording must outlive it.
std::span<const int16_t> Slice(const Recording& recording, milliseconds from, milliseconds length)
{
    auto index = [&](milliseconds time) {
        long long i = time.count() * recording.rate / 1000;
        return size_t(std::clamp<long long>(i, 0, (long long)recording.samples.size()));
    };
    size_t begin = index(from);
    size_t end = index(from + length);
    return std::span<const int16_t>(recording.samples).subspan(begin, end - begin);
}

// Scores each offset by the dot product over the root of both energies, so loudness drops out: the
// needle at half volume still scores about 1. Only a higher score replaces the best, so the
// earliest of equals wins and a haystack with no positive score yields 0 at offset 0.
Match BestMatch(std::span<const int16_t> haystack, std::span<const int16_t> needle, bool wrap)
{
    Match best;
    if (needle.empty() || haystack.empty() || (!wrap && haystack.size() < needle.size()))
        return best;
    std::vector<int16_t> looped;
    size_t positions = haystack.size() - needle.size() + 1;
    if (wrap) {
        // Room for the needle to run over the end and on from the start.
        while (looped.size() < haystack.size() + needle.size())
            looped.insert(looped.end(), haystack.begin(), haystack.end());
        // Starts beyond one loop would repeat earlier ones. A haystack of 100 and a needle of 250
        // give 400 looped samples and offsets 0 to 99.
        positions = haystack.size();
        haystack = looped;
    }
    double needleEnergy = 0;
    for (int16_t v : needle)
        needleEnergy += double(v) * v;
    for (size_t offset = 0; offset < positions; ++offset) {
        double dot = 0;
        double energy = 0;
        for (size_t i = 0; i < needle.size(); ++i) {
            double h = haystack[offset + i];
            dot += h * needle[i];
            energy += h * h;
        }
        if (energy <= 0 || needleEnergy <= 0)
            continue;
        double score = dot / std::sqrt(energy * needleEnergy);
        if (score > best.score)
            best = { score, offset };
    }
    return best;
}

double MedianChunkScore(std::span<const int16_t> heard, std::span<const int16_t> sound, size_t chunk)
{
    size_t length = std::min(heard.size(), sound.size());
    std::vector<double> scores;
    // Both pieces are equally long, so BestMatch has a single offset to try and a shift between
    // them lowers the score.
    for (size_t from = 0; chunk > 0 && from + chunk <= length; from += chunk)
        scores.push_back(BestMatch(heard.subspan(from, chunk), sound.subspan(from, chunk)).score);
    if (scores.empty())
        return 0;
    // For an even count this picks the upper middle score: 0.1, 0.8, 0.9 and 1 give 0.9.
    std::nth_element(scores.begin(), scores.begin() + ptrdiff_t(scores.size() / 2), scores.end());
    return scores[scores.size() / 2];
}

} // namespace tarvick::e2e
