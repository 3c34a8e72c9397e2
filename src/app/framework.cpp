#include "app/framework.h"

namespace tarvick::app {

Application::Application(platform::Shell& shell, platform::ErrorBox& errorBox, std::ostream& log)
    : shell_(shell)
    , errorBox_(errorBox)
    , log_(log)
{
}

void Application::SetTitle(std::string title)
{
    title_ = std::move(title);
    shell_.SetTitle(title_);
}

int Application::Run(platform::ShellEvents& mainForm)
{
    return shell_.Run(mainForm);
}

void Application::Guard(const std::function<void()>& handler, std::source_location where)
{
    // No allocation: a handler that succeeds costs a look-up in an empty map.
    std::pair<const char*, unsigned> place { where.file_name(), unsigned(where.line()) };
    try {
        handler();
    } catch (const std::exception& error) {
        // A fault that fails every tick would otherwise report itself
        // twenty times a second.
        if (episodes_[place].insert(error.what()).second)
            ShowException(error);
        return;
    }
    episodes_.erase(place);
}

// As the framework's box has it: a text that ends in a full stop gets one
// more.
std::string ErrorBoxText(std::string_view message)
{
    return std::string(message) + '.';
}

void ReportError(std::ostream& log, platform::ErrorBox* box, std::string_view caption, std::string_view message)
{
    log << "tarvick: " << message << std::endl;
    if (!box)
        return;
    try {
        box->Show(caption, ErrorBoxText(message));
    } catch (const std::exception& boxError) {
        log << "tarvick: cannot show the error box: " << boxError.what() << std::endl;
    }
}

void Application::ShowException(const std::exception& error)
{
    // A box's own loop may deliver more failing events: no stack of boxes.
    bool first = !boxOpen_;
    boxOpen_ = true;
    ReportError(log_, first ? &errorBox_ : nullptr, Title(), error.what());
    if (first)
        boxOpen_ = false;
}

Timer::Timer(platform::Shell& shell, platform::Milliseconds interval, std::function<void()> onTimer)
    : shell_(shell)
    , interval_(interval)
    , onTimer_(std::move(onTimer))
{
    SetEnabled(true);
}

Timer::~Timer()
{
    if (enabled_)
        shell_.StopTimer();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        shell_.StartTimer(interval_);
    else
        shell_.StopTimer();
}

void Timer::Fire()
{
    if (enabled_)
        onTimer_();
}

} // namespace tarvick::app
