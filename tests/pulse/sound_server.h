// What the sound layer's tests share: a sound server of either kind of the
// test's own, the process reaching it alone, and the program's loop run for
// a while.
#pragma once

#include "harness/pipewire.h"
#include "harness/temp_dir.h"
#include "platform/pulse/pulse.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvick::platform::pulse {

using e2e::Clock;
using e2e::milliseconds;

// The process's environment made to reach `env`'s server only, for a while.
class ClientEnv {
public:
    explicit ClientEnv(const e2e::EnvChanges& env);
    ~ClientEnv();
    ClientEnv(const ClientEnv&) = delete;
    ClientEnv& operator=(const ClientEnv&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The program's loop, for `duration`. Its turns go on in the program, each
// doing first what the last wakeup brought due: so once more here, without
// a wait, before the test looks.
void RunLoop(EventLoop& loop, milliseconds duration);
// Runs the loop until `done` holds, up to `limit`.
bool RunUntil(EventLoop& loop, const std::function<bool()>& done, milliseconds limit = milliseconds { 5000 });

enum class Server { PulseAudio, PipeWire };

// One server of either kind, of the test's own.
class TestServer {
public:
    TestServer(Server kind, const std::filesystem::path& dir);
    e2e::EnvChanges ClientEnv() const;
    e2e::Recorder Record(const std::filesystem::path& file, e2e::RecorderLatency latency) const;
    std::string Pactl(const std::vector<std::string>& args) const;
    void Kill();
    void Restart();
    void Signal(int signal);

private:
    std::variant<std::monostate, e2e::PulseAudio, e2e::PipeWire> server_;
};

// Which server, and which recorder listens: one that asks for no latency,
// or (rows named for it) one that asks for 10 ms.
struct Listening {
    Server server;
    e2e::RecorderLatency latency = e2e::RecorderLatency::Server;
};

std::string Name(const Listening& row);

} // namespace tarvick::platform::pulse
