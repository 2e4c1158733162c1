#include "video/vpx_encoder.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <vpx/vp8cx.h>

#include <algorithm>

#include "base/logging.h"
#include "video/vpx_realtime.h"

namespace video {
namespace {

constexpr int kBlock = 16;  // a VP8/VP9 macroblock; libvpx's active map has one entry each
// How far the loop filter at a block's edge reaches into the neighbour: 7
// luma pixels (VP9's widest filter), 3 chroma pixels (6 luma) in VP8.
constexpr int kFilterReach = 8;
// pts unit: 90 kHz divides by every common frame rate, so the timebase never
// has to change when the rate does.

int clampFps(int fps) { return std::clamp(fps, 1, 240); }

// About 0.08 bit a pixel at 30 fps: enough for text to settle sharp on a
// screen whose changes are small, kept between 300 kbit/s and 20 Mbit/s.
int defaultKbps(int width, int height, int fps) {
  const int64_t kbps = static_cast<int64_t>(width) * height * clampFps(fps) / 12000;
  return static_cast<int>(std::clamp<int64_t>(kbps, 300, 20000));
}

}  // namespace

std::unique_ptr<VpxEncoder> VpxEncoder::create(int width, int height, Options options, std::string* error) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    if (error) *error = "video size " + std::to_string(width) + "x" + std::to_string(height) + " cannot be encoded";
    return nullptr;
  }
  std::unique_ptr<VpxEncoder> encoder(new VpxEncoder(width, height, options));
  std::string why;
  if (!encoder->init(&why)) {
    if (error) *error = why;
    return nullptr;
  }
  return encoder;
}

VpxEncoder::VpxEncoder(int width, int height, Options options)
    : width_(width),
      height_(height),
      options_(options),
      mb_cols_((width + kBlock - 1) / kBlock),
      mb_rows_((height + kBlock - 1) / kBlock),
      pending_(static_cast<size_t>(mb_cols_) * mb_rows_, 0),
      active_map_(pending_.size(), 0),
      segments_(pending_.size(), 0) {
  options_.fps = clampFps(options_.fps);
}

VpxEncoder::~VpxEncoder() {
  if (codec_ready_) vpx_codec_destroy(&codec_);
  if (image_ready_) vpx_img_free(&image_);
}

std::string VpxEncoder::codecError(const char* what) {
  std::string text = std::string(what) + ": " + vpx_codec_error(&codec_);
  if (const char* detail = vpx_codec_error_detail(&codec_)) text += std::string(" (") + detail + ")";
  return text;
}

bool VpxEncoder::init(std::string* error) {
  if (!vpx_img_alloc(&image_, VPX_IMG_FMT_I420, width_, height_, 32)) {
    *error = "no memory for a " + std::to_string(width_) + "x" + std::to_string(height_) + " picture";
    return false;
  }
  image_ready_ = true;

  RealtimeSettings settings;
  settings.vp9 = options_.codec == Codec::kVp9;
  settings.width = width_;
  settings.height = height_;
  settings.threads = options_.threads;
  settings.target_kbps = options_.target_kbps > 0 ? options_.target_kbps : defaultKbps(width_, height_, options_.fps);
  return startRealtimeEncoder(settings, &codec_, &config_, &codec_ready_, error);
}

bool VpxEncoder::applyRate(std::string* error) {
  if (vpx_codec_enc_config_set(&codec_, &config_) != VPX_CODEC_OK) {
    if (error) *error = codecError("libvpx refuses the new rate");
    return false;
  }
  return true;
}

void VpxEncoder::setRate(int fps, int target_kbps) {
  options_.fps = clampFps(fps);
  options_.target_kbps = std::max(0, target_kbps);
  config_.rc_target_bitrate = static_cast<unsigned>(
      options_.target_kbps > 0 ? options_.target_kbps : defaultKbps(width_, height_, options_.fps));
  std::string error;
  // The encoder goes on at the old rate, which is no fault of a frame.
  if (!applyRate(&error)) LOG(WARNING) << error;
}

void VpxEncoder::requestKeyFrame() { key_frame_requested_ = true; }

bool VpxEncoder::hasPendingChanges() const { return std::find(pending_.begin(), pending_.end(), 1) != pending_.end(); }

void VpxEncoder::markChanged(const Rect& rect) {
  const Rect inside = rect.intersection({0, 0, width_, height_});
  if (inside.empty()) return;
  const int col0 = inside.x / kBlock, col1 = (inside.right() - 1) / kBlock;
  const int row0 = inside.y / kBlock, row1 = (inside.bottom() - 1) / kBlock;
  for (int row = row0; row <= row1; ++row) {
    std::fill(pending_.begin() + row * mb_cols_ + col0, pending_.begin() + row * mb_cols_ + col1 + 1, 1);
  }
}

bool VpxEncoder::setVp8LoopFilterMap(std::string* error) {
  // VP8 runs its loop filter over the edges of skipped blocks too, so a still
  // area would drift a little with every packet. Segment 1 (the unchanged
  // blocks) gets no loop filter at all; only the changed blocks' own top and
  // left edges still reach a few pixels into their neighbours (see
  // kFilterReach).
  for (size_t i = 0; i < segments_.size(); ++i) segments_[i] = active_map_[i] ? 0 : 1;
  vpx_roi_map_t roi{};
  roi.enabled = 1;
  roi.roi_map = segments_.data();
  roi.rows = static_cast<unsigned>(mb_rows_);
  roi.cols = static_cast<unsigned>(mb_cols_);
  roi.delta_lf[1] = -63;
  if (vpx_codec_control(&codec_, VP8E_SET_ROI_MAP, &roi) != VPX_CODEC_OK) {
    if (error) *error = codecError("libvpx refuses the map of unchanged blocks");
    return false;
  }
  return true;
}

std::optional<VpxEncoder::Packet> VpxEncoder::encode(const FrameView& frame, const std::vector<Rect>& changed,
                                                     std::string* error) {
  if (error) error->clear();
  if (!frame.valid() || frame.width != width_ || frame.height != height_) {
    if (error) {
      *error = "frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " given to a " +
               std::to_string(width_) + "x" + std::to_string(height_) + " encoder";
    }
    return std::nullopt;
  }
  if (!converted_once_) {
    markChanged({0, 0, width_, height_});
  } else {
    for (const Rect& rect : changed) markChanged(rect);
  }
  const bool key_frame = key_frame_requested_;
  if (!key_frame && !hasPendingChanges()) return std::nullopt;

  // The changed macroblocks as rectangles: runs along each macroblock row,
  // a run continued by the same run on the next row grows downwards.
  std::vector<Rect> blocks;
  {
    std::vector<size_t> open;  // indexes into |blocks| that end at the current row
    for (int row = 0; row < mb_rows_; ++row) {
      std::vector<size_t> next_open;
      for (int col = 0; col < mb_cols_;) {
        if (!pending_[row * mb_cols_ + col]) {
          ++col;
          continue;
        }
        int end = col;
        while (end < mb_cols_ && pending_[row * mb_cols_ + end]) ++end;
        const Rect run =
            Rect{col * kBlock, row * kBlock, (end - col) * kBlock, kBlock}.intersection({0, 0, width_, height_});
        bool grown = false;
        for (size_t index : open) {
          Rect& above = blocks[index];
          if (above.x == run.x && above.width == run.width && above.bottom() == run.y) {
            above.height += run.height;
            next_open.push_back(index);
            grown = true;
            break;
          }
        }
        if (!grown) {
          blocks.push_back(run);
          next_open.push_back(blocks.size() - 1);
        }
        col = end;
      }
      open = std::move(next_open);
    }
  }

  // Only the changed blocks are converted: the rest of the I420 picture still
  // holds what was converted before, which is what the peer has. Blocks start
  // at multiples of 16, so the chroma planes (half size) start on whole samples;
  // a picture's odd last row or column is handled by libyuv.
  for (const Rect& rect : blocks) {
    const uint8_t* src = frame.pixel(rect.x, rect.y);
    uint8_t* y = image_.planes[VPX_PLANE_Y] + rect.y * image_.stride[VPX_PLANE_Y] + rect.x;
    uint8_t* u = image_.planes[VPX_PLANE_U] + (rect.y / 2) * image_.stride[VPX_PLANE_U] + rect.x / 2;
    uint8_t* v = image_.planes[VPX_PLANE_V] + (rect.y / 2) * image_.stride[VPX_PLANE_V] + rect.x / 2;
    if (libyuv::ARGBToI420(src, frame.stride, y, image_.stride[VPX_PLANE_Y], u, image_.stride[VPX_PLANE_U], v,
                           image_.stride[VPX_PLANE_V], rect.width, rect.height) != 0) {
      if (error) *error = "libyuv does not convert the picture";
      return std::nullopt;
    }
  }
  converted_once_ = true;

  // A key frame codes every block; otherwise only the changed ones, the rest
  // are copied from the peer's previous picture.
  if (key_frame) {
    std::fill(active_map_.begin(), active_map_.end(), 1);
  } else {
    active_map_ = pending_;
  }
  vpx_active_map_t map{active_map_.data(), static_cast<unsigned>(mb_rows_), static_cast<unsigned>(mb_cols_)};
  if (vpx_codec_control(&codec_, VP8E_SET_ACTIVEMAP, &map) != VPX_CODEC_OK) {
    if (error) *error = codecError("libvpx refuses the map of changed blocks");
    return std::nullopt;
  }

  if (options_.codec == Codec::kVp8 && !setVp8LoopFilterMap(error)) return std::nullopt;
  const int64_t duration = kTimebase / options_.fps;
  const vpx_enc_frame_flags_t flags = key_frame ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&codec_, &image_, pts_, static_cast<unsigned long>(duration), flags, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    if (error) *error = codecError("libvpx does not encode the frame");
    return std::nullopt;
  }
  pts_ += duration;

  Packet packet;
  bool got_frame = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* out = vpx_codec_get_cx_data(&codec_, &iter)) {
    if (out->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    packet.data.append(static_cast<const char*>(out->data.frame.buf), out->data.frame.sz);
    packet.key_frame = packet.key_frame || (out->data.frame.flags & VPX_FRAME_IS_KEY);
    got_frame = true;
  }
  if (!got_frame) return std::nullopt;  // dropped by the rate control: |pending_| goes with the next frame

  key_frame_requested_ = false;
  std::fill(pending_.begin(), pending_.end(), 0);
  if (packet.key_frame) {
    packet.rects = {Rect{0, 0, width_, height_}};
  } else {
    // The loop filter of a coded block's top and left edges also changes
    // a few pixels of the unchanged blocks above and to the left.
    for (Rect& rect : blocks) {
      rect = Rect{rect.x - kFilterReach, rect.y - kFilterReach, rect.width + kFilterReach, rect.height + kFilterReach}
                 .intersection({0, 0, width_, height_});
    }
    packet.rects = std::move(blocks);
  }
  return packet;
}

}  // namespace video
