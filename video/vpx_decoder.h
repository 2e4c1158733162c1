// VP8/VP9 decoder of a desktop's packets into a BGRX picture. Packets come
// from the network, so anything may arrive: a packet that does not decode,
// claims an absurd size or an unsupported format is refused (false), never
// crashes, and the last good picture stays.
//
// Thread: one caller thread (the viewer's, a test's). Owner: that caller.
#pragma once

#include <vpx/vpx_decoder.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "video/vpx_encoder.h"

namespace video {

class VpxDecoder {
 public:
  // Larger packets are refused before libvpx sees them.
  static constexpr size_t kMaxPacket = 32 * 1024 * 1024;
  // Larger pictures (width * height) are refused: 8K UHD.
  static constexpr int64_t kMaxPixels = 7680LL * 4320;

  static std::unique_ptr<VpxDecoder> create(VpxEncoder::Codec codec, std::string* error);
  ~VpxDecoder();
  VpxDecoder(const VpxDecoder&) = delete;
  VpxDecoder& operator=(const VpxDecoder&) = delete;

  // Decodes one packet; true when it gave a picture, now in bgrx(). False
  // (with lastError()) for a packet that is refused or shows nothing.
  bool decode(std::string_view packet);
  int width() const { return width_; }
  int height() const { return height_; }
  // width() * 4 bytes a row: the last decoded picture.
  const std::vector<uint8_t>& bgrx() const { return bgrx_; }
  FrameView view() const { return {bgrx_.data(), width_, height_, width_ * 4}; }
  const std::string& lastError() const { return last_error_; }

 private:
  explicit VpxDecoder(VpxEncoder::Codec codec) : codec_kind_(codec) {}
  bool fail(std::string why);

  const VpxEncoder::Codec codec_kind_;
  vpx_codec_ctx_t codec_{};
  bool codec_ready_ = false;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> bgrx_;
  std::string last_error_;
};

}  // namespace video
