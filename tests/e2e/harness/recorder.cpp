#include "harness/recorder.h"

#include "harness/artifacts.h"
#include "harness/audio_analysis.h"
#include "harness/wave_file.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace fs = std::filesystem;

// The recording as a WAV file in a place of its own, kept under the test's
// artifacts if the test has failed when it goes.
class SoundKeeper {
public:
    SoundKeeper(const std::string& name, const Recording& recording)
        : file_(fs::temp_directory_path()
              / ("tarvick-" + std::to_string(getpid()) + "-" + std::to_string(count_++) + "-" + name + ".wav"))
        , kept_(name + ".wav", file_.path)
    {
        WriteBytes(file_.path, WaveFileBytes(recording.samples, recording.rate));
    }
    SoundKeeper(const SoundKeeper&) = delete;
    SoundKeeper& operator=(const SoundKeeper&) = delete;
    ~SoundKeeper()
    {
        if (testing::Test::HasFailure())
            for (const auto& [name, text] : texts_)
                KeepText(name, text);
    }

    std::string Where() const { return kept_.Where(); }
    void Add(const std::string& name, const std::string& text) { texts_.emplace_back(name, text); }

private:
    // Gone after the keeping, which is done with it.
    struct TempFile {
        fs::path path;
        ~TempFile()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    };

    static inline std::atomic<int> count_ { 0 };
    TempFile file_;
    KeepOnFailure kept_;
    std::vector<std::pair<std::string, std::string>> texts_;
};

milliseconds Recording::At(Clock::time_point moment) const
{
    return std::chrono::duration_cast<milliseconds>(moment - origin);
}

std::string Recording::Kept() const
{
    std::string where = keeper ? keeper->Where() : "";
    return where.empty() ? "" : " (recording: " + where + ")";
}

void Recording::KeepWith(const std::string& name, const std::string& text) const
{
    if (keeper)
        keeper->Add(name, text);
}

namespace {

// The start's click: 10 ms of noise at two thirds of full scale, after a
// quarter of a second of silence; found again by its shape, which no other
// sound has, over whatever else the sink plays then (a tone as loud as a
// third of full scale takes its score from 1 to about 0.9; at a third of
// full scale, to 0.56-0.7).
constexpr milliseconds SilenceBefore { 250 };
constexpr milliseconds ClickLength { 10 };
constexpr milliseconds SilenceAfter { 30 };
// The click's score where it is, another client's sound over it.
constexpr double ClickFound = 0.6;

std::vector<int16_t> ClickNoise(int rate)
{
    std::vector<int16_t> noise;
    uint32_t state = 12345;
    for (int i = 0; i < rate * ClickLength.count() / 1000; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.push_back(int16_t((int32_t(state >> 16) - 32768) * 22000 / 32768));
    }
    return noise;
}

std::vector<int16_t> ClickSound(int rate)
{
    std::vector<int16_t> sound(size_t(rate * SilenceBefore.count() / 1000), 0);
    std::vector<int16_t> noise = ClickNoise(rate);
    sound.insert(sound.end(), noise.begin(), noise.end());
    sound.resize(sound.size() + size_t(rate * SilenceAfter.count() / 1000), 0);
    return sound;
}

} // namespace

struct Recorder::Impl {
    RecorderOptions options;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* record = nullptr;
    pa_stream* mark = nullptr;
    std::ofstream raw;
    // Under the loop's lock.
    std::vector<int16_t> samples;
    bool timed = false;
    std::optional<pa_timing_info> timing;
    Clock::time_point timedAt {};
    // When the click is heard, and where it is in the samples.
    Clock::time_point clickHeard {};
    std::optional<size_t> clickAt;

    explicit Impl(const RecorderOptions& o)
        : options(o)
    {
    }

    ~Impl()
    {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        for (pa_stream* stream : { record, mark })
            if (stream) {
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    // Waits, the lock held but while waiting, until `done`; throws on
    // timeout with `what`.
    void WaitFor(const std::function<bool()>& done, milliseconds timeout, const std::string& what)
    {
        Clock::time_point until = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= until)
                throw std::runtime_error("recorder: " + what + " not in time");
            pa_threaded_mainloop_unlock(loop);
            std::this_thread::sleep_for(milliseconds { 2 });
            pa_threaded_mainloop_lock(loop);
        }
    }

    static void OnRead(pa_stream* stream, size_t, void* self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            size_t count = bytes / sizeof(int16_t);
            size_t at = impl.samples.size();
            impl.samples.resize(at + count, 0);
            if (data)
                std::memcpy(impl.samples.data() + at, data, count * sizeof(int16_t));
            impl.raw.write(reinterpret_cast<const char*>(impl.samples.data() + at), std::streamsize(count * 2));
            pa_stream_drop(stream);
        }
    }

    static void OnTiming(pa_stream* stream, int success, void* self)
    {
        Impl& impl = *static_cast<Impl*>(self);
        const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
        impl.timedAt = Clock::now();
        if (info) {
            impl.timing = *info;
            // As the server timed it, on the wall clock: not as late as its
            // answer was read.
            auto wall = std::chrono::system_clock::now().time_since_epoch();
            auto age = std::chrono::duration_cast<Clock::duration>(
                wall - (std::chrono::seconds(info->timestamp.tv_sec) + std::chrono::microseconds(info->timestamp.tv_usec)));
            if (age > Clock::duration::zero() && age < std::chrono::seconds(1))
                impl.timedAt -= age;
        }
        impl.timed = true;
    }

    void WaitReady(pa_stream* stream, milliseconds timeout, const std::string& what)
    {
        WaitFor([&] {
            pa_stream_state_t state = pa_stream_get_state(stream);
            if (!PA_STREAM_IS_GOOD(state))
                throw std::runtime_error("recorder: " + what + ": " + pa_strerror(pa_context_errno(context)));
            return state == PA_STREAM_READY;
        }, timeout, what);
    }

    void Start(milliseconds timeout)
    {
        fs::create_directories(options.dir);
        raw.open(options.dir / (options.name + ".raw"), std::ios::binary | std::ios::trunc);
        loop = pa_threaded_mainloop_new();
        if (!loop || pa_threaded_mainloop_start(loop) < 0)
            throw std::runtime_error("recorder: no main loop");
        pa_threaded_mainloop_lock(loop);
        try {
            Connect(timeout);
            pa_threaded_mainloop_unlock(loop);
        } catch (...) {
            pa_threaded_mainloop_unlock(loop);
            throw;
        }
    }

    void Connect(milliseconds timeout)
    {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tarvick-test-recorder");
        // The test's own cookie, not one made in the home of whoever runs it.
        pa_context_load_cookie_from_file(context, (options.dir / "recorder.cookie").c_str());
        auto server = options.server.find("PULSE_SERVER");
        const char* name = server != options.server.end() && server->second ? server->second->c_str() : nullptr;
        if (pa_context_connect(context, name, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw std::runtime_error(std::string("recorder: ") + pa_strerror(pa_context_errno(context)));
        WaitFor([&] {
            pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                throw std::runtime_error(std::string("recorder: the server: ") + pa_strerror(pa_context_errno(context)));
            return state == PA_CONTEXT_READY;
        }, timeout, "the server");

        pa_sample_spec format { PA_SAMPLE_S16LE, uint32_t(options.rate), 1 };
        record = pa_stream_new(context, "tarvick-test-recorder", &format, nullptr);
        pa_stream_set_read_callback(record, &Impl::OnRead, this);
        // At 10 ms while it starts, so that the sink renders little ahead
        // and the click's start is heard in the recording (a sink far ahead
        // rewinds for a new stream further back than its monitor follows).
        pa_buffer_attr low {};
        low.maxlength = uint32_t(-1);
        low.fragsize = uint32_t(pa_usec_to_bytes(10000, &format));
        if (pa_stream_connect_record(record, options.source.c_str(), &low, PA_STREAM_ADJUST_LATENCY) < 0)
            throw std::runtime_error(std::string("recorder: ") + pa_strerror(pa_context_errno(context)));
        WaitReady(record, timeout, "the recording");
        PlayTheClick(timeout);
        WaitFor([&] { return FindTheClick(); }, timeout, "the click in the recording");
        if (options.latency == RecorderLatency::Server) {
            // From now on it asks for nothing: the server's default.
            pa_buffer_attr none {};
            none.maxlength = none.fragsize = uint32_t(-1);
            bool set = false;
            pa_operation* setting = pa_stream_set_buffer_attr(record, &none, [](pa_stream*, int, void* done) {
                *static_cast<bool*>(done) = true;
            }, &set);
            if (setting)
                pa_operation_unref(setting);
            WaitFor([&] { return set; }, timeout, "the recorder's latency");
        }
    }

    // The server's timing of the click's stream, asked until `done` says it
    // will do.
    void AskTiming(milliseconds timeout, const std::function<bool(const pa_timing_info&)>& done)
    {
        WaitFor([&] {
            timed = false;
            timing.reset();
            pa_operation* asked = pa_stream_update_timing_info(mark, &Impl::OnTiming, this);
            if (asked)
                pa_operation_unref(asked);
            WaitFor([&] { return timed; }, timeout, "the click's timing");
            return timing && done(*timing);
        }, timeout, "the click's stream");
    }

    // Played on a stream of its own, given all at once and never written to
    // again (a write behind what the server took would make it rewind the
    // sink, which its monitor does not follow back past what it still
    // holds). The recording begins where the sink had rendered to when it
    // came, its latency ahead: the click comes later than that. When it is
    // heard, the server's timing of its stream tells: the frames it took,
    // less what its sink holds.
    void PlayTheClick(milliseconds timeout)
    {
        pa_sample_spec format { PA_SAMPLE_S16LE, uint32_t(options.rate), 1 };
        mark = pa_stream_new(context, "tarvick-test-recorder-mark", &format, nullptr);
        // It asks for more latency than any client here, the recorder too:
        // the sink's stays as it was.
        pa_buffer_attr attr {};
        attr.maxlength = attr.minreq = attr.fragsize = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(8000000, &format));
        attr.prebuf = 0;
        if (pa_stream_connect_playback(mark, nullptr, &attr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
            throw std::runtime_error(std::string("recorder: ") + pa_strerror(pa_context_errno(context)));
        WaitReady(mark, timeout, "the click's stream");
        auto frames = [&](pa_usec_t usec) { return int64_t(usec) * options.rate / 1000000; };
        AskTiming(timeout, [](const pa_timing_info&) { return true; });
        int64_t clickFrame = frames(timing->sink_usec) + options.rate * SilenceBefore.count() / 1000;
        std::vector<int16_t> sound(size_t(clickFrame - options.rate * SilenceBefore.count() / 1000), 0);
        std::vector<int16_t> click = ClickSound(options.rate);
        sound.insert(sound.end(), click.begin(), click.end());
        pa_stream_write(mark, sound.data(), sound.size() * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
        pa_operation* uncorked = pa_stream_cork(mark, 0, nullptr, nullptr);
        if (uncorked)
            pa_operation_unref(uncorked);
        AskTiming(timeout, [](const pa_timing_info& info) { return info.playing != 0; });
        int64_t taken = timing->read_index / int64_t(sizeof(int16_t));
        int64_t heard = taken - frames(timing->sink_usec);
        clickHeard = timedAt + std::chrono::microseconds((clickFrame - heard) * 1000000 / options.rate);
        WaitFor([&] { return Clock::now() >= clickHeard + ClickLength + SilenceAfter; }, timeout + milliseconds { 4000 },
            "the click");
        pa_stream_disconnect(mark);
        pa_stream_unref(mark);
        mark = nullptr;
    }

    bool FindTheClick()
    {
        Match found = BestMatch(samples, ClickNoise(options.rate));
        if (found.score >= ClickFound)
            clickAt = found.offset;
        return clickAt.has_value();
    }

    // The samples after the click, timed by it.
    Recording Read() const
    {
        Recording recording;
        recording.rate = options.rate;
        size_t after = size_t(options.rate * (ClickLength + SilenceAfter).count() / 1000);
        size_t from = std::min(samples.size(), clickAt.value_or(samples.size()) + after);
        recording.samples.assign(samples.begin() + long(from), samples.end());
        recording.origin = clickHeard + ClickLength + SilenceAfter;
        return recording;
    }
};

Recorder::Recorder(const RecorderOptions& options, milliseconds startTimeout)
    : impl_(std::make_unique<Impl>(options))
{
    impl_->Start(startTimeout);
}

Recorder::Recorder(Recorder&&) noexcept = default;

Recorder RecordMonitor(const EnvChanges& server, const std::string& sink, int rate,
    const std::filesystem::path& rawFile, RecorderLatency latency, milliseconds startTimeout)
{
    RecorderOptions options;
    options.server = server;
    options.source = sink + ".monitor";
    options.rate = rate;
    options.latency = latency;
    options.dir = rawFile.parent_path();
    options.name = rawFile.stem().string();
    return Recorder(options, startTimeout);
}
Recorder::~Recorder() = default;

Recording Recorder::Peek() const
{
    pa_threaded_mainloop_lock(impl_->loop);
    Recording recording = impl_->Read();
    pa_threaded_mainloop_unlock(impl_->loop);
    return recording;
}

Recording Recorder::Stop()
{
    // The server hands over the monitor's samples as late as the sink's
    // latency: what was heard up to now is waited for.
    Clock::time_point now = Clock::now();
    pa_threaded_mainloop_lock(impl_->loop);
    try {
        impl_->WaitFor([&] {
            Recording so = impl_->Read();
            return so.origin + so.Duration() >= now;
        }, milliseconds { 5000 }, "the recording's end");
    } catch (const std::runtime_error& error) {
        ADD_FAILURE() << error.what();
    }
    Recording recording = impl_->Read();
    pa_stream_disconnect(impl_->record);
    pa_threaded_mainloop_unlock(impl_->loop);
    recording.keeper = std::make_shared<SoundKeeper>(impl_->options.name, recording);
    return recording;
}

} // namespace tarvick::e2e
