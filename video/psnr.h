// Peak signal-to-noise ratio of two BGRX pictures over their colour bytes
// (the unused fourth byte does not count): how close a decoded picture is to
// the captured one. Any thread.
#pragma once

#include "video/video_frame.h"

namespace video {

// In dB; libyuv's ceiling (128) for identical pictures, 0 when the views
// differ in size or are not valid.
double psnrBgrx(const FrameView& a, const FrameView& b);

}  // namespace video
