#include "platform/wave/convert.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tarvick::platform::wave {

namespace {

// What libsamplerate takes in one pass: a ratio within 1/256 .. 256.
constexpr double MaxRatio = 256;

// `channels` of `pcm`'s: mono doubled, more than two mixed to mono first.
std::vector<float> Channels(const Pcm& pcm, int channels)
{
    int64_t frames = pcm.Frames();
    std::vector<float> out(size_t(frames) * size_t(channels));
    for (int64_t f = 0; f < frames; ++f) {
        const int16_t* in = pcm.samples.data() + f * pcm.channels;
        float* to = out.data() + f * channels;
        if (pcm.channels == channels) {
            for (int c = 0; c < channels; ++c)
                to[c] = float(in[c]) / 32768.0f;
            continue;
        }
        float sum = 0;
        for (int c = 0; c < pcm.channels; ++c)
            sum += float(in[c]);
        for (int c = 0; c < channels; ++c)
            to[c] = sum / float(pcm.channels) / 32768.0f;
    }
    return out;
}

// One pass of the resampler over the whole sound: pieces would click at
// their seams.
std::vector<float> Resample(const std::string& file, const std::vector<float>& in, int channels, double ratio)
{
    size_t frames = in.size() / size_t(channels);
    std::vector<float> out(size_t(std::ceil(double(frames) * ratio)) * size_t(channels) + size_t(channels));
    SRC_DATA data {};
    data.data_in = in.data();
    data.input_frames = long(frames);
    data.data_out = out.data();
    data.output_frames = long(out.size() / size_t(channels));
    data.src_ratio = ratio;
    if (int error = src_simple(&data, SRC_SINC_FASTEST, channels); error != 0)
        Fail("cannot convert", file, src_strerror(error));
    out.resize(size_t(data.output_frames_gen) * size_t(channels));
    return out;
}

} // namespace

Pcm Convert(const std::string& file, const Pcm& pcm, int rate, int channels)
{
    if (pcm.rate == rate && pcm.channels == channels)
        return pcm;
    std::vector<float> samples = Channels(pcm, channels);
    // Rates further apart than one pass takes (a file of 1 Hz, say) are
    // bridged a pass at a time.
    double left = double(rate) / double(pcm.rate);
    while (!samples.empty() && std::abs(std::log(left)) > 1e-12) {
        double step = std::clamp(left, 1 / MaxRatio, MaxRatio);
        samples = Resample(file, samples, channels, step);
        left /= step;
    }
    Pcm out;
    out.rate = rate;
    out.channels = channels;
    std::transform(samples.begin(), samples.end(), std::back_inserter(out.samples), SampleOf);
    // The resampler's filter leaves a few frames off the end; the length
    // in milliseconds stays the file's.
    int64_t frames = (pcm.Frames() * rate + pcm.rate / 2) / pcm.rate;
    out.samples.resize(size_t(frames) * size_t(channels), 0);
    return out;
}

} // namespace tarvick::platform::wave
