// A flight watched on the screen, every 20 ms, and judged by what the program
// controls: between ticks the screen shows the background and one exact
// frame. A look may catch a tick half-way: on the screen between the erase
// and the drawing (out of sight); in a window of two panes between its two
// halves (two frames at once, or a pane's picture before its place), read
// exactly from the look itself. Such looks never last while the insect
// moves on, but for a picture before its place, which is Wine's alone; any
// other picture is a fault.
#pragma once

#include "harness/desktop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvick::e2e {

struct Shot {
    Clock::time_point at;
    ScreenReading reading;
    RgbImage image; // kept for faults only
};

struct FlightSeen {
    int looks = 0;
    int seen = 0;
    // Between the two halves of a move in a window of two panes: both frames
    // at once, or the new picture where its pane stood before.
    int doubled = 0;
    int late = 0;
    // Out of sight where it cannot have flown out of it: a look between an
    // erase and the drawing.
    int gone = 0;
    // Pictures that are none of the above, within 30 px of the screen's
    // edge, where a window stands partly off the screen: Wine under a
    // compositor shows such a window's picture late. Counted, not judged.
    int atEdge = 0;
    std::string edgeKept; // where one of them is kept, or ""
    // Any other picture, with where it is kept.
    std::vector<std::string> faults;
    // Pictures that are not what the screen shows between ticks (both panes
    // at once, or a fault), seen for longer than two of the insect's ticks and through which it moved on
    // more than two steps, or which never ended: what stays is wrong (a
    // trail, a frame out of place). Judged by the insect's own pace in the
    // same watch, which a loaded machine slows.
    std::vector<std::string> lasting;
    std::set<Frame> frames;
    std::set<std::pair<int, int>> places;
};

// Keeps a picture among the artifacts under `name`; returns where, or "".
using KeepLook = std::function<std::string(const std::string& name, const RgbImage& image)>;

// Judges `shots` (fault looks with their images) of a flight over
// `background`, the insect's frames seen drawn at `seenBefore` before them.
// The last shot only tells what the one before it was.
FlightSeen JudgeFlight(const std::vector<Shot>& shots, const RgbImage& background, const KeepLook& keep,
    const std::vector<Sighting>& seenBefore = {});

// Looks every 20 ms until the insect has been seen at `places` places, or
// for `limit`: a watch that lasts as many of the insect's moves however
// much a loaded machine slows its ticks.
FlightSeen WatchFlight(Desktop& desktop, milliseconds limit, size_t places = SIZE_MAX,
    const std::vector<Sighting>& seenBefore = {});

// Seen exactly: no fault, nothing lasting; looks half-way at most a third
// of them (how many there are depends on the machine's load). Two frames at
// once or a picture before its place only where the insect is drawn in a
// window of two panes (`inWindow`).
testing::AssertionResult SeenExactly(const FlightSeen& flight, bool inWindow);

// What a look that is not the background shows, read as the watch reads
// it: a frame, two ticks at once, a picture before its place (`before`: the
// places the insect was seen at, the latest last), or nothing that the
// program draws.
enum class LookKind { Frame, TwoTicks, LateMove, Fault };
struct LookRead {
    LookKind kind = LookKind::Fault;
    // Where the frames it shows were drawn.
    std::vector<Sighting> drawn;
};
LookRead ReadLook(const RgbImage& background, const Shot& shot, const std::vector<Sighting>& before);

} // namespace tarvick::e2e
