// tarvick.exe under Wine, from the zip a user gets, on a desktop of the test's
// own. Wine draws its screen onto the X root, so what the program paints is
// read straight off the root, as on Linux. Every test runs twice, in a prefix
// that reports Windows 7 (drawn on the screen) and in one that reports
// Windows 10 (drawn in a layered window, as on a composing desktop). Each
// test has a prefix of its own, cloned from a booted one, so the tests run in
// parallel; each ends with no wine process of its prefix left. A test that
// fails keeps the program's stderr among the artifacts, beside its pictures
// and recordings, and says where.
#pragma once

#include "harness/artifacts.h"
#include "harness/desktop.h"
#include "harness/flight_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvick::e2e {

// The Windows a prefix reports, and how Tarvick then draws.
enum class Persona { Windows7, Windows10 };

const char* WineVersion(Persona persona);
const char* Name(Persona persona);
// Windows 10 always composes its desktop; Wine's Windows 7 says it does not.
inline bool DrawsInWindow(Persona persona) { return persona == Persona::Windows10; }
void PrintTo(Persona persona, std::ostream* out);
inline constexpr Persona Personas[] = { Persona::Windows7, Persona::Windows10 };

// As many places as a flight of two seconds at the insect's pace: enough to
// show frames, moves and trails.
inline constexpr size_t FlightPlaces = 40;

// The Windows build under test.
struct WindowsBuild {
    std::filesystem::path dir;
    std::filesystem::path zip;
    std::filesystem::path scripted; // the test build, with chance as the test says
    std::filesystem::path formMessage;
    std::filesystem::path mciRestarts;
    std::string wine;
    std::filesystem::path Template(Persona persona) const;
};

class WineTest : public testing::Test {
protected:
    virtual Persona Which() const = 0;
    // The desktop's settings beyond the defaults, for tests that need them.
    virtual void Adjust(DesktopOptions&) const { }

    void SetUp() override;
    void TearDown() override;

    Desktop& D() { return *desktop_; }

    // A Windows program from the prefix or a path, in the program's folder,
    // on this desktop; its output goes to `output`.out and .err.
    Command WineCommand(const std::string& program, const std::string& output, const EnvChanges& env = {});
    // A helper of the tests' own, its stderr read once it has ended: a start
    // Wine's loader failed is made once more by wine-run.sh, and listed.
    Command HelperCommand(const std::string& program, const std::string& output);
    // The program as a user gets it.
    ChildProcess& StartTarvick(const EnvChanges& env = {});
    // The test build, its insect never resting: a flight the test can count on.
    ChildProcess& StartFlight(const EnvChanges& env = {});

    // Looks until the program shows anything, within a bound that covers
    // wine's start: that first look, with its picture.
    std::optional<Shot> FirstSighting(milliseconds timeout = milliseconds { 60000 });
    // The program's first window but the insect's (its error box), with
    // Wine's failed start of it taken as FirstSighting takes it.
    std::optional<MappedWindow> FirstBox(milliseconds timeout = milliseconds { 30000 });
    // The frames the first look showed, where they were drawn: what a
    // watch after it starts from.
    std::vector<Sighting> DrawnIn(const Shot& first) const;
    // `message` sent to the form's window by another program
    // (form_message.exe), which must deliver it; returns what it prints.
    std::string SendToForm(const std::string& message);

    // Its stderr, a line each, without the CR that Windows' text mode adds.
    std::vector<std::string> TarvickLines() const;
    // Mapped windows of the program other than the insect's own, and its own.
    std::vector<MappedWindow> OtherWindows();
    std::vector<MappedWindow> InsectWindows();

    const WindowsBuild* build_ = nullptr;
    std::optional<Desktop> desktop_;
    std::filesystem::path prefix_;
    std::filesystem::path programDir_;
    std::optional<ChildProcess> tarvick_;

private:
    // Wine's failed start noted, and the program started once more.
    void StartAgain(const std::string& why);

    std::list<KeepOnFailure> helpersStderr_;
    std::optional<testing::ScopedTrace> whereKept_;
};

// The tests that take nothing but the persona.
class WineRun : public WineTest, public testing::WithParamInterface<Persona> {
protected:
    Persona Which() const override { return GetParam(); }
};

std::string PersonaName(const testing::TestParamInfo<Persona>& info);

// Length of a plain PCM wave file.
milliseconds WaveLength(const std::filesystem::path& file);

} // namespace tarvick::e2e
