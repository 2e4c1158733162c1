// The desktop encoder against libvpx alone, measured in the same run, at
// 1280x800 and 1920x1080, VP8 and VP9:
//   BM_LibvpxAlone      libvpx with the same real-time settings encoding
//                       ready-made I420 pictures, every one new (the reference)
//   BM_EncodeFullChange VpxEncoder::encode() of BGRX pictures whose whole
//                       screen changed: conversion + active map + libvpx
//   BM_EncodeSmallChange encode() of a 100x100 change a frame
//   BM_ConvertFullFrame libyuv's BGRX to I420 of a whole picture alone, for
//                       the conversion's share of BM_EncodeFullChange
// Pictures are text-like screens (tests/support/bgrx_picture.h). Counters:
// bytes a packet, frames the rate control dropped. Nothing is asserted.
//
//   build/bin/bench_video [--benchmark_filter=Vp9]
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bgrx_picture.h"
#include "video/vpx_encoder.h"
#include "video/vpx_realtime.h"

namespace {

using video::VpxEncoder;

constexpr int kPictures = 8;  // distinct pictures cycled through
// High enough that no frame is dropped: a dropped frame costs next to nothing
// and would flatter whichever side drops more.
constexpr int kBenchKbps = 400000;
const int kSizes[][2] = {{1280, 800}, {1920, 1080}};

VpxEncoder::Codec codecOf(int64_t arg) { return arg ? VpxEncoder::Codec::kVp9 : VpxEncoder::Codec::kVp8; }

std::vector<test::BgrxPicture> makePictures(int width, int height) {
  std::vector<test::BgrxPicture> pictures;
  for (int i = 0; i < kPictures; ++i) {
    pictures.emplace_back(width, height);
    pictures.back().fill(test::Picture::kText, 100 + i);
  }
  return pictures;
}

// libvpx with the very set-up VpxEncoder starts with, without the active map and the
// partial conversion: what encoding whole pictures costs at best.
class RawEncoder {
 public:
  RawEncoder(VpxEncoder::Codec codec, int width, int height) {
    video::RealtimeSettings settings;
    settings.vp9 = codec == VpxEncoder::Codec::kVp9;
    settings.width = width;
    settings.height = height;
    settings.target_kbps = kBenchKbps;
    std::string error;
    ok_ = video::startRealtimeEncoder(settings, &codec_, &config_, &started_, &error);
  }
  ~RawEncoder() {
    if (started_) vpx_codec_destroy(&codec_);
  }
  bool ok() const { return ok_; }
  // Bytes of the packet, 0 when the frame was dropped.
  size_t encode(vpx_image_t* image, bool key) {
    vpx_codec_encode(&codec_, image, pts_, 3000, key ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    pts_ += 3000;
    size_t bytes = 0;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec_, &iter)) {
      if (packet->kind == VPX_CODEC_CX_FRAME_PKT) bytes += packet->data.frame.sz;
    }
    return bytes;
  }

 private:
  vpx_codec_ctx_t codec_{};
  vpx_codec_enc_cfg_t config_{};
  bool started_ = false;
  bool ok_ = false;
  int64_t pts_ = 0;
};

void setCounters(benchmark::State& state, size_t bytes, int64_t packets, int64_t dropped) {
  state.counters["bytes/packet"] = packets ? double(bytes) / packets : 0;
  state.counters["dropped"] = benchmark::Counter(double(dropped), benchmark::Counter::kAvgIterations);
}

void BM_LibvpxAlone(benchmark::State& state) {
  const int width = kSizes[state.range(1)][0], height = kSizes[state.range(1)][1];
  auto pictures = makePictures(width, height);
  std::vector<vpx_image_t> images(kPictures);
  for (int i = 0; i < kPictures; ++i) {
    vpx_img_alloc(&images[i], VPX_IMG_FMT_I420, width, height, 32);
    libyuv::ARGBToI420(pictures[i].view().data, width * 4, images[i].planes[0], images[i].stride[0],
                       images[i].planes[1], images[i].stride[1], images[i].planes[2], images[i].stride[2], width,
                       height);
  }
  RawEncoder encoder(codecOf(state.range(0)), width, height);
  if (!encoder.ok()) state.SkipWithError("libvpx does not start");
  encoder.encode(&images[0], true);
  size_t bytes = 0;
  int64_t packets = 0, dropped = 0, frame = 1;
  for (auto _ : state) {
    const size_t size = encoder.encode(&images[frame++ % kPictures], false);
    bytes += size;
    size ? ++packets : ++dropped;
  }
  setCounters(state, bytes, packets, dropped);
  for (vpx_image_t& image : images) vpx_img_free(&image);
}

std::unique_ptr<VpxEncoder> makeEncoder(benchmark::State& state, int width, int height) {
  VpxEncoder::Options options;
  options.codec = codecOf(state.range(0));
  options.target_kbps = kBenchKbps;
  std::string error;
  auto encoder = VpxEncoder::create(width, height, options, &error);
  if (!encoder) state.SkipWithError(error.c_str());
  return encoder;
}

void BM_EncodeFullChange(benchmark::State& state) {
  const int width = kSizes[state.range(1)][0], height = kSizes[state.range(1)][1];
  auto pictures = makePictures(width, height);
  auto encoder = makeEncoder(state, width, height);
  if (!encoder) return;
  encoder->encode(pictures[0].view(), {});
  const std::vector<video::Rect> all{{0, 0, width, height}};
  size_t bytes = 0;
  int64_t packets = 0, dropped = 0, frame = 1;
  for (auto _ : state) {
    auto packet = encoder->encode(pictures[frame++ % kPictures].view(), all);
    packet ? (bytes += packet->data.size(), ++packets) : ++dropped;
  }
  setCounters(state, bytes, packets, dropped);
}

void BM_EncodeSmallChange(benchmark::State& state) {
  const int width = kSizes[state.range(1)][0], height = kSizes[state.range(1)][1];
  test::BgrxPicture screen(width, height);
  screen.fill(test::Picture::kText, 1);
  auto encoder = makeEncoder(state, width, height);
  if (!encoder) return;
  encoder->encode(screen.view(), {});
  size_t bytes = 0;
  int64_t packets = 0, dropped = 0, frame = 0;
  for (auto _ : state) {
    // A 100x100 area somewhere else each frame, repainted outside the timing.
    state.PauseTiming();
    const video::Rect change{int((frame * 137) % (width - 100)), int((frame * 71) % (height - 100)), 100, 100};
    screen.paint(change, test::Picture::kText, 10 + frame++);
    state.ResumeTiming();
    auto packet = encoder->encode(screen.view(), {change});
    packet ? (bytes += packet->data.size(), ++packets) : ++dropped;
  }
  setCounters(state, bytes, packets, dropped);
}

void BM_ConvertFullFrame(benchmark::State& state) {
  const int width = kSizes[state.range(1)][0], height = kSizes[state.range(1)][1];
  test::BgrxPicture screen(width, height);
  screen.fill(test::Picture::kText, 1);
  vpx_image_t image;
  vpx_img_alloc(&image, VPX_IMG_FMT_I420, width, height, 32);
  for (auto _ : state) {
    libyuv::ARGBToI420(screen.view().data, width * 4, image.planes[0], image.stride[0], image.planes[1],
                       image.stride[1], image.planes[2], image.stride[2], width, height);
    benchmark::ClobberMemory();
  }
  vpx_img_free(&image);
}

void codecsAndSizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"vp9", "size"});
  for (int codec : {0, 1})
    for (int size : {0, 1}) bench->Args({codec, size});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LibvpxAlone)->Apply(codecsAndSizes);
BENCHMARK(BM_EncodeFullChange)->Apply(codecsAndSizes);
BENCHMARK(BM_EncodeSmallChange)->Apply(codecsAndSizes);
BENCHMARK(BM_ConvertFullFrame)->ArgNames({"vp9", "size"})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
