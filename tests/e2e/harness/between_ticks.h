// Looks that catch the desktop between two drawings of the program: what a
// compositor, or Wine's X11 driver, shows of a move it has taken in half-way.
// Each is read exactly from the look itself, so that a loaded desktop that
// shows it for ticks no other look caught is still read right; any other
// picture is none of these.
#pragma once

#include "harness/screen_analysis.h"

#include <optional>
#include <utility>
#include <vector>

namespace tarvick::e2e {

// The frames of two ticks in a row at once, a step apart, the newer above:
// the one pane moved in, the other not yet away.
bool TwoTicksAtOnce(const RgbImage& background, const RgbImage& image);

// The two panes of a window that shows the insect, between the two halves
// of a move: one pane's frame where it stands, and the other's, the wings
// the other way and a tick apart, either where it is drawn or where that
// pane stood before (a tick or two from a place in `before`, the latest
// last) in the colours of where it is drawn; either above the other. Wine keeps the panes in
// one order and puts a window's picture and place on the X server apart.
// The frames shown where they are drawn, or none if it is no such look.
std::vector<Sighting> TwoPanesAtOnce(const RgbImage& background, const RgbImage& image,
    const std::vector<Sighting>& before);

// A pane's new picture where the pane last stood (`shownAt`): `frame`'s
// shape there, in the colours of the background at the pane's new place, a
// step or a few away. A compositor a frame behind, or Wine putting a
// window's picture and its place on the X server apart, shows it.
bool LateMove(const RgbImage& background, const RgbImage& image, Frame frame, const Sighting& shownAt);
// The same, and where the frame was drawn.
std::optional<Sighting> PictureBeforeItsPlace(const RgbImage& background, const RgbImage& image, Frame frame,
    const Sighting& shownAt);
// A pane's new picture where that pane stood, a place of the insect's a tick
// or two from one of the last places it was seen at (`before`, the latest
// last), whether a look saw it there or not: where the pane stood and where
// the frame was drawn, or none.
std::optional<std::pair<Sighting, Sighting>> PictureWhereAPaneStood(const RgbImage& background, const RgbImage& image,
    const std::vector<Sighting>& before);

} // namespace tarvick::e2e
