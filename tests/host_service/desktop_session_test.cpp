// The desktop of one session between a fake agent and a fake controller
// channel: what the controller is offered, how frames become decodable
// packets at the service's pace, how a full channel holds the next capture
// back, and which controller messages reach the agent and when.
#include "host_service/desktop_session.h"

#include <gtest/gtest.h>

#include <deque>

#include "peer/key_code.h"
#include "peer/session_payload.h"
#include "proto/desktop_extensions.pb.h"
#include "tests/support/bgrx_picture.h"
#include "tests/support/log_capture.h"
#include "video/psnr.h"
#include "video/vpx_decoder.h"

namespace {

using namespace std::chrono_literals;
using proto::internal::ServiceToDesktop;
using video::VpxEncoder;

// Stands in for the agent process: each message the session sends is appended to a vector the
// fixture owns, and stop() only raises a fixture flag, so both pointers must outlive the agent.
class FakeAgent : public hostsvc::DesktopAgentPort {
 public:
  explicit FakeAgent(std::vector<ServiceToDesktop>* sent, bool* stopped) : sent_(sent), stopped_(stopped) {}
  void send(const ServiceToDesktop& message) override { sent_->push_back(message); }
  void stop() override { *stopped_ = true; }

 private:
  std::vector<ServiceToDesktop>* sent_;
  bool* stopped_;
};

// The fixture is also the controller end of the session: the session calls sendToController,
// controllerBacklog and onDesktopEnded on it, so toController_, backlog_, channelWorks_ and
// endedWith_ let each test steer that end and see what reached it.
class DesktopSessionTest : public ::testing::Test, public hostsvc::DesktopSession::Controller {
 protected:
  // Builds the session on io_ with id 7 and a factory lambda; the lambda keeps the listener the
  // session hands it in listener_, so tests can then act as the agent, and returns a FakeAgent
  // wired to agentGot_ and agentStopped_.
  void start(bool inputAllowed = true) {
    session_ = std::make_unique<hostsvc::DesktopSession>(
        io_, 7, this,
        [this](hostsvc::DesktopAgentLink::Listener* listener, std::string*) {
          listener_ = listener;
          return std::make_unique<FakeAgent>(&agentGot_, &agentStopped_);
        },
        inputAllowed);
    // Filled by the session on failure and printed by the assertion.
    std::string error;
    ASSERT_TRUE(session_->start(&error)) << error;
  }

  // DesktopSession::Controller
  bool sendToController(const std::string& payload) override {
    // Every payload is unpacked again: a kind other than desktop, or a body that is not a
    // HostToClient, fails the test, but the parsed message is still recorded so later checks see
    // it.
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    EXPECT_EQ(read.kind, peer::PayloadKind::kDesktop);
    proto::HostToClient message;
    EXPECT_TRUE(message.ParseFromArray(read.body.data(), static_cast<int>(read.body.size())));
    toController_.push_back(message);
    return channelWorks_;
  }
  // Read by the session to judge whether the channel is full;
  // AFullChannelHoldsTheNextCaptureBackUntilItDrains raises it above kMaxBacklog and later drops
  // it to zero.
  std::size_t controllerBacklog() const override { return backlog_; }
  void onDesktopEnded(const std::string& reason) override { endedWith_ = reason; }

  // Feeds one captured frame as the agent would: the pixels, the changed rects and a
  // ScreenCaptured whose frame has the picture's size and a fixed top-left of (100, 20), which the
  // first frame test expects back as the packet's rect origin.
  void frame(const test::BgrxPicture& picture, const std::vector<video::Rect>& changed) {
    proto::internal::ScreenCaptured captured;
    captured.mutable_desktop_frame()->set_width(picture.width());
    captured.mutable_desktop_frame()->set_height(picture.height());
    captured.mutable_desktop_frame()->set_top_left_x(100);
    captured.mutable_desktop_frame()->set_top_left_y(20);
    listener_->onAgentFrame(picture.view(), changed, captured);
  }

  // substr(1) drops the first byte of the framed payload, so onControllerMessage gets only what
  // follows it.
  void fromController(const proto::ClientToHost& message) {
    const std::string payload = peer::desktopPayload(message);
    session_->onControllerMessage(std::string_view(payload).substr(1));
  }

  // Returns the video packets sent since the last call, in order, and clears every controller
  // message, video or not, so later counts start from zero.
  std::vector<proto::VideoPacket> takeVideo() {
    std::vector<proto::VideoPacket> out;
    for (const auto& message : toController_) {
      if (message.has_video_packet()) out.push_back(message.video_packet());
    }
    toController_.clear();
    return out;
  }
  // Counts capture asks only among what the agent got since agentGot_ was last cleared.
  int capturesAsked() const {
    int n = 0;
    for (const auto& message : agentGot_) n += message.has_next_screen_capture() ? 1 : 0;
    return n;
  }
  // Drives io_ in 5 ms slices until done() holds or 10 seconds pass; restart() is needed because
  // an io_context that ran out of work stays stopped and further runs return at once. A timeout
  // returns silently, so callers check the condition afterwards.
  void runUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io_.restart();
      io_.run_for(5ms);
    }
  }

  // Declared before session_, so session_ is destroyed first while the context it was built on
  // still exists.
  asio::io_context io_;
  std::unique_ptr<hostsvc::DesktopSession> session_;
  // Null until start() runs the factory; frame() and every listener_ call need start() first.
  hostsvc::DesktopAgentLink::Listener* listener_ = nullptr;
  std::vector<ServiceToDesktop> agentGot_;
  bool agentStopped_ = false;
  std::vector<proto::HostToClient> toController_;
  std::size_t backlog_ = 0;
  bool channelWorks_ = true;
  // Stays empty until onDesktopEnded; the agent-loss test relies on it still being empty right
  // after onAgentGone.
  std::optional<std::string> endedWith_;
};

// Starting with input off must by itself send one codec offer to the controller, and send the
// agent a configure with cursor shape and clipboard on, a DISABLE control and exactly one capture
// ask.
TEST_F(DesktopSessionTest, TheControllerIsOfferedBothCodecsAndTheAgentIsAskedForAFrame) {
  start(/*inputAllowed=*/false);
  ASSERT_EQ(toController_.size(), 1u);
  const proto::DesktopConfigRequest& offer = toController_[0].desktop_config_request();
  // The offer is a bit mask, so both codec bits must be set together.
  EXPECT_EQ(offer.video_encodings(), uint32_t(proto::VIDEO_ENCODING_VP8 | proto::VIDEO_ENCODING_VP9));
  EXPECT_EQ(offer.extensions(), "select_screen");
  bool configured = false, disabled = false;
  for (const auto& message : agentGot_) {
    configured = configured || (message.has_configure() && message.configure().enable_cursor_shape() &&
                                message.configure().enable_clipboard());
    disabled = disabled || message.control().action() == proto::internal::Control::DISABLE;
  }
  EXPECT_TRUE(configured);
  EXPECT_TRUE(disabled) << "a session that starts while a request waits starts with input off";
  EXPECT_EQ(capturesAsked(), 1);
  // The first ask has a zero interval, so the first frame comes at once; later asks carry a wait.
  EXPECT_EQ(agentGot_.back().next_screen_capture().update_interval(), 0u);

  // A screen list from the agent is passed on as a "screen_list" extension whose data is the
  // serialized list.
  listener_->onAgentScreenList([] {
    proto::ScreenList list;
    list.add_screens()->set_id(5);
    list.set_current_id(5);
    return list;
  }());
  ASSERT_EQ(toController_.size(), 2u);
  EXPECT_EQ(toController_[1].desktop_extension().name(), "screen_list");
  proto::ScreenList list;
  ASSERT_TRUE(list.ParseFromString(toController_[1].desktop_extension().data()));
  EXPECT_EQ(list.current_id(), 5);

  session_.reset();
  EXPECT_TRUE(agentStopped_) << "the session's end stops its agent";
}

// A first frame that changed everywhere yields one VP8 packet placed at the frame's top-left (100,
// 20), which a new decoder turns back into the picture with a PSNR of at least 35 dB.
TEST_F(DesktopSessionTest, FramesBecomeDecodablePacketsOfOnlyTheChangedAreasAndAStillScreenSendsNothing) {
  start();
  test::BgrxPicture picture(320, 240);
  picture.fill(test::Picture::kPattern, 1);
  frame(picture, {{0, 0, 320, 240}});
  auto packets = takeVideo();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].encoding(), proto::VIDEO_ENCODING_VP8);
  EXPECT_EQ(packets[0].video_packet_format().rect().x(), 100);
  EXPECT_EQ(packets[0].video_packet_format().rect().y(), 20);
  EXPECT_EQ(packets[0].video_packet_format().size().width(), 320);
  EXPECT_EQ(packets[0].video_packet_format().size().height(), 240);
  std::string error;
  auto decoder = video::VpxDecoder::create(VpxEncoder::Codec::kVp8, &error);
  ASSERT_TRUE(decoder) << error;
  ASSERT_TRUE(decoder->decode(packets[0].data())) << decoder->lastError();
  EXPECT_GE(video::psnrBgrx(decoder->view(), picture.view()), 35.0);
  // Each frame is answered with the next ask, after a frame time at most.
  EXPECT_EQ(capturesAsked(), 2);
  // With unsigned integer division 1000u / 30 is 33, so the wait may be at most 33 ms.
  EXPECT_LE(agentGot_.back().next_screen_capture().update_interval(), 1000u / 30);

  // A change in one corner: the packet updates only that corner.
  picture.paint({256, 176, 64, 64}, test::Picture::kSolid, 2);
  frame(picture, {{256, 176, 64, 64}});
  packets = takeVideo();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_GT(packets[0].rects_size(), 0);
  for (const proto::Rect& rect : packets[0].rects()) {
    EXPECT_GE(rect.x(), 240) << "a rect outside the changed corner";
    EXPECT_GE(rect.y(), 160) << "a rect outside the changed corner";
  }
  // The same decoder is reused because this packet builds on the frame it already holds.
  ASSERT_TRUE(decoder->decode(packets[0].data())) << decoder->lastError();
  EXPECT_GE(video::psnrBgrx(decoder->view(), picture.view()), 35.0);

  // Only the cursor moved: no video, but the next frame is asked for.
  const int asked = capturesAsked();
  // An empty changed list means only the cursor moved: no packet is sent, yet the agent is still
  // asked for the next capture.
  frame(picture, {});
  EXPECT_TRUE(takeVideo().empty());
  EXPECT_EQ(capturesAsked(), asked + 1);
}

// While the backlog is above kMaxBacklog, the frame already captured is still encoded and sent,
// but the next capture ask is held back until the backlog drops.
TEST_F(DesktopSessionTest, AFullChannelHoldsTheNextCaptureBackUntilItDrains) {
  start();
  test::BgrxPicture picture(160, 120);
  picture.fill(test::Picture::kNoise, 3);
  backlog_ = hostsvc::DesktopSession::kMaxBacklog + 1;
  frame(picture, {{0, 0, 160, 120}});
  EXPECT_EQ(takeVideo().size(), 1u) << "what was captured is still sent";
  EXPECT_EQ(capturesAsked(), 1) << "no new capture while the controller has not taken the last";
  // A while of a full channel asks for nothing.
  runUntil([&] { return session_->counters().backlogWaits >= 5; });
  EXPECT_EQ(capturesAsked(), 1);
  backlog_ = 0;
  runUntil([&] { return capturesAsked() == 2; });
  EXPECT_EQ(capturesAsked(), 2);
}

// The cases run in order on one session, and each builds on the one before: "fps 0 keeps the rate"
// expects 20 only because the first case set 20, and the DEFAULT case keeps the rate of 1 set just
// before it.
TEST_F(DesktopSessionTest, TheControllerChoosesCodecAndRateAndAsksForKeyFrames) {
  start();
  test::BgrxPicture picture(192, 128);
  picture.fill(test::Picture::kText, 4);
  frame(picture, {{0, 0, 192, 128}});
  ASSERT_EQ(takeVideo().size(), 1u);

  struct Case {
    const char* name;
    proto::ClientToHost message;
    VpxEncoder::Codec codec;
    int fps;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, VpxEncoder::Codec codec, int fps, auto fill) {
    Case c{name, {}, codec, fps};
    fill(&c.message);
    cases.push_back(c);
  };
  add("VP9 at 20 fps", VpxEncoder::Codec::kVp9, 20, [](proto::ClientToHost* m) {
    m->mutable_video_encode_config()->set_encoding(proto::VIDEO_ENCODING_VP9);
    m->mutable_video_encode_config()->set_fps(20);
  });
  add("fps 0 keeps the rate", VpxEncoder::Codec::kVp9, 20,
      [](proto::ClientToHost* m) { m->mutable_video_encode_config()->set_fps(0); });
  add("fps above 60 is 60", VpxEncoder::Codec::kVp9, 60,
      [](proto::ClientToHost* m) { m->mutable_video_encode_config()->set_fps(500); });
  // An update interval of 100 ms gives 1000 / 100 = 10 frames a second.
  add("DesktopConfig VP8 every 100 ms", VpxEncoder::Codec::kVp8, 10, [](proto::ClientToHost* m) {
    m->mutable_desktop_config()->set_video_encoding(proto::VIDEO_ENCODING_VP8);
    m->mutable_desktop_config()->set_update_interval(100);
  });
  // 5000 ms would be 0.2 frames a second; the session clamps it to 1.
  add("an interval above a second is one frame a second", VpxEncoder::Codec::kVp8, 1,
      [](proto::ClientToHost* m) { m->mutable_desktop_config()->set_update_interval(5000); });
  add("VIDEO_ENCODING_DEFAULT is VP8", VpxEncoder::Codec::kVp8, 1,
      [](proto::ClientToHost* m) { m->mutable_desktop_config()->set_video_encoding(proto::VIDEO_ENCODING_DEFAULT); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fromController(c.message);
    EXPECT_EQ(session_->codec(), c.codec);
    EXPECT_EQ(session_->fps(), c.fps);
  }

  // After the switches to VP9 and back the next packet is a VP8 key frame a
  // new decoder takes.
  frame(picture, {});
  auto packets = takeVideo();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].encoding(), proto::VIDEO_ENCODING_VP8);
  std::string error;
  auto fresh = video::VpxDecoder::create(VpxEncoder::Codec::kVp8, &error);
  ASSERT_TRUE(fresh->decode(packets[0].data())) << fresh->lastError();

  // Asked for: a key frame although nothing changed.
  const uint64_t keyFrames = session_->counters().keyFrames;
  proto::ClientToHost ask;
  ask.mutable_other_command()->set_command_json(R"({"keyFrame":true})");
  fromController(ask);
  frame(picture, {});
  ASSERT_EQ(takeVideo().size(), 1u);
  EXPECT_EQ(session_->counters().keyFrames, keyFrames + 1);
}

// Input is let through or dropped per the allowed state, and setInputAllowed tells the agent only
// on a change: false after true sends DISABLE, false again sends nothing, true sends ENABLE, and
// the first step sends nothing at all.
TEST_F(DesktopSessionTest, InputReachesTheAgentOnlyWhileAllowed) {
  start();
  proto::ClientToHost mouse;
  mouse.mutable_mouse_event()->set_x(10);
  mouse.mutable_mouse_event()->set_y(20);
  mouse.mutable_mouse_event()->set_mask(proto::MouseEvent::LEFT_BUTTON);
  proto::ClientToHost key;
  key.mutable_key_event()->set_usb_keycode('a');
  key.mutable_key_event()->set_flags(peer::key_flags::kPressed);
  proto::ClientToHost clipboard;
  clipboard.mutable_clipboard_event()->set_mime_type("text/plain; charset=UTF-8");
  clipboard.mutable_clipboard_event()->set_data("copied");

  auto inputsGot = [&] {
    int n = 0;
    for (const auto& m : agentGot_) n += m.has_mouse_event() + m.has_key_event() + m.has_clipboard_event();
    return n;
  };
  struct Step {
    const char* name;
    std::optional<bool> allow;  // set before the input
    int reaching;               // of the three inputs
    std::optional<proto::internal::Control::Action> control;
  } steps[] = {
      {"admitted, nothing pending", std::nullopt, 3, std::nullopt},
      {"a request is shown", false, 0, proto::internal::Control::DISABLE},
      {"still shown", false, 0, std::nullopt},
      {"answered", true, 3, proto::internal::Control::ENABLE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    agentGot_.clear();
    // No allow value leaves the state that start() set, which here is allowed.
    if (step.allow) session_->setInputAllowed(*step.allow);
    if (step.control) {
      ASSERT_FALSE(agentGot_.empty());
      EXPECT_EQ(agentGot_.back().control().action(), *step.control);
    } else {
      EXPECT_TRUE(agentGot_.empty());
    }
    agentGot_.clear();
    // Mouse, key and clipboard are sent in this order, which the checks after the loop rely on:
    // after the last step agentGot_ holds just these three.
    for (const auto& m : {mouse, key, clipboard}) fromController(m);
    EXPECT_EQ(inputsGot(), step.reaching);
  }
  const ServiceToDesktop* last = &agentGot_.back();
  EXPECT_EQ(last->clipboard_event().data(), "copied");
  EXPECT_EQ(agentGot_[0].mouse_event().mask(), uint32_t(proto::MouseEvent::LEFT_BUTTON));
  EXPECT_EQ(agentGot_[1].key_event().usb_keycode(), uint32_t('a'));
  // The two steps with input off drop three inputs each: 2 × 3 = 6.
  EXPECT_EQ(session_->counters().inputDropped, 6u);
}

// A latency probe comes back to the controller at once with the same text, even while input is
// off.
TEST_F(DesktopSessionTest, ALatencyProbeIsEchoedAtOnceEvenWhileInputIsIgnored) {
  test::LogCapture log;
  start(/*inputAllowed=*/false);
  toController_.clear();
  const std::string stamp = "1765740000123|seq=42";
  proto::ClientToHost probe;
  probe.mutable_test_delay()->set_time(stamp);
  fromController(probe);
  ASSERT_EQ(toController_.size(), 1u);
  EXPECT_EQ(toController_[0].test_delay().time(), stamp);

  // Too long to be a time stamp: no echo, one log line however many come.
  probe.mutable_test_delay()->set_time(std::string(hostsvc::kMaxTestDelayBytes + 1, 'x'));
  fromController(probe);
  fromController(probe);
  EXPECT_EQ(toController_.size(), 1u);
  EXPECT_EQ(log.countLines("latency probe above 64 bytes"), 1);
}

TEST_F(DesktopSessionTest, ScreenChoiceRestartAndLossOfTheAgent) {
  start();
  test::BgrxPicture picture(128, 96);
  picture.fill(test::Picture::kPattern, 5);
  frame(picture, {{0, 0, 128, 96}});
  ASSERT_EQ(takeVideo().size(), 1u);

  // The screen choice is a "select_screen" extension whose data is a serialized Screen; the
  // session passes the id on to the agent as select_source.
  proto::ClientToHost select;
  proto::Screen screen;
  screen.set_id(42);
  select.mutable_desktop_extension()->set_name("select_screen");
  select.mutable_desktop_extension()->set_data(screen.SerializeAsString());
  fromController(select);
  ASSERT_TRUE(agentGot_.back().has_select_source());
  EXPECT_EQ(agentGot_.back().select_source().screen().id(), 42);

  // The agent crashed and runs again: it is told the screen again and asked
  // for a frame; the controller learns it and gets a key frame.
  agentGot_.clear();
  listener_->onAgentRestarted();
  bool selected = false;
  for (const auto& m : agentGot_) selected = selected || m.select_source().screen().id() == 42;
  EXPECT_TRUE(selected);
  EXPECT_EQ(capturesAsked(), 1);
  ASSERT_FALSE(toController_.empty());
  EXPECT_EQ(toController_.back().other_command().command_json(), R"({"agent":"restarted"})");
  const uint64_t keyFrames = session_->counters().keyFrames;
  frame(picture, {});
  ASSERT_EQ(takeVideo().size(), 1u);
  EXPECT_EQ(session_->counters().keyFrames, keyFrames + 1);

  // Gone for good: the session is ended from a task of its own.
  listener_->onAgentGone("crashed twice");
  EXPECT_FALSE(endedWith_);
  runUntil([&] { return endedWith_.has_value(); });
  ASSERT_TRUE(endedWith_);
  EXPECT_EQ(*endedWith_, "desktopAgent");
}

// Three cursor updates, the first two identical, must reach the controller as two shapes: a repeat
// of the last shape sends nothing, and a changed hotspot sends again.
TEST_F(DesktopSessionTest, TheCursorShapeIsSentOncePerChange) {
  start();
  toController_.clear();
  proto::internal::MouseCursor cursor;
  cursor.set_width(2);
  cursor.set_height(2);
  cursor.set_hotspot_x(1);
  // 16 bytes is 2 × 2 pixels at four bytes each.
  cursor.set_data(std::string(16, '\x40'));
  listener_->onAgentCursor(cursor);
  listener_->onAgentCursor(cursor);
  cursor.set_hotspot_x(0);
  listener_->onAgentCursor(cursor);
  ASSERT_EQ(toController_.size(), 2u);
  EXPECT_EQ(toController_[0].cursor_shape().hotspot_x(), 1);
  EXPECT_EQ(toController_[1].cursor_shape().hotspot_x(), 0);
  EXPECT_EQ(toController_[1].cursor_shape().data().size(), 16u);
}

// readClientMessage returns nothing for a body above the cap or one that does not parse; otherwise
// it returns the message with each field it refuses removed and one reason per removal added to
// dropped.
TEST(ReadClientMessageTest, WhatTheHostActsOnIsCheckedAndTheRestDropped) {
  proto::Screen screen;
  screen.set_id(3);
  struct Case {
    const char* name;
    std::function<std::string()> body;
    bool parses;
    std::function<bool(const proto::ClientToHost&)> kept;  // what must be left
    const char* dropped;                                   // part of the reason; empty: none
  } cases[] = {
      {"above the cap", [] { return std::string(hostsvc::kMaxClientMessage + 1, '\0'); }, false, nullptr,
       "above the cap"},
      {"not protobuf", [] { return std::string("\xff\xff\xff", 3); }, false, nullptr, "does not parse"},
      {"clipboard above 1 MiB",
       [] {
         proto::ClientToHost m;
         // The oversized clipboard is removed while the mouse event in the same message stays:
         // refusal is per field, not per message.
         m.mutable_clipboard_event()->set_data(std::string(hostsvc::kMaxClipboardBytes + 1, 'c'));
         m.mutable_mouse_event()->set_x(5);
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_clipboard_event() && m.mouse_event().x() == 5; },
       "clipboard text above 1 MiB"},
      {"clipboard of 1 MiB exactly",
       [] {
         // Exactly kMaxClipboardBytes is kept, so the limit is inclusive.
         proto::ClientToHost m;
         m.mutable_clipboard_event()->set_data(std::string(hostsvc::kMaxClipboardBytes, 'c'));
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return m.has_clipboard_event(); }, ""},
      {"clipboard image",
       [] {
         proto::ClientToHost m;
         m.mutable_clipboard_event()->set_mime_type("image/png");
         m.mutable_clipboard_event()->set_data("png");
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_clipboard_event(); }, "not text"},
      {"no keysym",
       [] {
         proto::ClientToHost m;
         m.mutable_key_event()->set_usb_keycode(0);
         m.mutable_key_event()->set_flags(peer::key_flags::kPressed);
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_key_event(); }, "keysym"},
      {"a Return key",
       [] {
         proto::ClientToHost m;
         m.mutable_key_event()->set_usb_keycode(peer::keysym::kReturn);
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return m.key_event().usb_keycode() == peer::keysym::kReturn; }, ""},
      {"pointer at a negative place",
       [] {
         proto::ClientToHost m;
         m.mutable_mouse_event()->set_x(-1);
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_mouse_event(); }, "mouse event out of range"},
      {"unknown buttons",
       [] {
         proto::ClientToHost m;
         // A button mask the host does not accept drops the whole mouse event with the same reason
         // as a negative position.
         m.mutable_mouse_event()->set_mask(0x100);
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_mouse_event(); }, "mouse event out of range"},
      {"unknown extension",
       [] {
         proto::ClientToHost m;
         m.mutable_desktop_extension()->set_name("power_control");
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_desktop_extension(); }, "unknown name"},
      {"select_screen with garbage",
       [] {
         proto::ClientToHost m;
         m.mutable_desktop_extension()->set_name("select_screen");
         m.mutable_desktop_extension()->set_data(std::string("\xff\xff", 2));
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_desktop_extension(); }, "readable screen"},
      {"select_screen",
       [&] {
         proto::ClientToHost m;
         m.mutable_desktop_extension()->set_name("select_screen");
         m.mutable_desktop_extension()->set_data(screen.SerializeAsString());
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return m.has_desktop_extension(); }, ""},
      {"a long command",
       [] {
         proto::ClientToHost m;
         m.mutable_other_command()->set_command_json(std::string(hostsvc::kMaxCommandJson + 1, ' '));
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_other_command(); }, "command above"},
      {"a latency probe of 64 bytes",
       [] {
         proto::ClientToHost m;
         // Exactly kMaxTestDelayBytes is kept; one byte more is dropped in the next case.
         m.mutable_test_delay()->set_time(std::string(hostsvc::kMaxTestDelayBytes, '7'));
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return m.has_test_delay(); }, ""},
      {"a latency probe above 64 bytes",
       [] {
         proto::ClientToHost m;
         m.mutable_test_delay()->set_time(std::string(hostsvc::kMaxTestDelayBytes + 1, '7'));
         return m.SerializeAsString();
       },
       true, [](const proto::ClientToHost& m) { return !m.has_test_delay(); }, "latency probe above 64 bytes"},
  };
  // Cases that do not parse have no kept check, so *message is only used when a message came back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dropped;
    const std::string body = c.body();
    const auto message = hostsvc::readClientMessage(body, &dropped);
    ASSERT_EQ(message.has_value(), c.parses);
    if (c.kept) {
      EXPECT_TRUE(c.kept(*message));
    }
    if (std::string(c.dropped).empty()) {
      // The streamed text is only evaluated when the expectation fails, and dropped is then
      // non-empty, so front() has an element.
      EXPECT_TRUE(dropped.empty()) << dropped.front();
    } else {
      // Each dropping case must give exactly one reason, matched by substring.
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_NE(dropped[0].find(c.dropped), std::string::npos) << dropped[0];
    }
  }
}

}  // namespace
