// One tick of flight on a real X server (DISPLAY), drawing on its root window:
// the client's cost alone, and with the server's work waited for; and the X
// requests a tick sends (the pointer query among them, the one round trip).
#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/memory/memory.h"
#include "platform/x11/x11_internal.h"
#undef Below // Xlib's stacking constant, not our random source

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>

namespace {

using namespace tarvick;

struct X11Flight {
    explicit X11Flight(platform::x11::DrawingMode mode)
        : screen(connection, mode)
    {
        // The pointer out of the way, in the far corner.
        Display* display = connection.Get().display;
        XWarpPointer(display, None, connection.Get().root, 0, 0, 0, 0, 30000, 30000);
        XSync(display, False);
        random.SetFallback([this](int32_t n) { return lcg.Below(n); });
        random.keepDraws = false;
        sound.keepLog = false;
    }
    platform::x11::CloseSignals signals;
    platform::EventLoop loop;
    platform::x11::Connection connection;
    platform::x11::X11Screen screen;
    platform::x11::X11Pointer pointer { connection, screen };
    platform::x11::X11Shell shell { connection, signals, loop };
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

void Run(benchmark::State& state, platform::x11::DrawingMode mode, bool waitForServer)
{
    X11Flight flight(mode);
    Display* display = flight.connection.Get().display;
    int64_t ticks = 0;
    unsigned long firstRequest = XNextRequest(display);
    int64_t syncs = 0;
    for (auto _ : state) {
        // Back to the start now and then, so it flies near where it began
        // and never reaches the pointer.
        if (++ticks % 500 == 0)
            flight.form.insect = {};
        flight.form.OnTimer();
        if (waitForServer) {
            XSync(display, False);
            ++syncs;
        }
        else
            XFlush(display);
    }
    state.counters["ticks"] = double(state.iterations());
    // The benchmark's own XSyncs are one request each.
    double requests = double(XNextRequest(display) - firstRequest - syncs);
    state.counters["requests/tick"] = requests / double(std::max<int64_t>(1, ticks));
}

using platform::x11::DrawingMode;
BENCHMARK_CAPTURE(Run, Root, DrawingMode::Root, false);
BENCHMARK_CAPTURE(Run, RootWithServer, DrawingMode::Root, true);
BENCHMARK_CAPTURE(Run, Overlay, DrawingMode::Overlay, false);
BENCHMARK_CAPTURE(Run, OverlayWithServer, DrawingMode::Overlay, true);

} // namespace

BENCHMARK_MAIN();
