// The desktop half of the viewer alone, fed the host's messages directly:
// the codec it asks for, pictures decoded and handed over only into buffers
// the UI has let go of (skipped, never queued, and the latest delivered once
// one is free), a key frame asked for after a packet that does not decode,
// and the ClientToHost messages the UI's input becomes.
#include "viewer/core/desktop_client.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <deque>

#include "peer/key_code.h"
#include "peer/session_payload.h"
#include "tests/viewer/core/recording_observer.h"
#include "video/vpx_encoder.h"
#include "viewer/core/host_messages.h"

namespace {

using video::VpxEncoder;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A picture of one colour, BGRX.
std::vector<uint8_t> solid(uint32_t rgb) {
  std::vector<uint8_t> pixels(std::size_t(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = rgb & 0xff;
    pixels[i + 1] = (rgb >> 8) & 0xff;
    pixels[i + 2] = (rgb >> 16) & 0xff;
  }
  return pixels;
}

class DesktopClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    encoder_ = VpxEncoder::create(kWidth, kHeight, {VpxEncoder::Codec::kVp8, 30, 0, 1}, &error);
    ASSERT_TRUE(encoder_) << error;
  }

  // The host's desktop message, as the channel carries its body.
  void fromHost(const proto::HostToClient& message) { client_.onMessage(message.SerializeAsString()); }
  void offer(uint32_t codecs) {
    proto::HostToClient message;
    message.mutable_desktop_config_request()->set_video_encodings(codecs);
    fromHost(message);
  }
  // A video packet of a whole picture of |rgb| (a key frame when asked).
  void frame(uint32_t rgb, bool key = false) {
    const std::vector<uint8_t> pixels = solid(rgb);
    if (key) encoder_->requestKeyFrame();
    std::string error;
    auto packet = encoder_->encode({pixels.data(), kWidth, kHeight, kWidth * 4}, {{0, 0, kWidth, kHeight}}, &error);
    ASSERT_TRUE(packet) << error;
    proto::HostToClient message;
    message.mutable_video_packet()->set_encoding(proto::VIDEO_ENCODING_VP8);
    message.mutable_video_packet()->mutable_video_packet_format()->mutable_size()->set_width(kWidth);
    message.mutable_video_packet()->mutable_video_packet_format()->mutable_size()->set_height(kHeight);
    message.mutable_video_packet()->set_data(packet->data);
    fromHost(message);
  }
  // The ClientToHost messages sent so far, taken.
  std::vector<proto::ClientToHost> sent() {
    std::vector<proto::ClientToHost> out;
    for (const std::string& payload : sent_) {
      const peer::SessionPayload read = peer::readSessionPayload(payload);
      EXPECT_EQ(read.kind, peer::PayloadKind::kDesktop);
      proto::ClientToHost message;
      EXPECT_TRUE(message.ParseFromArray(read.body.data(), static_cast<int>(read.body.size())));
      out.push_back(message);
    }
    sent_.clear();
    return out;
  }

  asio::io_context io_;
  test::RecordingObserver observer_;
  std::vector<std::string> sent_;
  int ready_ = 0;
  viewer::DesktopClient client_{io_, &observer_,
                                [this](const std::string& payload) {
                                  sent_.push_back(payload);
                                  return true;
                                },
                                [this] { ++ready_; }};
  std::unique_ptr<VpxEncoder> encoder_;
};

TEST_F(DesktopClientTest, TheOfferIsAnsweredWithVp9WhenOfferedElseVp8) {
  struct Case {
    uint32_t offered;
    proto::VideoEncoding asked;
  } cases[] = {
      {proto::VIDEO_ENCODING_VP8 | proto::VIDEO_ENCODING_VP9, proto::VIDEO_ENCODING_VP9},
      {proto::VIDEO_ENCODING_VP8, proto::VIDEO_ENCODING_VP8},
  };
  for (const Case& k : cases) {
    offer(k.offered);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].desktop_config().video_encoding(), k.asked);
    EXPECT_TRUE(messages[0].desktop_config().flags() & proto::DesktopConfig::ENABLE_CURSOR_SHAPE);
    EXPECT_TRUE(messages[0].desktop_config().flags() & proto::DesktopConfig::ENABLE_CLIPBOARD);
  }
  EXPECT_EQ(ready_, 1) << "ready once";
}

TEST_F(DesktopClientTest, PicturesGoOnlyIntoBuffersTheUiLetGoOfAndTheLatestComesWhenOneIsFree) {
  offer(proto::VIDEO_ENCODING_VP8);
  sent();
  // The UI holds every picture it is given: three buffers, then skipping.
  std::vector<std::shared_ptr<const viewer::Picture>> held;
  const uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff};
  for (int i = 0; i < 5; ++i) {
    frame(colours[i], i == 0);
    observer_.read<int>([&](const auto& o) {
      if (o.picture && (held.empty() || held.back() != o.picture)) held.push_back(o.picture);
      return 0;
    });
  }
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(observer_.read<int>([](const auto& o) { return o.pictures; }), 3);
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(test::pictureNear(*held[i], 10, 10, colours[i], 24)) << i;
  }
  // Nothing is queued meanwhile; once a buffer is free the latest picture
  // (the fifth), not the fourth, is handed over.
  held.erase(held.begin());
  observer_.dropPicture();
  io_.run_one();
  EXPECT_EQ(observer_.read<int>([](const auto& o) { return o.pictures; }), 4);
  EXPECT_TRUE(
      observer_.read<bool>([&](const auto& o) { return test::pictureNear(*o.picture, 10, 10, colours[4], 24); }));
  // The buffers are reused, not made anew.
  EXPECT_TRUE(observer_.read<bool>([&](const auto& o) {
    return o.picture->width == kWidth && o.picture->height == kHeight && o.picture->stride == kWidth * 4;
  }));
}

TEST_F(DesktopClientTest, APacketThatDoesNotDecodeAsksForAKeyFrameOnce) {
  offer(proto::VIDEO_ENCODING_VP8);
  sent();
  proto::HostToClient broken;
  broken.mutable_video_packet()->set_encoding(proto::VIDEO_ENCODING_VP8);
  broken.mutable_video_packet()->set_data("not a frame");
  fromHost(broken);
  fromHost(broken);
  const auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].other_command().command_json(), R"({"keyFrame":true})");
  EXPECT_EQ(observer_.read<int>([](const auto& o) { return o.pictures; }), 0);
  // A key frame decodes; the next broken packet asks again.
  frame(0x808080, true);
  EXPECT_EQ(observer_.read<int>([](const auto& o) { return o.pictures; }), 1);
  fromHost(broken);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(DesktopClientTest, InputBecomesTheMessagesTheHostExpects) {
  offer(proto::VIDEO_ENCODING_VP8);
  sent();
  client_.sendPointer(10, 20, proto::MouseEvent::LEFT_BUTTON);
  client_.sendWheel(10, 20, 240);     // two notches away from the user
  client_.sendWheel(10, 20, -30);     // a touchpad's small step still scrolls one
  client_.sendPointer(-5, 70000, 0);  // clamped to what the host takes
  client_.sendKey('a', true);
  client_.sendKey('a', false);
  client_.sendKey(0, true);  // no keysym: not sent
  client_.sendClipboard("copied");
  client_.sendClipboard(std::string(viewer::kMaxClipboardBytes + 1, 'x'));  // too big: not sent
  client_.selectScreen(7);
  const auto m = sent();
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m[0].mouse_event().mask(), uint32_t(proto::MouseEvent::LEFT_BUTTON));
  EXPECT_EQ(m[0].mouse_event().x(), 10);
  EXPECT_EQ(m[0].mouse_event().y(), 20);
  // The held button stays held in the wheel's events.
  EXPECT_EQ(m[1].mouse_event().mask(), uint32_t(proto::MouseEvent::LEFT_BUTTON | proto::MouseEvent::WHEEL_UP));
  EXPECT_EQ(m[2].mouse_event().mask(), uint32_t(proto::MouseEvent::LEFT_BUTTON | proto::MouseEvent::WHEEL_UP));
  EXPECT_EQ(m[3].mouse_event().mask(), uint32_t(proto::MouseEvent::LEFT_BUTTON | proto::MouseEvent::WHEEL_DOWN));
  EXPECT_EQ(m[4].mouse_event().mask(), 0u);
  EXPECT_EQ(m[4].mouse_event().x(), 0);
  EXPECT_EQ(m[4].mouse_event().y(), 65535);
  EXPECT_EQ(m[5].key_event().usb_keycode(), uint32_t('a'));
  EXPECT_EQ(m[5].key_event().flags(), peer::key_flags::kPressed);
  EXPECT_EQ(m[6].key_event().flags(), 0u);
  EXPECT_EQ(m[7].clipboard_event().data(), "copied");
  EXPECT_EQ(m[7].clipboard_event().mime_type().rfind("text/", 0), 0u);
  EXPECT_EQ(m[8].desktop_extension().name(), viewer::kSelectScreenExtension);
  proto::Screen screen;
  ASSERT_TRUE(screen.ParseFromString(m[8].desktop_extension().data()));
  EXPECT_EQ(screen.id(), 7);
}

TEST_F(DesktopClientTest, TheStatisticsCountTheSecondsPicturesAndBytesAndTheProbeAsksForTheRoundTrip) {
  offer(proto::VIDEO_ENCODING_VP8);
  sent();
  frame(0x123456, true);
  client_.countReceived(5000);
  client_.tick();
  const auto probes = sent();
  ASSERT_EQ(probes.size(), 1u);
  ASSERT_TRUE(probes[0].has_test_delay());
  auto stats = observer_.read<std::vector<viewer::Stats>>([](const auto& o) { return o.stats; });
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_GT(stats[0].framesPerSecond, 0);
  EXPECT_GT(stats[0].bytesPerSecond, 0);
  EXPECT_EQ(stats[0].latencyMs, -1) << "no echo yet";
  // The host echoes the probe: the next statistics carry the round trip.
  proto::HostToClient echo;
  *echo.mutable_test_delay() = probes[0].test_delay();
  fromHost(echo);
  client_.tick();
  stats = observer_.read<std::vector<viewer::Stats>>([](const auto& o) { return o.stats; });
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_GE(stats[1].latencyMs, 0);
  EXPECT_EQ(stats[1].framesPerSecond, 0) << "no picture in this second";
}

}  // namespace
