// What a compositor shows in the middle of its own frame, read exactly:
// a look torn between two frames of the program, or a pane's picture from
// another of its places (the two-ticks looks are in between_ticks.h).
#pragma once

#include "harness/between_ticks.h"
#include "harness/screen_analysis.h"

namespace tarvick::e2e {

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
