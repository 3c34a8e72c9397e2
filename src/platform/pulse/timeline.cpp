#include "platform/pulse/timeline.h"

#include <algorithm>

namespace tarvick::platform::pulse {

Timeline::Timeline(int rate, int channels)
    : rate_(rate)
    , channels_(channels)
{
}

Timeline::Voice Timeline::Add(std::vector<int16_t> samples)
{
    Sound sound;
    sound.frames = Frame(samples.size()) / channels_;
    sound.samples = std::move(samples);
    sound.present = true;
    auto free = std::find_if(voices_.begin(), voices_.end(), [](const Sound& s) { return !s.present; });
    if (free != voices_.end()) {
        *free = std::move(sound);
        return Voice(free - voices_.begin());
    }
    voices_.push_back(std::move(sound));
    return voices_.size() - 1;
}

void Timeline::Remove(Voice voice, Frame heard)
{
    Stop(voice, heard);
    voices_[voice] = Sound {};
}

Timeline::Frame Timeline::Position(Voice voice, Frame heard) const
{
    const Sound& sound = voices_[voice];
    if (!sound.run)
        return sound.standsAt;
    return sound.run->from + std::clamp<Frame>(heard - sound.run->start, 0, sound.frames - sound.run->from);
}

bool Timeline::Sounding(Voice voice, Frame heard) const
{
    const Sound& sound = voices_[voice];
    return sound.run && heard < RunEnd(sound);
}

bool Timeline::Play(Voice voice, Frame heard)
{
    Sound& sound = voices_[voice];
    if (Sounding(voice, heard)) {
        // Played again while it plays: it is kept going, so its start is
        // lined up after its end.
        if (sound.linedUp)
            return false;
        sound.linedUp = RunEnd(sound);
        Changed(*sound.linedUp);
        return true;
    }
    Frame at = Position(voice, heard);
    sound.run.reset();
    sound.standsAt = at;
    if (at >= sound.frames)
        return false; // at its end: Play rewinds first
    if (sound.linedUp && at == 0 && heard < *sound.linedUp + FramesOf(LinedUpWait)) {
        // Rewound at its end: the lined-up start is sounding already. It
        // loops: the next start is lined up now, a loop ahead. Lined up in
        // the last ticks, it would come after a sink rendering ahead had
        // rendered the silence past the end, and the server would render
        // all of that again.
        sound.run = Run { *sound.linedUp, 0 };
        sound.linedUp = RunEnd(sound);
        sound.loops = true;
        Changed(*sound.linedUp);
        return false;
    }
    if (sound.linedUp) {
        sound.linedUp.reset();
        Changed(heard);
    }
    sound.loops = false;
    sound.run = Run { heard, at };
    Changed(heard);
    return false;
}

void Timeline::Stop(Voice voice, Frame heard)
{
    Sound& sound = voices_[voice];
    if (sound.run) {
        sound.standsAt = Position(voice, heard);
        sound.run.reset();
        Changed(heard);
    }
    if (sound.linedUp) {
        sound.linedUp.reset();
        Changed(heard);
    }
    sound.loops = false;
}

void Timeline::SeekToStart(Voice voice, Frame heard)
{
    Sound& sound = voices_[voice];
    if (Sounding(voice, heard)) {
        sound.linedUp.reset();
        sound.loops = false;
        sound.run = Run { heard, 0 };
        Changed(heard);
        return;
    }
    sound.run.reset();
    sound.standsAt = 0;
}

void Timeline::Expire(Frame heard)
{
    for (Sound& sound : voices_)
        if (sound.linedUp && heard >= *sound.linedUp + FramesOf(LinedUpWait)) {
            sound.linedUp.reset();
            sound.loops = false;
            Changed(heard);
        }
}

std::optional<Timeline::Frame> Timeline::NextExpiry() const
{
    std::optional<Frame> next;
    for (const Sound& sound : voices_)
        if (sound.linedUp && (!next || *sound.linedUp + FramesOf(LinedUpWait) < *next))
            next = *sound.linedUp + FramesOf(LinedUpWait);
    return next;
}

Timeline::Frame Timeline::LinedUpEnd(const Sound& sound) const
{
    return *sound.linedUp + (sound.loops ? sound.frames : std::min(sound.frames, FramesOf(LinedUpLength)));
}

Timeline::Frame Timeline::End() const
{
    Frame end = 0;
    for (const Sound& sound : voices_) {
        if (sound.run)
            end = std::max(end, RunEnd(sound));
        if (sound.linedUp)
            end = std::max(end, LinedUpEnd(sound));
    }
    return end;
}

void Timeline::Changed(Frame from)
{
    if (from < given_)
        dirty_ = std::min(dirty_, from);
}

std::optional<Timeline::Block> Timeline::Next(Frame heard, Frame ahead)
{
    Block block;
    // A change is given again from what is heard now on (the server drops
    // all it holds for it); else what follows is given. What follows a
    // silence the server already played through (it ran out of what it was
    // given) is given from what is heard, with nothing of before kept: a
    // server that rewinds would play that silence again.
    block.replaces = dirty_ < given_ || heard > given_;
    block.at = block.replaces ? heard : given_;
    Frame to = std::min(End(), heard + ahead);
    // With nothing left to sound, a little silence: given where the server
    // heard, it makes the server take back what it held from there.
    if (block.replaces)
        to = std::max(to, block.at + FramesOf(Hush));
    if (to <= block.at)
        return std::nullopt;
    block.samples = std::span<const int16_t>(Mix(block.at, to), size_t(to - block.at) * size_t(channels_));
    return block;
}

void Timeline::Given(const Block& block)
{
    given_ = block.at + block.Frames(channels_);
    if (block.replaces)
        dirty_ = Never;
}

void Timeline::Restart(Frame heard)
{
    for (size_t v = 0; v < voices_.size(); ++v) {
        Sound& sound = voices_[v];
        if (sound.run)
            sound.standsAt = Position(v, heard);
        sound.run.reset();
        sound.linedUp.reset();
        sound.loops = false;
    }
    given_ = 0;
    dirty_ = Never;
}

// The stream's samples from frame `from` to `to`. One sound alone over all
// of it (the buzz, nearly always) is its own samples, unmixed and uncopied.
const int16_t* Timeline::Mix(Frame from, Frame to)
{
    std::vector<Piece>& pieces = pieces_;
    pieces.clear();
    for (const Sound& sound : voices_) {
        if (sound.run)
            pieces.push_back({ &sound, sound.run->start, sound.run->from, RunEnd(sound) });
        if (sound.linedUp)
            pieces.push_back({ &sound, *sound.linedUp, 0, LinedUpEnd(sound) });
    }
    std::erase_if(pieces, [&](const Piece& p) { return p.end <= from || p.start >= to; });
    size_t count = size_t(to - from) * size_t(channels_);
    if (pieces.size() == 1 && pieces[0].start <= from && pieces[0].end >= to)
        return pieces[0].sound->samples.data() + size_t(pieces[0].offset + from - pieces[0].start) * size_t(channels_);
    sum_.assign(count, 0);
    for (const Piece& piece : pieces) {
        Frame first = std::max(from, piece.start);
        Frame last = std::min(to, piece.end);
        const int16_t* samples = piece.sound->samples.data() + size_t(piece.offset + first - piece.start) * size_t(channels_);
        int32_t* into = sum_.data() + size_t(first - from) * size_t(channels_);
        for (size_t i = 0; i < size_t(last - first) * size_t(channels_); ++i)
            into[i] += samples[i];
    }
    mixed_.resize(count);
    std::transform(sum_.begin(), sum_.end(), mixed_.begin(), [](int32_t s) { return int16_t(std::clamp(s, -32768, 32767)); });
    return mixed_.data();
}

} // namespace tarvick::platform::pulse
