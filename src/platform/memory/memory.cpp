/*
 * Simulates a platform in memory: pixels sit in vectors and time is a number that Run and Sleep
 * move forward. Sound positions are computed from that same clock when asked, so playback advances
 * without work of its own. Each device writes to a record that RecordingSound keeps by file name,
 * so the state can still be read after the device has closed. MemoryPlatform joins the trace
 * callbacks into one list, giving a single order of calls.
 */
#include "platform/memory/memory.h"

#include <algorithm>
#include <stdexcept>

namespace tarvick::platform::memory {

MemoryBitmap::MemoryBitmap(int side, Rgb fill)
    : side_(side)
    , pixels_(size_t(side) * side, fill)
{
}

MemoryScreen::MemoryScreen(int32_t width, int32_t height, Rgb fill)
{
    Resize(width, height, fill);
}

void MemoryScreen::Resize(int32_t width, int32_t height, Rgb fill)
{
    size_ = { width, height };
    pixels_.assign(size_t(width) * height, fill);
}

void MemoryScreen::Fill(const std::function<Rgb(int32_t, int32_t)>& colour)
{
    for (int32_t y = 0; y < size_.height; ++y)
        for (int32_t x = 0; x < size_.width; ++x)
            At(x, y) = colour(x, y);
}

Size MemoryScreen::ScreenSize()
{
    return size_;
}

std::unique_ptr<Bitmap> MemoryScreen::CreateBitmap(int side, std::span<const Rgb> pixels)
{
    if (pixels.size() != size_t(side) * side)
        throw std::invalid_argument("bitmap pixels do not match its side");
    auto bitmap = std::make_unique<MemoryBitmap>(side);
    // Rows lie top first without padding in both, so one straight copy does.
    std::copy(pixels.begin(), pixels.end(), &bitmap->At(0, 0));
    return bitmap;
}

std::unique_ptr<Bitmap> MemoryScreen::CreateCompatibleBitmap(int side)
{
    // Undefined contents: a colour no test draws.
    return std::make_unique<MemoryBitmap>(side, 0x123456);
}

// Gives half-open ranges. With side 32 on a 640 wide screen, x = -10 gives 10 to 32, x = 630 gives
// 0 to 10, and x = 700 gives 0 to 0, so the copy loops do nothing. The 64-bit corner keeps the
// subtractions from overflowing.
MemoryScreen::Clip MemoryScreen::ClipBlock(int32_t x, int32_t y, int side) const
{
    auto clamp = [side](int64_t corner, int32_t extent) {
        return std::pair<int, int> { int(std::clamp<int64_t>(-corner, 0, side)),
                                     int(std::clamp<int64_t>(extent - corner, 0, side)) };
    };
    auto [left, right] = clamp(x, size_.width);
    auto [top, bottom] = clamp(y, size_.height);
    return { left, right, top, bottom };
}

void MemoryScreen::CopyFromScreen(int32_t x, int32_t y, Bitmap& dst)
{
    auto& to = static_cast<MemoryBitmap&>(dst);
    Clip c = ClipBlock(x, y, to.Side());
    for (int j = c.top; j < c.bottom; ++j)
        for (int i = c.left; i < c.right; ++i)
            to.At(i, j) = At(x + i, y + j);
}

void MemoryScreen::CopyToScreen(const Bitmap& src, int32_t x, int32_t y)
{
    const auto& from = static_cast<const MemoryBitmap&>(src);
    Clip c = ClipBlock(x, y, from.Side());
    for (int j = c.top; j < c.bottom; ++j)
        for (int i = c.left; i < c.right; ++i)
            At(x + i, y + j) = from.At(i, j);
}

void MemoryScreen::AndInto(const Bitmap& src, Bitmap& dst)
{
    const auto& from = static_cast<const MemoryBitmap&>(src);
    auto& to = static_cast<MemoryBitmap&>(dst);
    // The loops follow dst's side, so src must be at least as large.
    for (int j = 0; j < to.Side(); ++j)
        for (int i = 0; i < to.Side(); ++i)
            to.At(i, j) &= from.At(i, j);
}

ScriptedRandom::ScriptedRandom()
    : fallback_([](int32_t) { return 0; })
{
}

void ScriptedRandom::Script(std::initializer_list<int32_t> values)
{
    scripted_.insert(scripted_.end(), values.begin(), values.end());
}

int32_t ScriptedRandom::Below(int32_t n)
{
    if (keepDraws)
        draws_.push_back(n);
    if (scripted_.empty())
        return fallback_(n);
    // Returned as scripted, without reduction to n: the script itself must keep to the caller's
    // range.
    int32_t value = scripted_.front();
    scripted_.pop_front();
    return value;
}

VirtualShell::VirtualShell(VirtualClock& clock)
    : clock_(clock)
{
}

void VirtualShell::Trace(std::string_view what)
{
    if (trace)
        trace(what);
}

void VirtualShell::At(int64_t time, std::function<void(ShellEvents&)> action)
{
    // Actions with equal times keep the order in which they were added.
    scheduled_.emplace(time, std::move(action));
}

void VirtualShell::SetTitle(std::string_view title_)
{
    title = title_;
}

void VirtualShell::HideApplicationWindow()
{
    applicationHidden = true;
    Trace("HideApplicationWindow");
}

void VirtualShell::StartTimer(Milliseconds interval)
{
    timerInterval_ = interval;
    // Starting again drops the old deadline: the next tick is a full interval from now.
    nextTick_ = clock_.now + interval.count();
    Trace("StartTimer");
}

void VirtualShell::StopTimer()
{
    timerInterval_.reset();
    Trace("StopTimer");
}

int VirtualShell::Run(ShellEvents& events)
{
    Trace("Run");
    while (!quitCode) {
        bool tickDue = timerInterval_.has_value();
        bool actionDue = !scheduled_.empty();
        if (!tickDue && !actionDue)
            return RunLimitReached; // nothing could ever end the loop
        int64_t next = actionDue ? scheduled_.begin()->first : nextTick_;
        // On a tie the action goes first: with a tick and an action both at 100, the action runs,
        // then the tick.
        bool tick = tickDue && (!actionDue || nextTick_ < next);
        if (tick)
            next = nextTick_;
        // Checked before the clock moves, so an event exactly at the limit still runs.
        if (next > runLimit_)
            return RunLimitReached;
        // A Sleep in a handler may have passed this deadline already; the late event then runs at
        // the present time, as the clock must not go back.
        clock_.now = std::max(clock_.now, next);
        if (tick) {
            // Counted from the deadline, not the clock, so late ticks are caught up: at interval
            // 100, a tick at 100 that sleeps 250 is followed by two at 350, then one at 400. Done
            // before OnTimer, which may stop or restart the timer.
            nextTick_ += timerInterval_->count();
            ++ticks;
            if (recordTickTimes)
                tickTimes.push_back(clock_.now);
            events.OnTimer();
        } else {
            auto action = std::move(scheduled_.begin()->second);
            // Taken out before it runs, as the action may schedule others and change which is
            // first.
            scheduled_.erase(scheduled_.begin());
            action(events);
        }
    }
    return *quitCode;
}

void VirtualShell::PostQuit(int code)
{
    // The first code stands; later calls are only traced.
    if (!quitCode)
        quitCode = code;
    Trace("PostQuit");
}

void VirtualShell::Sleep(Milliseconds duration)
{
    sleeps.push_back(duration);
    clock_.now += duration.count();
    Trace("Sleep");
}

void RecordingErrorBox::Show(std::string_view caption, std::string_view text)
{
    shown.push_back(std::string(caption) + ": " + std::string(text));
    if (whileOpen)
        whileOpen();
}

int64_t RecordingSound::DeviceState::PositionAt(int64_t now) const
{
    if (!playing)
        return positionAtStart;
    // Started at 500 from position 200 with length 1000, it stands at 600 when the clock reads
    // 900, and stays at 1000 from 1300 on.
    return std::min<int64_t>(length, positionAtStart + (now - startedAt));
}

namespace {

class RecordingDevice final : public SoundDevice {
public:
    RecordingDevice(RecordingSound& sound, std::string file, RecordingSound::DeviceState& state)
        : sound_(sound)
        , file_(std::move(file))
        , state_(state)
    {
        // Opening a file again rewinds the record, keeping only the length.
        state_ = { state_.length, 0, 0, false, true };
    }
    ~RecordingDevice() override
    {
        // The position must be taken before playing is cleared, since PositionAt stops counting
        // without it.
        state_.positionAtStart = state_.PositionAt(sound_.clock.now);
        state_.playing = false;
        state_.open = false;
        sound_.Record(file_, "Close");
    }
    void Play() override
    {
        state_.positionAtStart = state_.PositionAt(sound_.clock.now);
        state_.startedAt = sound_.clock.now;
        state_.playing = true;
        sound_.Record(file_, "Play");
    }
    void Stop() override
    {
        state_.positionAtStart = state_.PositionAt(sound_.clock.now);
        state_.playing = false;
        sound_.Record(file_, "Stop");
    }
    void SeekToStart() override
    {
        // Leaves playing as it is: a device that plays goes on from the start.
        state_.positionAtStart = 0;
        state_.startedAt = sound_.clock.now;
        sound_.Record(file_, "Seek");
    }
    int32_t Position() override { return int32_t(state_.PositionAt(sound_.clock.now)); }
    int32_t Length() override { return state_.length; }
    // The flag stays set when the file runs out, so the end is found by position.
    bool Playing() override { return state_.playing && state_.PositionAt(sound_.clock.now) < state_.length; }

private:
    RecordingSound& sound_;
    std::string file_;
    RecordingSound::DeviceState& state_;
};

} // namespace

RecordingSound::RecordingSound(VirtualClock& clock_)
    : clock(clock_)
{
}

void RecordingSound::AddFile(const std::string& name, int32_t lengthMs)
{
    lengths_[name] = lengthMs;
    broken_.erase(name);
}

void RecordingSound::AddBrokenFile(const std::string& name, std::string error)
{
    broken_[name] = std::move(error);
}

RecordingSound::DeviceState* RecordingSound::State(const std::string& name)
{
    auto it = states_.find(name);
    return it == states_.end() ? nullptr : &it->second;
}

void RecordingSound::Record(const std::string& file, std::string_view what)
{
    if (!keepLog)
        return;
    std::string entry = file + " " + std::string(what);
    log.push_back(entry);
    if (trace)
        trace(entry);
}

std::unique_ptr<SoundDevice> RecordingSound::Open(const std::string& file)
{
    // Looked up first, so a file marked broken fails even if it has a length.
    if (auto it = broken_.find(file); it != broken_.end())
        throw std::runtime_error(it->second);
    auto it = lengths_.find(file);
    if (it == lengths_.end())
        throw std::runtime_error("cannot open " + file + ": No such file or directory");
    // Map entries stay in place as others are added, so the device can hold a reference.
    DeviceState& state = states_[file];
    state.length = it->second;
    Record(file, "Open");
    return std::make_unique<RecordingDevice>(*this, file, state);
}

MemoryPlatform::MemoryPlatform()
{
    // Captures this, so the object must stay where it was built.
    auto record = [this](std::string_view what) { trace.emplace_back(what); };
    shell.trace = record;
    sound.trace = record;
    random.trace = record;
    sound.AddFile("mous.wav", 1000);
    sound.AddFile("prrr.wav", 400);
}

} // namespace tarvick::platform::memory
