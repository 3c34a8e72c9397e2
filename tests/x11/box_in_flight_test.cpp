// A fault in flight, as the framework reports it on X11: one line, and a box
// whose text is the error's followed by a full stop, read back from the
// server while the insect flies on under it.
#include <gtest/gtest.h>

#include "app/form1.h"
#include "platform/scripted_random.h"
#include "platform/x11/x11_internal.h"
#include "x_server.h"

#include <atomic>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvick::platform::x11::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The second Play (the first tick's) fails with `text`, once, as a device
// that went away in flight tells it.
class FailingSound final : public Sound {
public:
    explicit FailingSound(std::string text)
        : text_(std::move(text))
    {
    }
    std::unique_ptr<SoundDevice> Open(const std::string&) override { return std::make_unique<Device>(text_); }

private:
    struct Device final : SoundDevice {
        explicit Device(const std::string& text)
            : text(text)
        {
        }
        void Play() override
        {
            if (++plays == 2)
                throw std::runtime_error(text);
        }
        void Stop() override { }
        void SeekToStart() override { }
        int32_t Position() override { return 0; }
        int32_t Length() override { return 1000; }
        bool Playing() override { return false; }
        const std::string& text;
        int plays = 0;
    };
    std::string text_;
};

struct Case {
    const char* name;
    const char* error;
    const char* box;
};

void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class BoxInFlight : public testing::TestWithParam<Case> {
protected:
    ~BoxInFlight() override { DropPendingCloseSignals(); }
};

TEST_P(BoxInFlight, HoldsTheErrorsTextAndAFullStopWhileTheInsectFlies)
{
    XServer server({ "800x600x24" });
    X11Platform on(server.Name(), DrawingMode::Root);
    X11ErrorBox errorBox(on.connection, on.shell);
    // Never resting: only a held loop keeps it still.
    ScriptedMoodRandom random({}, SteadyFlightSeed);
    FailingSound sound(GetParam().error);
    Platform platform { on.screen, on.pointer, random, on.shell, errorBox, sound };
    e2e::Xvfb& x = server.X();
    x.MovePointer(799, 599);

    std::atomic<bool> boxSeen = false, textSeen = false;
    std::atomic<int> changes = 0;
    // The user, on a thread and a connection of the test's own; every wait
    // bounded, and the program closed at the end whatever was seen.
    std::thread user([&] {
        std::optional<e2e::MappedWindow> box;
        for (Clock::time_point deadline = Clock::now() + 5s; !box && Clock::now() < deadline;) {
            for (const e2e::MappedWindow& window : x.MappedChildren())
                if (window.name == "Tarvick")
                    box = window;
            std::this_thread::sleep_for(10ms);
        }
        if (box) {
            boxSeen = true;
            for (Clock::time_point deadline = Clock::now() + 2s; !textSeen && Clock::now() < deadline;) {
                textSeen = x.WindowShowsText(box->id, "fixed", GetParam().box);
                std::this_thread::sleep_for(20ms);
            }
            // The screen beside the box changes: the insect flies on.
            e2e::RgbImage last = x.Capture();
            for (Clock::time_point deadline = Clock::now() + 3s; changes < 3 && Clock::now() < deadline;) {
                std::this_thread::sleep_for(100ms);
                e2e::RgbImage now = x.Capture();
                for (int py = 0; py < now.height; ++py)
                    for (int px = 0; px < now.width; ++px)
                        if (now.At(px, py) != last.At(px, py)
                            && !(px >= box->x && px < box->x + box->width + 2 && py >= box->y && py < box->y + box->height + 2)) {
                            ++changes;
                            py = now.height;
                            break;
                        }
                last = std::move(now);
            }
        }
        kill(getpid(), SIGTERM);
    });
    std::ostringstream log;
    int status = app::RunTarvick(platform, log);
    user.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(boxSeen) << "no box; the log: " << log.str();
    EXPECT_TRUE(textSeen) << "the box does not say \"" << GetParam().box << "\"";
    EXPECT_GE(changes, 3) << "the insect stood still under the box";
    EXPECT_EQ(log.str(), std::string("tarvick: ") + GetParam().error + "\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, BoxInFlight,
    testing::Values(Case { "EndingInAWord", "cannot play mous.wav: busy", "cannot play mous.wav: busy." },
        Case { "EndingInAFullStop", "the device says: try again later.", "the device says: try again later.." }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvick::platform::x11::test
