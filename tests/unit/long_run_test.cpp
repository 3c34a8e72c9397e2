// Whole-program runs over many ticks on the in-memory platform.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <sstream>

namespace {
std::atomic<long> liveAllocations { 0 };
std::atomic<long> allocations { 0 };
} // namespace

// Counts what the ticks allocate.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    ++allocations;
    ++liveAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    if (p) {
        --liveAllocations;
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tarvick::app {
namespace {

using platform::LcgRandom;
using platform::memory::MemoryPlatform;

struct LongRun : testing::Test {
    LongRun()
    {
        p.random.SetFallback([this](int32_t n) { return lcg.Below(n); });
        p.sound.keepLog = false;
        p.random.keepDraws = false;
        p.trace.reserve(64);
        p.shell.trace = nullptr;
        p.sound.trace = nullptr;
        p.random.trace = nullptr;
        p.pointer.position = { INT32_MIN / 2, INT32_MIN / 2 }; // never reached
    }

    MemoryPlatform p;
    LcgRandom lcg { 20261218 };
    std::ostringstream log;
    Application application { p.shell, p.errorBox, log };
};

// About six days of flight. On a screen this small the insect soon escapes
// for good (centre switches need it on the screen); starting it 30000 pixels
// out, its spiral's radius squared passes 2^31 on the way.
TEST_F(LongRun, TenMillionTicksWithAnEscapedInsectRestingAndWaking)
{
    p.screen.Resize(64, 48);
    TForm1 form(application, p.platform);
    form.insect.x = 30'000;
    const platform::Point away = p.pointer.position;
    long rests = 0, wakes = 0;
    int64_t farthest = 0; // radius squared
    long liveBefore = liveAllocations, allocationsBefore = allocations;

    for (long tick = 0; tick < 10'000'000; ++tick) {
        bool wasFlying = form.insect.flying;
        // Now and then the pointer comes within 50 pixels of a resting insect.
        p.pointer.position = (!wasFlying && tick % 97 == 0)
            ? platform::Point { form.insect.x + 60, form.insect.y + 10 }
            : away;
        form.OnTimer();
        rests += wasFlying && !form.insect.flying;
        wakes += !wasFlying && form.insect.flying;
        ASSERT_LE(std::abs(form.insect.vx), 15) << "tick " << tick;
        ASSERT_LE(std::abs(form.insect.vy), 15) << "tick " << tick;
        int64_t dx = form.insect.x - form.insect.centreX, dy = form.insect.y - form.insect.centreY;
        farthest = std::max(farthest, dx * dx + dy * dy);
    }

    EXPECT_FALSE(p.shell.quitCode.has_value());
    EXPECT_TRUE(p.errorBox.shown.empty()) << p.errorBox.shown.front();
    EXPECT_GT(rests, 10'000);
    EXPECT_GT(wakes, 10'000);
    EXPECT_GT(farthest, int64_t { INT32_MAX }) << "the spiral went far enough";
    EXPECT_EQ(liveAllocations - liveBefore, 0) << "memory grew";
    EXPECT_LT(allocations - allocationsBefore, 100) << "ticks allocate";
}

} // namespace
} // namespace tarvick::app
