// The sounds of one stream on its time line, in frames of the stream as the
// server counts them: where each player's sound runs, where it stands, and
// the samples the server is to be given next, mixed. It knows no server: the
// frame being heard is told it at every call.
//
// A sound is heard from the frame being heard when Play comes: what the
// server already holds from there on is given again, so that a Play, a Stop
// or the squish is heard at once however far ahead the server holds the
// sound. A sound played again while it plays (as a looping buzz is, in its
// last ticks) has its start lined up right after its end, so that the Play
// that rewinds it at its end, a tick later, finds it already sounding; once
// it has so looped, its next start is lined up at once. If that Play does
// not come soon, the lined-up start is taken back.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace tarvick::platform::pulse {

class Timeline {
public:
    using Frame = int64_t;
    // How long a start lined up at a sound's end waits for the Play that
    // takes it up, as heard: three ticks.
    static constexpr std::chrono::milliseconds LinedUpWait { 150 };
    // How much of it the server is given meanwhile, unless the sound loops.
    static constexpr std::chrono::milliseconds LinedUpLength { 200 };
    // The silence given when a change leaves nothing to sound.
    static constexpr std::chrono::milliseconds Hush { 10 };

    Timeline(int rate, int channels);

    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    Frame FramesOf(std::chrono::milliseconds time) const { return Frame(time.count()) * rate_ / 1000; }

    using Voice = size_t;
    // Interleaved samples in the stream's channels.
    Voice Add(std::vector<int16_t> samples);
    void Remove(Voice voice, Frame heard);
    Frame Length(Voice voice) const { return voices_[voice].frames; }

    // True if it lines up the sound's start after its end.
    bool Play(Voice voice, Frame heard);
    void Stop(Voice voice, Frame heard);
    void SeekToStart(Voice voice, Frame heard);
    Frame Position(Voice voice, Frame heard) const;
    bool Sounding(Voice voice, Frame heard) const;

    // Lined-up starts not taken up by `heard` are taken back.
    void Expire(Frame heard);
    // When the next lined-up start is taken back, if one waits.
    std::optional<Frame> NextExpiry() const;
    // Nothing sounds from `heard` on.
    bool Silent(Frame heard) const { return End() <= heard; }

    struct Block {
        Frame at = 0;
        std::span<const int16_t> samples;
        // Given in place of all the server holds, from what is heard on.
        bool replaces = false;
        Frame Frames(int channels) const { return Frame(samples.size()) / channels; }
    };
    // What the server is to be given next, up to `ahead` frames past
    // `heard`: what changed since it was given, or else what follows what
    // was given. Valid until the next call.
    std::optional<Block> Next(Frame heard, Frame ahead);
    // `block`, from Next, is with the server.
    void Given(const Block& block);

    // The stream is gone: every sound stands where it was heard at `heard`,
    // and the next stream's time line starts at frame 0.
    void Restart(Frame heard);

private:
    struct Run {
        Frame start = 0; // the stream frame of the sound's frame `from`
        Frame from = 0;
    };
    struct Sound {
        std::vector<int16_t> samples;
        Frame frames = 0;
        bool present = false;
        // Where it stands while it does not run.
        Frame standsAt = 0;
        std::optional<Run> run;
        // The stream frame where its start is lined up.
        std::optional<Frame> linedUp;
        // It was rewound at its end onto its lined-up start: its next start
        // is lined up whole, not LinedUpLength of it.
        bool loops = false;
    };

    static constexpr Frame Never = std::numeric_limits<Frame>::max();

    Frame RunEnd(const Sound& sound) const { return sound.run->start + sound.frames - sound.run->from; }
    Frame LinedUpEnd(const Sound& sound) const;
    Frame End() const;
    // What the server was given from `from` on is no longer right.
    void Changed(Frame from);
    const int16_t* Mix(Frame from, Frame to);

    int rate_;
    int channels_;
    std::vector<Sound> voices_;
    // The server holds what was given up to `given_`, right up to `dirty_`.
    Frame given_ = 0;
    Frame dirty_ = Never;
    // A stretch of one sound on the time line.
    struct Piece {
        const Sound* sound;
        Frame start; // the stream frame of the sound's frame `offset`
        Frame offset;
        Frame end;
    };
    // Kept for the next mix.
    std::vector<Piece> pieces_;
    std::vector<int32_t> sum_;
    std::vector<int16_t> mixed_;
};

} // namespace tarvick::platform::pulse
