// The cost of one tick of flight on the in-memory platform: the core's own
// arithmetic and the five block operations of a move.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

using namespace tarvick;

void TickInMemory(benchmark::State& state)
{
    platform::memory::MemoryPlatform p;
    platform::LcgRandom lcg { 1 };
    p.random.SetFallback([&](int32_t n) { return lcg.Below(n); });
    p.random.keepDraws = false;
    p.sound.keepLog = false;
    p.shell.trace = p.sound.trace = p.random.trace = nullptr;
    p.pointer.position = { -100000, -100000 };
    std::ostringstream log;
    app::Application application(p.shell, p.errorBox, log);
    app::TForm1 form(application, p.platform);
    for (auto _ : state) {
        form.OnTimer();
        benchmark::DoNotOptimize(form.insect);
    }
}
BENCHMARK(TickInMemory);

} // namespace

BENCHMARK_MAIN();
