// The flight is integer arithmetic plus one extended-precision rounding a
// tick; every build must fly the same path. The path was recorded once, from
// a build whose first ticks agree with the worked example ((111, 89), then
// (123, 80)); a build that strays says at which checkpoint and how.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace tarvick::app {
namespace {

using platform::LcgRandom;
using platform::memory::MemoryPlatform;

std::string Describe(const insect::InsectState& s)
{
    std::ostringstream text;
    text << "at (" << s.x << ", " << s.y << ") v (" << s.vx << ", " << s.vy << ") centre (" << s.centreX << ", "
         << s.centreY << ") turn " << s.turn << (s.wingsUp ? " up" : " down") << (s.flying ? " flying" : " resting");
    return text.str();
}

struct Checkpoint {
    int tick;
    const char* state;
};

// The state after these ticks, and the hash of every tick's state up to the
// last of them.
const Checkpoint Recorded[] = {
    { 1, "at (111, 89) v (11, -11) centre (200, 200) turn 1 up flying" },
    { 2, "at (123, 80) v (12, -9) centre (200, 200) turn 1 down flying" },
    { 3, "at (136, 72) v (13, -8) centre (200, 200) turn 1 up flying" },
    { 10, "at (238, 56) v (15, 2) centre (200, 200) turn 1 down flying" },
    { 30, "at (467, 93) v (3, -15) centre (387, 90) turn -1 down flying" },
    { 100, "at (245, 47) v (-6, 14) centre (387, 90) turn -1 down flying" },
    { 300, "at (277, 314) v (-14, -5) centre (250, 425) turn -1 down flying" },
    { 1000, "at (379, 524) v (12, -9) centre (358, 521) turn -1 down flying" },
    { 3000, "at (571, 146) v (6, 14) centre (447, 182) turn 1 up resting" },
    { 10000, "at (848, 110) v (-12, -9) centre (924, 30) turn 1 up flying" },
    { 30000, "at (12, 421) v (7, 13) centre (142, 335) turn -1 down flying" },
    { 100000, "at (459, 934) v (10, -11) centre (259, 778) turn -1 up resting" },
};
constexpr uint64_t RecordedHash = 13421513010860166406u;

TEST(Path, TheSameOnEveryBuild)
{
    MemoryPlatform p;
    LcgRandom lcg { 20261218 };
    p.random.SetFallback([&](int32_t n) { return lcg.Below(n); });
    p.sound.keepLog = false;
    p.random.keepDraws = false;
    p.shell.trace = nullptr;
    p.sound.trace = nullptr;
    p.random.trace = nullptr;
    p.pointer.position = { INT32_MIN / 2, INT32_MIN / 2 }; // never reached
    p.screen.Resize(1024, 768);
    std::ostringstream log;
    Application application { p.shell, p.errorBox, log };
    TForm1 form(application, p.platform);

    uint64_t hash = 1469598103934665603u;
    auto mix = [&](int32_t v) { hash = (hash ^ uint32_t(v)) * 1099511628211u; };
    const Checkpoint* next = std::begin(Recorded);
    for (int tick = 1; next != std::end(Recorded); ++tick) {
        form.OnTimer();
        const auto& s = form.insect;
        for (int32_t v : { s.x, s.y, s.vx, s.vy, s.centreX, s.centreY, s.turn, int32_t(s.wingsUp), int32_t(s.flying) })
            mix(v);
        if (tick == next->tick) {
            ASSERT_EQ(Describe(s), next->state) << "the path strays by tick " << tick << " (the last checkpoint met: "
                                                << (next == std::begin(Recorded) ? 0 : next[-1].tick) << ")";
            ++next;
        }
    }
    EXPECT_EQ(hash, RecordedHash) << "every checkpoint met, yet some tick between them differs";
}

} // namespace
} // namespace tarvick::app
