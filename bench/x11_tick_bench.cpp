// One tick of flight on a real X server (DISPLAY), drawing on its root window:
// the client's cost alone, and with the server's work waited for.
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/memory/memory.h"
#include "platform/x11/x11_internal.h"
#undef Below // Xlib's stacking constant, not our random source

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

using namespace tarvick;

struct X11Flight {
    X11Flight()
    {
        random.SetFallback([this](int32_t n) { return lcg.Below(n); });
        random.keepDraws = false;
        sound.keepLog = false;
    }
    platform::x11::CloseSignals signals;
    platform::x11::Connection connection;
    platform::x11::X11Screen screen { connection };
    platform::x11::X11Pointer pointer { connection };
    platform::x11::X11Shell shell { connection, signals };
    platform::LcgRandom lcg { 1 };
    platform::memory::ScriptedRandom random;
    platform::memory::VirtualClock clock;
    platform::memory::RecordingErrorBox errorBox;
    platform::memory::RecordingSound sound { clock };
    bool filesAdded = (sound.AddFile("mous.wav", 1000), sound.AddFile("prrr.wav", 400), true);
    platform::Platform platform { screen, pointer, random, shell, errorBox, sound };
    std::ostringstream log;
    app::Application application { shell, errorBox, log };
    app::TForm1 form { application, platform };
};

void Run(benchmark::State& state, bool waitForServer)
{
    X11Flight flight;
    Display* display = flight.connection.Get().display;
    for (auto _ : state) {
        flight.form.OnTimer();
        if (waitForServer)
            XSync(display, False);
        else
            XFlush(display);
    }
    state.counters["ticks"] = double(state.iterations());
}

void TickOnX11(benchmark::State& state) { Run(state, false); }
void TickOnX11WithServer(benchmark::State& state) { Run(state, true); }
BENCHMARK(TickOnX11);
BENCHMARK(TickOnX11WithServer);

} // namespace

BENCHMARK_MAIN();
