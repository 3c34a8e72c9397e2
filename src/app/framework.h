// The little of an application framework that Tarvick needs: the application
// object with its message loop and error reporting, and a timer component.
#pragma once

#include "platform/platform.h"

#include <exception>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <source_location>
#include <string>
#include <string_view>

namespace tarvick::app {

class Application {
public:
    Application(platform::Shell& shell, platform::ErrorBox& errorBox, std::ostream& log);

    bool ShowMainForm = true; // there is no form to show; kept for the entry's order
    void Initialize() { }
    void SetTitle(std::string title);
    // The caption of its error boxes.
    const std::string& Title() const { return title_; }

    // Runs the message loop; returns the quit code.
    int Run(platform::ShellEvents& mainForm);
    void Terminate(int code = 0) { shell_.PostQuit(code); }

    // Runs handler, reporting what it throws the way the framework reports
    // any handler's error, and goes on. A fault is reported once an
    // episode: when a handler first fails with it. The episode lasts while
    // that handler keeps failing, with this fault or another, and ends the
    // first time it completes without an error; the fault is reported again
    // if it comes back after that. Handlers are told apart by the place that
    // guards them.
    void Guard(const std::function<void()>& handler, std::source_location where = std::source_location::current());
    // One line on the log and, unless a box is open already (a box's own
    // loop may deliver more failing events), a box.
    void ShowException(const std::exception& error);

private:
    platform::Shell& shell_;
    platform::ErrorBox& errorBox_;
    std::ostream& log_;
    std::string title_;
    bool boxOpen_ = false;
    // The faults of each handler's episode, by the handler's place.
    std::map<std::pair<const char*, unsigned>, std::set<std::string>> episodes_;
};

// Box text: the error's text followed by a full stop, whatever it ends in.
std::string ErrorBoxText(std::string_view message);

// The platform's report of an error: one line on the log, "tarvick: " and
// the error's text, and, given a box, the box, captioned `caption`. A box
// that cannot be shown is one more line.
void ReportError(std::ostream& log, platform::ErrorBox* box, std::string_view caption, std::string_view message);

class Timer {
public:
    Timer(platform::Shell& shell, platform::Milliseconds interval, std::function<void()> onTimer);
    ~Timer();

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // From the loop: the timer's event, if it is still enabled.
    void Fire();

private:
    platform::Shell& shell_;
    platform::Milliseconds interval_;
    std::function<void()> onTimer_;
    bool enabled_ = false;
};

} // namespace tarvick::app
