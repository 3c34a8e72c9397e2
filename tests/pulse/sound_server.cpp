/*
 * Lets tests run against a PulseAudio or PipeWire server of their own. One variant holds the
 * chosen server, and calls to it pass through a single dispatch helper. Environment changes last
 * as long as the object that made them, so it must outlive the code that relies on them. The loop
 * helpers turn the event loop on the calling thread, for a set time or until a condition holds.
 */
#include "sound_server.h"

#include <algorithm>

namespace tarvick::platform::pulse {

ClientEnv::ClientEnv(const e2e::EnvChanges& env)
{
    for (const auto& [name, value] : env) {
        const char* old = std::getenv(name.c_str());
        // Copied before Set can invalidate getenv's pointer; nullopt marks a variable that was
        // unset, so the destructor removes it instead of leaving it empty.
        saved_.push_back({ name, old ? std::optional<std::string>(old) : std::nullopt });
        Set(name, value);
    }
}

ClientEnv::~ClientEnv()
{
    for (const auto& [name, value] : saved_)
        Set(name, value);
}

void ClientEnv::Set(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

void RunLoop(EventLoop& loop, milliseconds duration)
{
    Clock::time_point until = Clock::now() + duration;
    while (Clock::now() < until)
        loop.Turn(until);
    // Even a zero duration gets one turn, with a deadline already reached.
    loop.Turn(Clock::now());
}

bool RunUntil(EventLoop& loop, const std::function<bool()>& done, milliseconds limit)
{
    Clock::time_point until = Clock::now() + limit;
    // The condition is asked before the clock, so one met during the last 5 ms slice still counts,
    // even slightly past the limit.
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        RunLoop(loop, milliseconds { 5 });
    }
    return true;
}

TestServer::TestServer(Server kind, const std::filesystem::path& dir)
{
    if (kind == Server::PulseAudio)
        server_.emplace<e2e::PulseAudio>(dir);
    else
        server_.emplace<e2e::PipeWire>(dir);
}

namespace {

// Both calls must return the same type, as it is deduced; an empty variant throws
// std::bad_variant_access.
template <typename F>
auto On(const std::variant<std::monostate, e2e::PulseAudio, e2e::PipeWire>& server, F f)
{
    if (auto* pulse = std::get_if<e2e::PulseAudio>(&server))
        return f(const_cast<e2e::PulseAudio&>(*pulse));
    return f(const_cast<e2e::PipeWire&>(std::get<e2e::PipeWire>(server)));
}

} // namespace

e2e::EnvChanges TestServer::ClientEnv() const
{
    return On(server_, [](auto& s) { return s.ClientEnv(); });
}

e2e::Recorder TestServer::Record(const std::filesystem::path& file, e2e::RecorderLatency latency) const
{
    return On(server_, [&](auto& s) { return s.Record(file, latency); });
}

std::string TestServer::Pactl(const std::vector<std::string>& args) const
{
    return On(server_, [&](auto& s) { return s.Pactl(args); });
}

void TestServer::Kill()
{
    On(server_, [](auto& s) { s.Kill(); return 0; });
}

void TestServer::Restart()
{
    On(server_, [](auto& s) { s.Restart(); return 0; });
}

void TestServer::Signal(int signal)
{
    On(server_, [&](auto& s) { s.Signal(signal); return 0; });
}

std::string Name(const Listening& row)
{
    std::string name = row.server == Server::PulseAudio ? "PulseAudio" : "PipeWire";
    // Keeps test names distinct within a suite: PulseAudio at Low10ms becomes
    // "PulseAudioRecordedAt10ms".
    return row.latency == e2e::RecorderLatency::Low10ms ? name + "RecordedAt10ms" : name;
}

} // namespace tarvick::platform::pulse
