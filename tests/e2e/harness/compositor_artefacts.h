// What a compositor a frame behind the program shows now and then, read
// exactly: the frames of two ticks at once (the one pane moved in, the other
// not yet away), or a pane's new picture where it stood before.
#pragma once

#include "harness/screen_analysis.h"

namespace tarvick::e2e {

// The frames of two ticks in a row at once, a step apart, the newer above,
// ANDed with `background` as on the root. Found in the look itself.
bool TwoTicksAtOnce(const RgbImage& background, const RgbImage& image);

// `frame`'s shape at `shownAt`, in the colours of the background at the
// pane's new place, a step or a few away.
bool LateMove(const RgbImage& background, const RgbImage& image, Frame frame, const Sighting& shownAt);

// A pane's picture from another place of the insect's, on either side of a
// move the compositor took in apart from the picture: one frame's shape,
// found where the look differs, in the colours of the background a step or a
// few away, ANDed.
bool PictureFromAnotherPlace(const RgbImage& background, const RgbImage& image);

// A look read in the middle of a compositor's frame, which it puts on the
// screen in strips: each row of it as the frame that showed `earlier`, or as
// the one that showed `later` (each ANDed with `background`).
bool TornBetween(const RgbImage& background, const RgbImage& image, const Sighting& earlier, const Sighting& later);

} // namespace tarvick::e2e
