// The libvpx set-up of a desktop encoder: real time, one pass, no look-ahead,
// screen content, error resilient, key frames only on request, CBR that drops
// frames rather than queue them, and a quantiser that keeps text readable.
// VpxEncoder starts its codec with it, and so does the benchmark's plain
// libvpx reference, so the two always run the same settings.
//
// Plain functions: any thread; the caller owns the codec and its settings.
#pragma once

#include <vpx/vpx_encoder.h>

#include <string>

namespace video {

// 90 kHz divides by every common frame rate, so the timebase never has to
// change when the rate does.
inline constexpr int kTimebase = 90000;

struct RealtimeSettings {
  bool vp9 = false;
  int width = 0;
  int height = 0;
  int threads = 0;  // 0: defaultEncoderThreads()
  int target_kbps = 0;
};

// Threads for a picture of this size on this machine.
int defaultEncoderThreads(int width, int height);

// Fills |*config|, starts |*codec| with it and applies the real-time
// controls. |*started| says whether the codec must be destroyed, also when
// a later control failed; false with |*error| saying why.
bool startRealtimeEncoder(const RealtimeSettings& settings, vpx_codec_ctx_t* codec, vpx_codec_enc_cfg_t* config,
                          bool* started, std::string* error);

}  // namespace video
