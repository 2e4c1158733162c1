#include "video/vpx_realtime.h"

#include <vpx/vp8cx.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace video {
namespace {

int log2Floor(int n) {
  int log = 0;
  while (n > 1) {
    n >>= 1;
    ++log;
  }
  return log;
}

std::string codecError(vpx_codec_ctx_t* codec, const char* what) {
  std::string text = std::string(what) + ": " + vpx_codec_error(codec);
  if (const char* detail = vpx_codec_error_detail(codec)) text += std::string(" (") + detail + ")";
  return text;
}

}  // namespace

// Threads pay only for large pictures on machines with cores to spare: half
// of them stay with the desktop being shown, and VP8's threads spin while
// they wait for each other's rows, so on a busy two-core machine they burn
// more time than they save (a 100x100 change: 2 ms alone, up to 200 ms with
// two threads under load).
int defaultEncoderThreads(int width, int height) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (cores < 4 || static_cast<int64_t>(width) * height < 1280 * 720) return 1;
  return std::min(4, cores / 2);
}

bool startRealtimeEncoder(const RealtimeSettings& settings, vpx_codec_ctx_t* codec, vpx_codec_enc_cfg_t* config,
                          bool* started, std::string* error) {
  *started = false;
  vpx_codec_iface_t* iface = settings.vp9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
  if (vpx_codec_err_t err = vpx_codec_enc_config_default(iface, config, 0); err != VPX_CODEC_OK) {
    *error = std::string("libvpx has no default settings: ") + vpx_codec_err_to_string(err);
    return false;
  }
  const int threads = settings.threads > 0 ? settings.threads : defaultEncoderThreads(settings.width, settings.height);
  config->g_w = static_cast<unsigned>(settings.width);
  config->g_h = static_cast<unsigned>(settings.height);
  config->g_threads = static_cast<unsigned>(threads);
  config->g_timebase = {1, kTimebase};
  config->g_pass = VPX_RC_ONE_PASS;
  config->g_lag_in_frames = 0;  // every frame leaves at once
  // A lost or late packet must not corrupt what follows more than needed.
  config->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  // Key frames only on request: a still screen would otherwise cost a whole
  // picture every few seconds.
  config->kf_mode = VPX_KF_DISABLED;
  config->rc_end_usage = VPX_CBR;
  // Drop a frame rather than let the buffer run dry: the screen is sent again
  // with the next one, and a late picture is worse than a skipped one.
  config->rc_dropframe_thresh = 30;
  config->rc_resize_allowed = 0;
  config->rc_undershoot_pct = 100;
  config->rc_overshoot_pct = 15;
  config->rc_buf_initial_sz = 500;
  config->rc_buf_optimal_sz = 600;
  config->rc_buf_sz = 1000;
  // Text must stay readable: the quantiser stops at 26 of 63, where a screen
  // of small text still decodes above 35 dB. A change larger than the rate
  // allows then costs dropped frames, not blur.
  config->rc_min_quantizer = 4;
  config->rc_max_quantizer = 26;
  config->rc_target_bitrate = static_cast<unsigned>(settings.target_kbps);

  if (vpx_codec_err_t err = vpx_codec_enc_init(codec, iface, config, 0); err != VPX_CODEC_OK) {
    *error = std::string("libvpx does not start the encoder: ") + vpx_codec_err_to_string(err);
    if (const char* detail = vpx_codec_error_detail(codec)) *error += std::string(" (") + detail + ")";
    return false;
  }
  *started = true;

  struct Control {
    int id;
    int value;
    const char* name;
  };
  std::vector<Control> controls;
  if (settings.vp9) {
    controls = {
        {VP8E_SET_CPUUSED, 7, "speed"},
        {VP9E_SET_TUNE_CONTENT, VP9E_CONTENT_SCREEN, "screen content"},
        // No adaptive quantisation: its cyclic refresh codes blocks outside
        // the active map too, so a packet would change more than it says.
        {VP9E_SET_AQ_MODE, 0, "adaptive quantisation"},
        {VP9E_SET_NOISE_SENSITIVITY, 0, "noise sensitivity"},
        {VP8E_SET_STATIC_THRESHOLD, 1, "static threshold"},
        {VP9E_SET_ROW_MT, 1, "row threads"},
        {VP9E_SET_TILE_COLUMNS, log2Floor(threads), "tile columns"},
    };
  } else {
    controls = {
        // libvpx 1.12 takes -16..16 for VP8. Negative: always this speed (16,
        // the fastest); positive would let libvpx pick by measured encode
        // times, so quality would depend on the machine's load.
        {VP8E_SET_CPUUSED, -16, "speed"},
        {VP8E_SET_SCREEN_CONTENT_MODE, 1, "screen content"},
        {VP8E_SET_NOISE_SENSITIVITY, 0, "noise sensitivity"},
        {VP8E_SET_STATIC_THRESHOLD, 1, "static threshold"},
        {VP8E_SET_TOKEN_PARTITIONS, std::min(3, log2Floor(threads)), "token partitions"},
    };
  }
  for (const Control& control : controls) {
    // The int-typed ids share one call; the rest are unsigned int of the same width.
    if (vpx_codec_control_(codec, control.id, control.value) != VPX_CODEC_OK) {
      *error = codecError(codec, (std::string("libvpx refuses the ") + control.name + " setting").c_str());
      return false;
    }
  }
  return true;
}

}  // namespace video
