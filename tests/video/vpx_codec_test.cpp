// The video round trip: pictures encoded by VpxEncoder come out of
// VpxDecoder close to what went in, only changed areas are sent, a still
// screen sends nothing, key frames come on request, odd sizes work, and the
// decoder refuses what is no packet of its codec.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/support/bgrx_picture.h"
#include "video/psnr.h"
#include "video/vpx_decoder.h"
#include "video/vpx_encoder.h"

namespace {

using test::BgrxPicture;
using test::Picture;
using video::FrameView;
using video::Rect;
using video::VpxDecoder;
using video::VpxEncoder;
using Codec = VpxEncoder::Codec;

constexpr double kMinPsnr = 35.0;

std::string codecName(Codec codec) { return codec == Codec::kVp9 ? "Vp9" : "Vp8"; }

vpx_codec_iface_t* decoderInterface(Codec codec) {
  return codec == Codec::kVp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

// What libvpx itself reads from a packet's header: is it a key frame?
bool isKeyFrame(Codec codec, const std::string& packet) {
  vpx_codec_stream_info_t info{};
  info.sz = sizeof(info);
  // VP8 answers only for key frames; VP9 for any frame.
  return vpx_codec_peek_stream_info(decoderInterface(codec), reinterpret_cast<const uint8_t*>(packet.data()),
                                    static_cast<unsigned>(packet.size()), &info) == VPX_CODEC_OK &&
         info.is_kf != 0;
}

std::unique_ptr<VpxEncoder> makeEncoder(Codec codec, int width, int height, int kbps = 0) {
  std::string error;
  VpxEncoder::Options options;
  options.codec = codec;
  options.target_kbps = kbps;
  auto encoder = VpxEncoder::create(width, height, options, &error);
  EXPECT_TRUE(encoder) << error;
  return encoder;
}

std::unique_ptr<VpxDecoder> makeDecoder(Codec codec) {
  std::string error;
  auto decoder = VpxDecoder::create(codec, &error);
  EXPECT_TRUE(decoder) << error;
  return decoder;
}

// Encodes until the rate control lets a frame through (a dropped frame's
// areas go with the next one); fails the test on an error.
VpxEncoder::Packet encodeSome(VpxEncoder& encoder, const FrameView& frame, std::vector<Rect> changed) {
  // VP9's rate control may wait many frames for its buffer after a burst.
  for (int attempt = 0; attempt < 300; ++attempt) {
    std::string error;
    auto packet = encoder.encode(frame, changed, &error);
    EXPECT_EQ(error, "");
    if (packet) return std::move(*packet);
    EXPECT_TRUE(encoder.hasPendingChanges()) << "nothing sent and nothing pending";
    changed.clear();
  }
  ADD_FAILURE() << "the encoder dropped 300 frames in a row";
  return {};
}

// Whether |a| and |b| are equal (all four bytes) outside |rects|.
bool sameOutside(const FrameView& a, const FrameView& b, const std::vector<Rect>& rects) {
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const Rect pixel{x, y, 1, 1};
      if (std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(pixel); })) continue;
      if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0) return false;
    }
  }
  return true;
}

// |frame| through I420 and back with libyuv: what a lossless codec would
// show, colour subsampling included (a colour edge at an odd column blurs).
std::vector<uint8_t> throughI420(const FrameView& frame) {
  const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
  std::vector<uint8_t> y(size_t(frame.width) * frame.height), u(size_t(cw) * ch), v(u.size());
  std::vector<uint8_t> out(size_t(frame.width) * frame.height * 4);
  libyuv::ARGBToI420(frame.data, frame.stride, y.data(), frame.width, u.data(), cw, v.data(), cw, frame.width,
                     frame.height);
  libyuv::I420ToARGB(y.data(), frame.width, u.data(), cw, v.data(), cw, out.data(), frame.width * 4, frame.width,
                     frame.height);
  return out;
}

// A sub-picture as its own view, for the PSNR of one area.
FrameView subView(const FrameView& frame, const Rect& rect) {
  return {frame.pixel(rect.x, rect.y), rect.width, rect.height, frame.stride};
}

TEST(RectTest, Geometry) {
  struct Case {
    Rect a, b, intersection, united;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {}, {0, 0, 15, 10}},  // touching edges share nothing
      {{2, 3, 4, 5}, {}, {}, {2, 3, 4, 5}},                 // an empty side does not count
      {{}, {1, 1, 1, 1}, {}, {1, 1, 1, 1}},
      {{0, 0, 100, 100}, {20, 30, 5, 5}, {20, 30, 5, 5}, {0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.intersection(c.b), c.intersection);
    EXPECT_EQ(c.b.intersection(c.a), c.intersection);
    EXPECT_EQ(c.a.united(c.b), c.united);
    EXPECT_EQ(c.a.intersects(c.b), !c.intersection.empty());
  }
  EXPECT_TRUE(Rect{}.empty());
  EXPECT_TRUE((Rect{0, 0, 5, -1}.empty()));
  EXPECT_TRUE((Rect{0, 0, 10, 10}.contains({2, 2, 8, 8})));
  EXPECT_FALSE((Rect{0, 0, 10, 10}.contains({2, 2, 9, 8})));
}

TEST(RectTest, AlignedToBlocksAndClipped) {
  struct Case {
    Rect rect;
    int frame_width, frame_height;
    Rect aligned;
  } cases[] = {
      {{17, 3, 2, 2}, 640, 400, {16, 0, 16, 16}},
      {{15, 15, 2, 2}, 640, 400, {0, 0, 32, 32}},          // straddles four blocks
      {{630, 390, 11, 11}, 641, 401, {624, 384, 17, 17}},  // the odd edges clip, not round up
      {{-5, -5, 10, 10}, 640, 400, {0, 0, 16, 16}},        // outside parts are cut first
      {{700, 10, 5, 5}, 640, 400, {}},
      {{0, 0, 0, 5}, 640, 400, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rect.alignedTo(16, c.frame_width, c.frame_height), c.aligned)
        << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
  }
}

TEST(PsnrTest, IgnoresTheUnusedByteAndGrowsWithLikeness) {
  BgrxPicture a(64, 32), b(64, 32);
  a.fill(Picture::kPattern, 1);
  b.fill(Picture::kPattern, 1);
  std::vector<uint8_t> other(a.view().data, a.view().data + 64 * 32 * 4);
  for (size_t i = 3; i < other.size(); i += 4) other[i] = 0xff;  // only the unused byte differs
  EXPECT_GE(video::psnrBgrx(a.view(), {other.data(), 64, 32, 64 * 4}), 100.0);

  b.set(10, 10, 0, 0, 0);  // one pixel off
  const double one = video::psnrBgrx(a.view(), b.view());
  b.paint({0, 0, 32, 32}, Picture::kNoise, 2);
  const double many = video::psnrBgrx(a.view(), b.view());
  EXPECT_LT(one, 100.0);
  EXPECT_GT(one, 30.0);
  EXPECT_LT(many, one);
  EXPECT_EQ(video::psnrBgrx(a.view(), BgrxPicture(63, 32).view()), 0.0);  // sizes differ
}

class VpxCodecTest : public ::testing::TestWithParam<Codec> {};

TEST_P(VpxCodecTest, RoundTripsDesktopPictures) {
  const Codec codec = GetParam();
  for (Picture picture : {Picture::kSolid, Picture::kPattern, Picture::kText}) {
    SCOPED_TRACE(test::pictureName(picture));
    auto encoder = makeEncoder(codec, 640, 400);
    auto decoder = makeDecoder(codec);
    ASSERT_TRUE(encoder && decoder);
    BgrxPicture screen(640, 400);
    screen.fill(picture, 7);

    const VpxEncoder::Packet first = encodeSome(*encoder, screen.view(), {});  // the first frame is all of it
    EXPECT_TRUE(first.key_frame);
    EXPECT_TRUE(isKeyFrame(codec, first.data));
    EXPECT_EQ(first.rects, (std::vector<Rect>{{0, 0, 640, 400}}));
    ASSERT_TRUE(decoder->decode(first.data)) << decoder->lastError();
    ASSERT_EQ(decoder->width(), 640);
    ASSERT_EQ(decoder->height(), 400);
    EXPECT_GE(video::psnrBgrx(screen.view(), decoder->view()), kMinPsnr);

    // A new picture over the whole screen, as an inter frame.
    screen.fill(picture, 8);
    const VpxEncoder::Packet second = encodeSome(*encoder, screen.view(), {{0, 0, 640, 400}});
    EXPECT_FALSE(second.key_frame);
    EXPECT_FALSE(isKeyFrame(codec, second.data));
    ASSERT_TRUE(decoder->decode(second.data)) << decoder->lastError();
    EXPECT_GE(video::psnrBgrx(screen.view(), decoder->view()), kMinPsnr);
  }
}

TEST_P(VpxCodecTest, SendsOnlyTheChangedCorner) {
  const Codec codec = GetParam();
  auto encoder = makeEncoder(codec, 640, 400);
  auto decoder = makeDecoder(codec);
  ASSERT_TRUE(encoder && decoder);
  BgrxPicture screen(640, 400);
  screen.fill(Picture::kText, 3);
  ASSERT_TRUE(decoder->decode(encodeSome(*encoder, screen.view(), {}).data));
  const std::vector<uint8_t> before = decoder->bgrx();

  // Bottom right; its 16-px blocks are x 592..640, y 368..400, and the loop
  // filter may reach 8 px further up and left.
  const Rect change{600, 370, 25, 20};
  const Rect corner{584, 360, 56, 40};
  screen.paint(change, Picture::kPattern, 4);
  const VpxEncoder::Packet packet = encodeSome(*encoder, screen.view(), {change});
  EXPECT_FALSE(packet.key_frame);
  ASSERT_FALSE(packet.rects.empty());
  for (const Rect& rect : packet.rects) {
    EXPECT_TRUE(corner.contains(rect)) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
  }
  Rect covered;
  for (const Rect& rect : packet.rects) covered = covered.united(rect);
  EXPECT_TRUE(covered.contains(change));

  ASSERT_TRUE(decoder->decode(packet.data)) << decoder->lastError();
  const FrameView old_view{before.data(), 640, 400, 640 * 4};
  EXPECT_TRUE(sameOutside(old_view, decoder->view(), packet.rects)) << "pixels outside the sent areas changed";
  EXPECT_GE(video::psnrBgrx(subView(screen.view(), change), subView(decoder->view(), change)), kMinPsnr);
}

TEST_P(VpxCodecTest, ScatteredChangesKeepThePeerInStep) {
  // Changes anywhere (odd places and sizes too), converted piecewise: after
  // each packet the peer's whole picture matches the screen.
  const Codec codec = GetParam();
  auto encoder = makeEncoder(codec, 640, 400);
  auto decoder = makeDecoder(codec);
  ASSERT_TRUE(encoder && decoder);
  BgrxPicture screen(640, 400);
  screen.fill(Picture::kText, 11);
  ASSERT_TRUE(decoder->decode(encodeSome(*encoder, screen.view(), {}).data));
  std::mt19937 random(5);
  for (int frame = 0; frame < 20; ++frame) {
    SCOPED_TRACE(frame);
    std::vector<Rect> changes;
    for (int i = 0; i < 3; ++i) {
      const Rect change{int(random() % 600), int(random() % 370), 1 + int(random() % 60), 1 + int(random() % 40)};
      screen.paint(change, i % 2 ? Picture::kPattern : Picture::kText, 100 + frame * 3 + i);
      changes.push_back(change);
    }
    const VpxEncoder::Packet packet = encodeSome(*encoder, screen.view(), changes);
    for (const Rect& change : changes) {
      const Rect inside = change.intersection({0, 0, 640, 400});
      Rect covered;
      for (const Rect& rect : packet.rects) covered = covered.united(rect.intersection(inside));
      EXPECT_EQ(covered, inside) << "a change outside the packet's areas";
    }
    ASSERT_TRUE(decoder->decode(packet.data)) << decoder->lastError();
    // Against the screen as I420 holds it: a block converted to the wrong
    // place would show at once, subsampled colour edges do not count.
    const std::vector<uint8_t> ideal = throughI420(screen.view());
    EXPECT_GE(video::psnrBgrx({ideal.data(), 640, 400, 640 * 4}, decoder->view()), kMinPsnr);
  }
}

TEST_P(VpxCodecTest, StillScreenSendsNothingUntilAKeyFrameIsAsked) {
  const Codec codec = GetParam();
  auto encoder = makeEncoder(codec, 320, 240);
  ASSERT_TRUE(encoder);
  BgrxPicture screen(320, 240);
  screen.fill(Picture::kPattern, 1);
  encodeSome(*encoder, screen.view(), {});

  std::string error;
  EXPECT_FALSE(encoder->encode(screen.view(), {}, &error));
  EXPECT_EQ(error, "");
  EXPECT_FALSE(encoder->encode(screen.view(), {{0, 0, 0, 0}, {400, 300, 10, 10}}, &error))
      << "empty and outside areas are no change";
  EXPECT_EQ(error, "");
  EXPECT_FALSE(encoder->hasPendingChanges());

  encoder->requestKeyFrame();
  const VpxEncoder::Packet key = encodeSome(*encoder, screen.view(), {});
  EXPECT_TRUE(key.key_frame);
  EXPECT_TRUE(isKeyFrame(codec, key.data));
  EXPECT_EQ(key.rects, (std::vector<Rect>{{0, 0, 320, 240}}));
  // A peer that joins now starts from that key frame alone.
  auto late = makeDecoder(codec);
  ASSERT_TRUE(late->decode(key.data)) << late->lastError();
  EXPECT_GE(video::psnrBgrx(screen.view(), late->view()), kMinPsnr);

  EXPECT_FALSE(encoder->encode(screen.view(), {}, &error)) << "one key frame per request";
  screen.paint({10, 10, 5, 5}, Picture::kSolid, 9);
  const VpxEncoder::Packet next = encodeSome(*encoder, screen.view(), {{10, 10, 5, 5}});
  EXPECT_FALSE(next.key_frame);
  EXPECT_FALSE(isKeyFrame(codec, next.data));
  ASSERT_TRUE(late->decode(next.data)) << late->lastError();
}

TEST_P(VpxCodecTest, OddSizes) {
  const Codec codec = GetParam();
  // (1x1 is left out: VP9 takes every later frame of it for a still one and drops it.)
  const struct { int width, height; } sizes[] = {{2, 3}, {17, 9}, {641, 401}, {333, 1}, {1, 333}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    auto encoder = makeEncoder(codec, size.width, size.height, 2000);
    auto decoder = makeDecoder(codec);
    ASSERT_TRUE(encoder && decoder);
    // One colour: a wrong chroma sample in the odd last column or row would show.
    BgrxPicture screen(size.width, size.height);
    screen.fill(Picture::kSolid, 2);
    ASSERT_TRUE(decoder->decode(encodeSome(*encoder, screen.view(), {}).data)) << decoder->lastError();
    ASSERT_EQ(decoder->width(), size.width);
    ASSERT_EQ(decoder->height(), size.height);
    EXPECT_GE(video::psnrBgrx(screen.view(), decoder->view()), kMinPsnr);

    // The last pixel turns red; when both sides are odd it has a chroma
    // sample of its own, so it must come out red.
    const Rect last{size.width - 1, size.height - 1, 1, 1};
    screen.set(last.x, last.y, 0, 0, 255);
    const VpxEncoder::Packet packet = encodeSome(*encoder, screen.view(), {last});
    ASSERT_FALSE(packet.rects.empty());
    EXPECT_TRUE(packet.rects.back().contains(last));
    for (const Rect& rect : packet.rects) EXPECT_TRUE((Rect{0, 0, size.width, size.height}.contains(rect)));
    ASSERT_TRUE(decoder->decode(packet.data)) << decoder->lastError();
    if (size.width % 2 == 1 && size.height % 2 == 1) {
      const uint8_t* pixel = decoder->view().pixel(last.x, last.y);
      EXPECT_LT(pixel[0], 60);
      EXPECT_LT(pixel[1], 60);
      EXPECT_GT(pixel[2], 195);
    }
  }
}

TEST_P(VpxCodecTest, DroppedFramesGoWithTheNextPacket) {
  const Codec codec = GetParam();
  // Far too little rate for full screens of noise: the rate control drops frames.
  auto encoder = makeEncoder(codec, 320, 240, 50);
  auto decoder = makeDecoder(codec);
  ASSERT_TRUE(encoder && decoder);
  BgrxPicture screen(320, 240);
  screen.fill(Picture::kSolid, 1);
  ASSERT_TRUE(decoder->decode(encodeSome(*encoder, screen.view(), {}).data));

  int dropped = 0;
  for (int frame = 0; frame < 40 && dropped == 0; ++frame) {
    screen.fill(Picture::kNoise, 100 + frame);
    std::string error;
    auto packet = encoder->encode(screen.view(), {{0, 0, 320, 240}}, &error);
    ASSERT_EQ(error, "");
    if (packet) {
      ASSERT_TRUE(decoder->decode(packet->data));
    } else {
      ++dropped;
    }
  }
  ASSERT_GT(dropped, 0) << "the rate control never dropped a frame";
  EXPECT_TRUE(encoder->hasPendingChanges());

  // A small change now: the packet that goes out carries the dropped frame's areas too.
  screen.paint({0, 0, 8, 8}, Picture::kSolid, 5);
  const VpxEncoder::Packet packet = encodeSome(*encoder, screen.view(), {{0, 0, 8, 8}});
  EXPECT_EQ(packet.rects, (std::vector<Rect>{{0, 0, 320, 240}}));
  EXPECT_FALSE(encoder->hasPendingChanges());
  EXPECT_TRUE(decoder->decode(packet.data));
}

TEST_P(VpxCodecTest, RateFollowsSetRate) {
  const Codec codec = GetParam();
  auto encoder = makeEncoder(codec, 320, 240, 3000);
  ASSERT_TRUE(encoder);
  BgrxPicture screen(320, 240);
  auto bytesOf20Frames = [&](int seed) {
    size_t bytes = 0;
    for (int frame = 0; frame < 20; ++frame) {
      screen.fill(Picture::kNoise, seed + frame);
      std::string error;
      if (auto packet = encoder->encode(screen.view(), {{0, 0, 320, 240}}, &error)) bytes += packet->data.size();
      EXPECT_EQ(error, "");
    }
    return bytes;
  };
  bytesOf20Frames(0);  // settles after the key frame
  const size_t high = bytesOf20Frames(100);
  encoder->setRate(30, 100);
  bytesOf20Frames(200);
  const size_t low = bytesOf20Frames(300);
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST_P(VpxCodecTest, RefusesWrongFramesAndSizes) {
  const Codec codec = GetParam();
  std::string error;
  VpxEncoder::Options options;
  options.codec = codec;
  EXPECT_FALSE(VpxEncoder::create(0, 10, options, &error));
  EXPECT_NE(error, "");
  error.clear();
  EXPECT_FALSE(VpxEncoder::create(20000, 10, options, &error));
  EXPECT_NE(error, "");

  auto encoder = makeEncoder(codec, 64, 64);
  ASSERT_TRUE(encoder);
  BgrxPicture small(32, 64);
  EXPECT_FALSE(encoder->encode(small.view(), {}, &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(encoder->encode(FrameView{}, {}, &error));
  EXPECT_NE(error, "");
  // The right frame still starts the stream with a key frame.
  BgrxPicture right(64, 64);
  EXPECT_TRUE(encodeSome(*encoder, right.view(), {}).key_frame);
}

TEST_P(VpxCodecTest, DecoderRefusesWhatIsNoPacket) {
  const Codec codec = GetParam();
  auto encoder = makeEncoder(codec, 160, 96);
  ASSERT_TRUE(encoder);
  BgrxPicture screen(160, 96);
  screen.fill(Picture::kText, 1);
  const std::string key = encodeSome(*encoder, screen.view(), {}).data;
  screen.paint({0, 0, 50, 50}, Picture::kPattern, 2);
  const std::string inter = encodeSome(*encoder, screen.view(), {{0, 0, 50, 50}}).data;
  ASSERT_GT(key.size(), 20u);

  std::mt19937 random(42);
  std::string noise(2000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // A key frame header claiming a picture far beyond what a desktop has.
  std::string huge = key;
  if (codec == Codec::kVp8) {
    // Bytes 6..9: 14-bit width and height (the top two bits scale).
    huge[6] = huge[8] = static_cast<char>(0xff);
    huge[7] = huge[9] = static_cast<char>(0x3f);
  } else {
    // Profile 0: after the marker byte, the sync code and 4 bits of colour
    // space and range, 16 bits each of width - 1 and height - 1.
    huge[4] = static_cast<char>(huge[4] | 0x0f);
    huge[5] = huge[6] = huge[7] = static_cast<char>(0xff);
    huge[8] = static_cast<char>(huge[8] | 0xf0);
  }
  const struct {
    const char* name;
    std::string packet;
    bool fresh_decoder;  // no key frame seen yet
  } cases[] = {
      {"empty", "", false},
      {"one byte", std::string(1, '\x10'), false},
      {"random bytes", noise, false},
      {"random bytes first", noise, true},
      {"truncated key frame", key.substr(0, key.size() / 3), true},
      {"inter frame first", inter, true},
      {"header only", key.substr(0, 10), true},
      {"huge picture", huge, true},
      {"larger than the cap", std::string(VpxDecoder::kMaxPacket + 1, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoder = makeDecoder(codec);
    ASSERT_TRUE(decoder);
    if (!c.fresh_decoder) {
      ASSERT_TRUE(decoder->decode(key));
    }
    const std::vector<uint8_t> before = decoder->bgrx();
    EXPECT_FALSE(decoder->decode(c.packet));
    EXPECT_NE(decoder->lastError(), "");
    EXPECT_EQ(decoder->bgrx(), before) << "a refused packet must leave the picture";
    // A good key frame afterwards decodes as ever.
    ASSERT_TRUE(decoder->decode(key)) << decoder->lastError();
    EXPECT_EQ(decoder->width(), 160);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VpxCodecTest, ::testing::Values(Codec::kVp8, Codec::kVp9),
                         [](const auto& info) { return codecName(info.param); });

}  // namespace
