// The sounds' time line on a virtual clock, given to a virtual server that
// plays a frame a millisecond: one that holds a second ahead and gives anew
// what it holds (PulseAudio at its own latency), one that holds 10 ms ahead,
// and one that gives nothing anew and counts as heard what it has taken, a
// quantum before it plays it (PipeWire). What the server plays, frame by
// frame of the stream, is what a listener hears.
#include "platform/pulse/timeline.h"
#include "sound/media_player.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

namespace tarvick::platform::pulse {
namespace {

using Frame = Timeline::Frame;
constexpr int Rate = 1000; // a frame a millisecond
constexpr Frame Tick = 50;
constexpr Frame Ahead = 2000;

struct ServerKind {
    const char* name;
    Frame holds; // taken ahead of what is played
    bool givesAnew; // what it holds can still change; else it is told heard
};

void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

const ServerKind Servers[] = {
    { "HoldingASecondAndGivingAnew", 1000, true },
    { "Holding10msAndGivingAnew", 10, true },
    { "HoldingAQuantumAndGivingNothingAnew", 43, false },
};

// Plays the stream a frame a millisecond: what it was given for a frame
// once the frame's time comes, silence where it was given nothing.
class VirtualServer {
public:
    explicit VirtualServer(ServerKind kind)
        : kind_(kind)
    {
    }

    // What it says is heard: what it has played, or what it has taken.
    Frame Heard() const { return Frame(played_.size()) + (kind_.givesAnew ? 0 : kind_.holds); }

    // What was heard, by its word, stays as it was; a block that replaces
    // drops all it held from there.
    void Give(const Timeline::Block& block)
    {
        if (block.replaces)
            given_.erase(given_.lower_bound(Heard()), given_.end());
        for (Frame f = block.at; f < block.at + Frame(block.samples.size()); ++f)
            if (f >= Heard())
                given_[f] = block.samples[size_t(f - block.at)];
    }

    void Play(Frame frames)
    {
        for (Frame end = Frame(played_.size()) + frames; Frame(played_.size()) < end;) {
            auto at = given_.find(Frame(played_.size()));
            played_.push_back(at == given_.end() ? 0 : at->second);
        }
    }

    // Frame by frame of the stream.
    const std::vector<int16_t>& Played() const { return played_; }
    // The frame after the last it was given.
    Frame GivenUpTo() const { return given_.empty() ? 0 : given_.rbegin()->first + 1; }

private:
    ServerKind kind_;
    std::map<Frame, int16_t> given_;
    std::vector<int16_t> played_;
};

// The players' devices on the time line, and the engine's work between:
// what changed is given to the server at each call.
class Device final : public SoundDevice {
public:
    Device(Timeline& timeline, VirtualServer& server, std::vector<int16_t> samples)
        : timeline_(timeline)
        , server_(server)
        , voice_(timeline.Add(std::move(samples)))
    {
    }
    void Play() override { Do([&] { timeline_.Play(voice_, server_.Heard()); }); }
    void Stop() override { Do([&] { timeline_.Stop(voice_, server_.Heard()); }); }
    void SeekToStart() override { Do([&] { timeline_.SeekToStart(voice_, server_.Heard()); }); }
    int32_t Position() override { return int32_t(timeline_.Position(voice_, server_.Heard())); }
    int32_t Length() override { return int32_t(timeline_.Length(voice_)); }
    bool Playing() override { return timeline_.Sounding(voice_, server_.Heard()); }

    static void Sync(Timeline& timeline, VirtualServer& server)
    {
        timeline.Expire(server.Heard());
        while (std::optional<Timeline::Block> block = timeline.Next(server.Heard(), Ahead)) {
            server.Give(*block);
            timeline.Given(*block);
        }
    }

private:
    template <typename F>
    void Do(F change)
    {
        change();
        Sync(timeline_, server_);
    }

    Timeline& timeline_;
    VirtualServer& server_;
    Timeline::Voice voice_;
};

class Sounds : public platform::Sound {
public:
    Sounds(Timeline& timeline, VirtualServer& server)
        : timeline_(timeline)
        , server_(server)
    {
    }
    std::map<std::string, std::vector<int16_t>> files;
    std::unique_ptr<SoundDevice> Open(const std::string& file) override
    {
        return std::make_unique<Device>(timeline_, server_, files.at(file));
    }

private:
    Timeline& timeline_;
    VirtualServer& server_;
};

// A sound whose every frame tells where in it it is: frame i is i + 1.
std::vector<int16_t> Numbered(Frame frames, int16_t base = 1)
{
    std::vector<int16_t> samples(static_cast<size_t>(frames));
    std::iota(samples.begin(), samples.end(), base);
    return samples;
}

class TimelineTest : public testing::TestWithParam<ServerKind> {
protected:
    TimelineTest()
    {
        sounds.files["mous.wav"] = Numbered(1000);
        sounds.files["prrr.wav"] = Numbered(400, 10000);
    }

    // The program's loop for `frames` of the clock: a tick every 50 ms, and
    // its turns between, every 10 ms, as the server's requests and the
    // sounds' own deadlines bring them.
    void Run(Frame frames, const std::function<void()>& tick = {})
    {
        constexpr Frame Turn = 10;
        for (Frame end = server.Heard() + frames; server.Heard() < end;) {
            if (tick && server.Played().size() % Tick == 0)
                tick();
            Device::Sync(timeline, server);
            server.Play(Turn);
        }
    }

    VirtualServer server { GetParam() };
    Timeline timeline { Rate, 1 };
    Sounds sounds { timeline, server };
};

// The buzz looped by the keep-alive, ticks falling anywhere in it: from its
// first frame on the server plays it over and over, every frame of it, with
// no pause at a restart and none of it twice.
TEST_P(TimelineTest, KeepAliveLoopsTheBuzzWithNoPause)
{
    for (Frame length : { Frame(1000), Frame(1013), Frame(333) }) {
        Frame from = server.Heard();
        sounds.files["mous.wav"] = Numbered(length);
        sound::MediaPlayer son(sounds, "mous.wav");
        son.Play();
        Run(20 * length, [&] { sound::BuzzKeepAlive(son); });
        son.Stop();
        std::vector<int16_t> played(server.Played().begin() + from, server.Played().end());
        ASSERT_GE(played.size(), size_t(19 * length));
        for (size_t i = 0; i < size_t(19 * length); ++i)
            ASSERT_EQ(played[i], int16_t(i % size_t(length) + 1)) << "a buzz of " << length << " ms, at " << i << " ms";
    }
}

// Once the buzz has looped, the server holds the next loop whole before the
// last one ends: a sink that renders up to a loop less a tick ahead never
// renders silence past a loop's end, to render it all again when the next
// loop comes (a rewind of the whole sink, every loop, on PulseAudio).
TEST_P(TimelineTest, ALoopingBuzzIsGivenALoopAhead)
{
    constexpr Frame Length = 1000;
    sound::MediaPlayer son(sounds, "mous.wav");
    son.Play();
    Frame least = Length;
    Run(8 * Length, [&] {
        sound::BuzzKeepAlive(son);
        if (server.Heard() >= 2 * Length)
            least = std::min(least, server.GivenUpTo() - server.Heard());
    });
    EXPECT_GE(least, Length - Tick);
}

// A buzz shorter than a tick is played again at every tick: it sounds once
// a tick, whole.
TEST_P(TimelineTest, ABuzzShorterThanATickSoundsWholeOnceATick)
{
    sounds.files["mous.wav"] = Numbered(30);
    sound::MediaPlayer son(sounds, "mous.wav");
    Run(1000, [&] { sound::BuzzKeepAlive(son); });
    const std::vector<int16_t>& played = server.Played();
    for (Frame tick = 100; tick < 900; tick += Tick)
        for (Frame i = 0; i < 30; ++i)
            ASSERT_EQ(played.at(size_t(tick + i + (GetParam().givesAnew ? 0 : GetParam().holds))), int16_t(i + 1))
                << "tick at " << tick << " ms, frame " << i;
}

// Position is what has been heard, by the server's word, in milliseconds,
// and Length once the sound has been heard to its end; Play then rewinds.
TEST_P(TimelineTest, PositionIsWhatIsHeardAndTheLengthAtTheEnd)
{
    sound::MediaPlayer son(sounds, "mous.wav");
    Frame start = server.Heard();
    son.Play();
    // What the server plays now is its word of a while ago.
    Frame behind = GetParam().givesAnew ? 0 : GetParam().holds;
    for (int tick = 0; tick < 30; ++tick) {
        Frame heard = server.Heard() - start;
        EXPECT_EQ(son.Position(), std::min<Frame>(heard, 1000)) << "tick " << tick;
        if (heard > behind && heard < 1000) {
            EXPECT_EQ(server.Played().back(), int16_t(son.Position() - behind)) << "what is heard is elsewhere";
        }
        EXPECT_EQ(son.GetMode() == sound::Mode::Playing, heard < 1000);
        Run(Tick);
    }
    EXPECT_EQ(son.Position(), son.Length());
    son.Play();
    EXPECT_EQ(son.Position(), 0);
    EXPECT_EQ(son.GetMode(), sound::Mode::Playing);
}

// Stop is heard at once, however far ahead the server was given the buzz.
// Play goes on from where it stood.
TEST_P(TimelineTest, StopIsHeardAtOnceAndPlayGoesOnFromWhereItStood)
{
    sound::MediaPlayer son(sounds, "mous.wav");
    son.Play();
    Run(300);
    son.Stop();
    EXPECT_EQ(son.Position(), 300);
    Frame stopped = server.Heard();
    Run(200);
    son.Play();
    Run(1000);
    const std::vector<int16_t>& played = server.Played();
    for (Frame f = stopped; f < stopped + 200; ++f)
        ASSERT_EQ(played.at(size_t(f)), 0) << "still sounding " << f - stopped << " ms after Stop";
    for (Frame f = stopped + 200; f < stopped + 900; ++f)
        ASSERT_EQ(played.at(size_t(f)), int16_t(f - stopped - 200 + 301)) << "not where it stood";
}

// At the squash: the buzz stopped, the squish played, at one tick. The
// squish is heard from then on, whole and alone.
TEST_P(TimelineTest, TheSquishReplacesTheBuzz)
{
    sound::MediaPlayer son(sounds, "mous.wav");
    sound::MediaPlayer pouic(sounds, "prrr.wav");
    son.Play();
    Run(500, [&] { sound::BuzzKeepAlive(son); });
    son.Stop();
    pouic.Play();
    Frame touched = server.Heard();
    Run(700);
    const std::vector<int16_t>& played = server.Played();
    for (Frame i = 0; i < 400; ++i)
        ASSERT_EQ(played.at(size_t(touched + i)), int16_t(10000 + i)) << i << " ms after the touch";
    for (Frame i = 400; i < 600; ++i)
        ASSERT_EQ(played.at(size_t(touched + i)), 0) << i << " ms after the touch";
}

// Played again in its last ticks, and then not rewound (the insect settled
// as it ended, say): what was lined up of its start is taken back within
// three ticks of its end.
TEST_P(TimelineTest, ALinedUpStartNotTakenUpIsTakenBack)
{
    sound::MediaPlayer son(sounds, "mous.wav");
    Frame end = server.Heard() + 1000;
    son.Play();
    Run(900);
    son.Play(); // in the last 200 ms, as the keep-alive does
    Run(1100);
    const std::vector<int16_t>& played = server.Played();
    size_t sounding = 0;
    for (Frame f = end; f < end + 900; ++f)
        sounding += played.at(size_t(f)) != 0 ? 1 : 0;
    EXPECT_LE(sounding, size_t(Timeline::LinedUpWait.count() + 10)) << "the start sounded on";
    EXPECT_EQ(son.Position(), son.Length());
    EXPECT_EQ(son.GetMode(), sound::Mode::Stopped);
}

// Two sounds at once are heard mixed, and a loud mix is clipped, not
// wrapped.
TEST_P(TimelineTest, TwoSoundsAtOnceAreMixed)
{
    sounds.files["mous.wav"] = std::vector<int16_t>(500, 20000);
    sounds.files["prrr.wav"] = std::vector<int16_t>(500, -5000);
    sound::MediaPlayer son(sounds, "mous.wav");
    sound::MediaPlayer pouic(sounds, "prrr.wav");
    son.Play();
    Run(100);
    pouic.Play();
    Frame both = server.Heard();
    Run(600);
    const std::vector<int16_t>& played = server.Played();
    EXPECT_EQ(played.at(size_t(both + 100)), 15000);
    sounds.files["mous.wav"] = std::vector<int16_t>(500, 30000);
    sound::MediaPlayer loud(sounds, "mous.wav");
    sound::MediaPlayer louder(sounds, "mous.wav");
    loud.Play();
    louder.Play();
    Frame loudBoth = server.Heard();
    Run(300);
    EXPECT_EQ(server.Played().at(size_t(loudBoth + 100)), 32767);
}

// The stream is lost: every sound stands where it was heard, not playing,
// and goes on from there on the next stream's time line.
TEST_P(TimelineTest, ASoundStandsWhereItWasHeardWhenTheStreamGoes)
{
    sound::MediaPlayer son(sounds, "mous.wav");
    son.Play();
    Run(400);
    timeline.Restart(server.Heard());
    VirtualServer next(GetParam());
    EXPECT_EQ(timeline.Position(0, next.Heard()), 400);
    EXPECT_FALSE(timeline.Sounding(0, next.Heard()));
    Frame from = next.Heard();
    timeline.Play(0, from);
    Device::Sync(timeline, next);
    next.Play(1000);
    EXPECT_EQ(next.Played().at(size_t(from + 100)), int16_t(401 + 100));
    EXPECT_EQ(next.Played().at(size_t(from + 700)), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, TimelineTest, testing::ValuesIn(Servers),
    [](const testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::platform::pulse
