#include "video/vpx_decoder.h"

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>

namespace video {
namespace {

vpx_codec_iface_t* interfaceOf(VpxEncoder::Codec codec) {
  return codec == VpxEncoder::Codec::kVp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

}  // namespace

std::unique_ptr<VpxDecoder> VpxDecoder::create(VpxEncoder::Codec codec, std::string* error) {
  std::unique_ptr<VpxDecoder> decoder(new VpxDecoder(codec));
  vpx_codec_dec_cfg_t config{};
  config.threads = 1;  // pictures of a desktop decode fast enough; one thread keeps it simple to reason about
  if (vpx_codec_err_t err = vpx_codec_dec_init(&decoder->codec_, interfaceOf(codec), &config, 0); err != VPX_CODEC_OK) {
    if (error) *error = std::string("libvpx does not start the decoder: ") + vpx_codec_err_to_string(err);
    return nullptr;
  }
  decoder->codec_ready_ = true;
  return decoder;
}

VpxDecoder::~VpxDecoder() {
  if (codec_ready_) vpx_codec_destroy(&codec_);
}

bool VpxDecoder::fail(std::string why) {
  last_error_ = std::move(why);
  return false;
}

bool VpxDecoder::decode(std::string_view packet) {
  if (packet.empty()) return fail("empty packet");
  if (packet.size() > kMaxPacket) return fail("packet of " + std::to_string(packet.size()) + " bytes is too large");
  const auto* data = reinterpret_cast<const uint8_t*>(packet.data());
  const auto size = static_cast<unsigned int>(packet.size());

  // A key frame names its size: refuse an absurd one before libvpx allocates
  // for it. (VP9 can also change size on other frames; those are checked below
  // after decoding, by which time libvpx has coped with the allocation itself.)
  vpx_codec_stream_info_t info{};
  info.sz = sizeof(info);
  if (vpx_codec_peek_stream_info(interfaceOf(codec_kind_), data, size, &info) == VPX_CODEC_OK && info.is_kf &&
      static_cast<int64_t>(info.w) * info.h > kMaxPixels) {
    return fail("key frame of " + std::to_string(info.w) + "x" + std::to_string(info.h) + " is too large");
  }

  if (vpx_codec_decode(&codec_, data, size, nullptr, 0) != VPX_CODEC_OK) {
    std::string why = std::string("not a decodable packet: ") + vpx_codec_error(&codec_);
    if (const char* detail = vpx_codec_error_detail(&codec_)) why += std::string(" (") + detail + ")";
    return fail(std::move(why));
  }
  vpx_image_t* image = nullptr;
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* next = vpx_codec_get_frame(&codec_, &iter)) image = next;  // the last one is what shows
  if (!image) return fail("the packet shows no picture");
  if (image->fmt != VPX_IMG_FMT_I420) return fail("picture format " + std::to_string(image->fmt) + " is not I420");
  const int w = static_cast<int>(image->d_w), h = static_cast<int>(image->d_h);
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxPixels) {
    return fail("picture of " + std::to_string(w) + "x" + std::to_string(h) + " is refused");
  }
  if (w != width_ || h != height_) {
    bgrx_.assign(static_cast<size_t>(w) * h * 4, 0);
    width_ = w;
    height_ = h;
  }
  if (libyuv::I420ToARGB(image->planes[VPX_PLANE_Y], image->stride[VPX_PLANE_Y], image->planes[VPX_PLANE_U],
                         image->stride[VPX_PLANE_U], image->planes[VPX_PLANE_V], image->stride[VPX_PLANE_V],
                         bgrx_.data(), w * 4, w, h) != 0) {
    return fail("libyuv does not convert the picture");
  }
  last_error_.clear();
  return true;
}

}  // namespace video
