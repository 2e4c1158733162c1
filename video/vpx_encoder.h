// VP8/VP9 encoder of a desktop: real-time libvpx (one pass, no look-ahead,
// screen-content tuning, constant bit rate that drops frames rather than
// falls behind, no periodic key frames). Only what changed is converted to
// I420 and only its 16x16 macroblocks are coded (libvpx's active map); the
// rest of the picture stays as the peer already has it.
//
// Thread: one caller thread (the host service's I/O thread). Owner: the
// session that encodes (a test, a benchmark).
#pragma once

#include <vpx/vpx_encoder.h>
#include <vpx/vpx_image.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/video_frame.h"

namespace video {

class VpxEncoder {
 public:
  enum class Codec { kVp8, kVp9 };
  struct Options {
    Codec codec = Codec::kVp8;
    int fps = 30;
    int target_kbps = 0;  // 0: from the picture's size and fps
    int threads = 0;      // 0: from the picture's size and the machine's cores
  };
  struct Packet {
    std::string data;  // one VP8/VP9 frame as the decoder takes it
    bool key_frame = false;
    // The areas this packet updates: the changed 16-px blocks and the 8 px above
    // and to their left the loop filter reaches; clipped to the picture. May overlap.
    std::vector<Rect> rects;
  };

  // The largest picture side VP8 can code (14-bit sizes).
  static constexpr int kMaxSide = 16383;

  // Null, with |*error| saying why, for a size libvpx refuses (0, odd sizes
  // are fine) or an encoder that cannot start.
  static std::unique_ptr<VpxEncoder> create(int width, int height, Options options, std::string* error);
  ~VpxEncoder();
  VpxEncoder(const VpxEncoder&) = delete;
  VpxEncoder& operator=(const VpxEncoder&) = delete;

  // |changed| = areas of |frame| that differ from the previous call (the
  // first call sends the whole picture whatever it says). Converts only those
  // (grown to 16 px) to I420, marks their macroblocks active and encodes.
  // nullopt when there is nothing to send (no change, no key frame asked), when
  // the rate control dropped the frame (its areas go with the next packet:
  // see hasPendingChanges()) or on an error (|*error| set, else left empty).
  // |frame| must have the size given to create().
  std::optional<Packet> encode(const FrameView& frame, const std::vector<Rect>& changed, std::string* error = nullptr);
  // The next encode() sends a key frame (a peer joined or lost a packet).
  void requestKeyFrame();
  // Frame rate and bit rate from now on (0 kbps: from the size).
  void setRate(int fps, int target_kbps);
  // Areas of a dropped frame still wait: call encode() again (with no new
  // change) at the next frame time so they are not stuck until the next change.
  bool hasPendingChanges() const;

  int width() const { return width_; }
  int height() const { return height_; }
  Codec codec() const { return options_.codec; }

 private:
  VpxEncoder(int width, int height, Options options);
  bool init(std::string* error);
  void markChanged(const Rect& rect);
  bool applyRate(std::string* error);
  bool setVp8LoopFilterMap(std::string* error);
  std::string codecError(const char* what);

  const int width_, height_;
  Options options_;
  const int mb_cols_, mb_rows_;
  vpx_codec_ctx_t codec_{};
  bool codec_ready_ = false;
  vpx_codec_enc_cfg_t config_{};
  vpx_image_t image_{};  // the persistent I420 picture libvpx reads
  bool image_ready_ = false;
  std::vector<uint8_t> pending_;     // per macroblock: 1 = changed and not sent yet
  std::vector<uint8_t> active_map_;  // what libvpx gets for one frame
  std::vector<uint8_t> segments_;    // VP8: per macroblock 0 = changed, 1 = unchanged
  bool key_frame_requested_ = true;  // the first frame is a key frame
  bool converted_once_ = false;      // the I420 picture was filled from a frame
  int64_t pts_ = 0;
};

}  // namespace video
