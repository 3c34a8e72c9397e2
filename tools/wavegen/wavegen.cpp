// Writes Tarvick's two sounds: "mous.wav", a fly's buzz made to loop, and
// "prrr.wav", a short wet squish. Always the same bytes for the same build:
// the only randomness is a generator with a fixed seed.
//
// Usage: tarvick_wavegen OUTDIR

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 22050;
constexpr double Tau = 2 * std::numbers::pi;

using Samples = std::vector<double>;

// xorshift32: small, and the same sequence on every compiler.
class Noise {
public:
    // Uniform over [-1, 1).
    double Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return double(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_ = 0x7a9c1e35u;
};

// The buzz lasts exactly one second, and every frequency below is a whole
// number of cycles per second, so the waveform is periodic over the file:
// played again, it carries on where it began, with no step at the join.
// Every component is a sine starting at phase 0, so the file starts on a zero
// crossing (and ends one sample before the next one).
Samples Buzz()
{
    constexpr int Length = Rate;
    constexpr double WingBeat = 210;  // Hz, the fundamental
    constexpr double Vibrato = 7;     // Hz, the whine's tremble
    constexpr double VibratoDepth = 6; // Hz either side
    constexpr double Drift = 2;       // Hz, slow rise and fall of the pitch
    constexpr double DriftDepth = 14; // Hz either side
    constexpr double Swell = 3;       // Hz, loudness wobble as it turns about
    constexpr double SecondWing = 423; // Hz, a little off twice the beat: beating
    constexpr int Harmonics = 14;

    Samples out(Length);
    for (int n = 0; n < Length; ++n) {
        double t = double(n) / Rate;
        // Phase of a frequency-modulated tone: the integral of
        // WingBeat + VibratoDepth cos(Vibrato t) + DriftDepth cos(Drift t).
        double phase = Tau * WingBeat * t
            + VibratoDepth / Vibrato * std::sin(Tau * Vibrato * t)
            + DriftDepth / Drift * std::sin(Tau * Drift * t);
        // Alternating signs put the sawtooth's ramp, not its jump, at phase 0.
        double tone = 0;
        for (int k = 1; k <= Harmonics; ++k) {
            double sign = k % 2 ? 1.0 : -1.0;
            // Wing-beat buzz: strong low harmonics with a bump around the 5th.
            double weight = 1.0 / k + 0.25 * std::exp(-0.5 * (k - 5) * (k - 5));
            tone += sign * weight * std::sin(k * phase);
        }
        double whine = 0.3 * std::sin(Tau * SecondWing * t + 2 * VibratoDepth / Vibrato * std::sin(Tau * Vibrato * t));
        double swell = 1.0 + 0.3 * std::sin(Tau * Swell * t);
        out[n] = swell * (tone + whine);
    }
    return out;
}

// Two-pole resonant filter (state variable): band-pass output.
class Resonator {
public:
    double BandPass(double input, double frequency, double damping)
    {
        double f = 2 * std::sin(std::numbers::pi * frequency / Rate);
        low_ += f * band_;
        double high = input - low_ - damping * band_;
        band_ += f * high;
        return band_;
    }

private:
    double low_ = 0;
    double band_ = 0;
};

// A squish: a few bursts of noise through a resonance whose pitch falls fast
// (the wet part), each dying away quickly, over a low thud that drops.
Samples Squish()
{
    constexpr int Length = Rate * 4 / 10;
    struct Burst {
        double start;   // s
        double gain;
        double decay;   // s, time constant
        double fromHz;  // resonance at the start of the burst
        double toHz;    // and where it falls to
    };
    constexpr Burst Bursts[] = {
        { 0.000, 1.00, 0.040, 2600, 500 },
        { 0.045, 0.70, 0.030, 1900, 380 },
        { 0.110, 0.50, 0.035, 1500, 300 },
        { 0.190, 0.35, 0.045, 1100, 250 },
    };

    Noise noise;
    Samples out(Length, 0.0);
    for (const Burst& burst : Bursts) {
        Resonator resonator;
        int first = int(burst.start * Rate);
        for (int n = first; n < Length; ++n) {
            double t = double(n - first) / Rate;
            double envelope = burst.gain * std::exp(-t / burst.decay);
            double pitch = burst.toHz + (burst.fromHz - burst.toHz) * std::exp(-t / 0.03);
            out[n] += envelope * resonator.BandPass(noise.Next(), pitch, 0.25);
        }
    }
    for (int n = 0; n < Length; ++n) {
        double t = double(n) / Rate;
        // Thud: 140 Hz falling to 55 Hz; its phase is the integral of that.
        double phase = Tau * (55 * t + (140 - 55) * 0.05 * (1 - std::exp(-t / 0.05)));
        out[n] += 0.6 * std::exp(-t / 0.06) * std::sin(phase);
    }
    // Short fades at both ends so that the file starts and stops at silence.
    constexpr int Fade = Rate / 200; // 5 ms
    for (int n = 0; n < Fade; ++n) {
        double g = double(n) / Fade;
        out[n] *= g;
        out[Length - 1 - n] *= g;
    }
    return out;
}

std::vector<int16_t> ToPcm16(const Samples& samples, double peak)
{
    double loudest = 0;
    for (double s : samples)
        loudest = std::max(loudest, std::abs(s));
    double scale = loudest > 0 ? peak * 32767 / loudest : 0;
    std::vector<int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(),
        [scale](double s) { return int16_t(std::lround(s * scale)); });
    return pcm;
}

void PutLe(std::ostream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(char((value >> (8 * i)) & 0xFF));
}

// 16-bit PCM mono.
bool WriteWave(const std::filesystem::path& path, const std::vector<int16_t>& pcm)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    uint32_t dataBytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    PutLe(out, 36 + dataBytes, 4);
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    PutLe(out, 16, 4);        // chunk size
    PutLe(out, 1, 2);         // PCM
    PutLe(out, 1, 2);         // mono
    PutLe(out, Rate, 4);
    PutLe(out, Rate * 2, 4);  // bytes per second
    PutLe(out, 2, 2);         // bytes per frame
    PutLe(out, 16, 2);        // bits per sample
    out.write("data", 4);
    PutLe(out, dataBytes, 4);
    for (int16_t sample : pcm)
        PutLe(out, uint16_t(sample), 2);
    out.close();
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tarvick_wavegen OUTDIR" << std::endl;
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const struct {
        const char* name;
        std::vector<int16_t> pcm;
    } files[] = {
        { "mous.wav", ToPcm16(Buzz(), 0.5) },
        { "prrr.wav", ToPcm16(Squish(), 0.8) },
    };
    for (const auto& file : files) {
        if (!WriteWave(dir / file.name, file.pcm)) {
            std::cerr << "tarvick_wavegen: cannot write " << (dir / file.name).string() << std::endl;
            return 1;
        }
    }
    return 0;
}
