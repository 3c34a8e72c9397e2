// Membership of the desktop session: a client of the XSMP session manager
// named by SESSION_MANAGER.
#pragma once

#include <functional>
#include <memory>

namespace tarvick::platform::x11 {

class SessionClient {
public:
    // Null without SESSION_MANAGER, or, with one line on stderr, when the
    // manager cannot be joined. onDie runs when the manager ends the session.
    static std::unique_ptr<SessionClient> Join(std::function<void()> onDie);
    ~SessionClient();
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    int Fd() const;
    // Handles what the manager has sent. False once the connection is gone.
    bool Process();

    struct Impl;
    explicit SessionClient(std::unique_ptr<Impl> impl); // from Join

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvick::platform::x11
