// A controller's desktop end to end: the real host service (in-process)
// starts the real desktop agent (the companion in its agent role with the
// desktop library) on a private Xvfb screen; a controller that runs the peer
// handshake receives VP8 packets, decodes them and sees what is painted;
// its pointer and keys act on the X screen, but not while another
// controller's request waits for the user; a Wayland session is refused
// with a notice to the companion.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <fstream>
#include <sstream>

#include "host_service/session_manager.h"
#include "peer/key_code.h"
#include "proto/desktop_extensions.pb.h"
#include "proto/host_internal.pb.h"
#include "tests/host_service/in_process_host.h"
#include "tests/support/frame_link.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "video/psnr.h"
#include "video/vpx_decoder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "pa55word";
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The screen as the X server holds it, BGRX.
std::vector<uint8_t> grabScreen(xcb_connection_t* c, xcb_window_t root) {
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, kWidth, kHeight, ~0u), nullptr);
  if (!reply) return {};
  const uint8_t* data = xcb_get_image_data(reply);
  std::vector<uint8_t> pixels(data, data + xcb_get_image_data_length(reply));
  free(reply);
  return pixels;
}

// An application window over the whole screen that draws nothing (input
// only) and has the focus: it records where the pointer moves and the keys
// pressed, as keysyms of the keyboard's core mapping.
class InputRecorder {
 public:
  explicit InputRecorder(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~InputRecorder() { xcb_disconnect(c_); }

  bool open() {
    if (xcb_connection_has_error(c_)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {
        1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, 0, window_, screen->root, 0, 0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    bool mapped = false;
    if (!test::waitUntil([&] {
          while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            free(event);
          }
          return mapped;
        })) {
      return false;
    }
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    const xcb_setup_t* setup = xcb_get_setup(c_);
    minKeycode_ = setup->min_keycode;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
    if (!mapping) return false;
    perKeycode_ = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
    free(mapping);
    return true;
  }

  void poll() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        const std::size_t at = static_cast<std::size_t>(key->detail - minKeycode_) * perKeycode_;
        if (at < keysyms_.size()) keys_.push_back(keysyms_[at]);
      } else if (type == XCB_MOTION_NOTIFY) {
        const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        motions_.emplace_back(motion->root_x, motion->root_y);
      }
      free(event);
    }
  }
  std::pair<int, int> pointer() {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, window_), nullptr);
    if (!reply) return {-1, -1};
    const std::pair<int, int> at{reply->root_x, reply->root_y};
    free(reply);
    return at;
  }
  const std::vector<uint32_t>& keys() const { return keys_; }
  const std::vector<std::pair<int, int>>& motions() const { return motions_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = 0;
  int minKeycode_ = 0;
  int perKeycode_ = 1;
  std::vector<xcb_keysym_t> keysyms_;
  std::vector<uint32_t> keys_;
  std::vector<std::pair<int, int>> motions_;
};

// The desktop agents this process started (the companion's processes whose
// parent is this test).
std::vector<pid_t> agentPids() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after its ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;  // ended, not yet reaped
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1).rfind("ZentriRemote", 0) == 0) {
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
  }
  return pids;
}

proto::ClientToHost mouseAt(int x, int y) {
  proto::ClientToHost message;
  message.mutable_mouse_event()->set_x(x);
  message.mutable_mouse_event()->set_y(y);
  return message;
}

// Press and release of a key.
std::vector<proto::ClientToHost> keyStroke(uint32_t keysym) {
  std::vector<proto::ClientToHost> out(2);
  out[0].mutable_key_event()->set_usb_keycode(keysym);
  out[0].mutable_key_event()->set_flags(peer::key_flags::kPressed);
  out[1].mutable_key_event()->set_usb_keycode(keysym);
  return out;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    writeSettings(/*askUser=*/false);
  }

  void writeSettings(bool askUser) {
    fs::create_directories(dir_.path() / "config");
    std::ofstream(dir_.path() / "config" / "setting.cfg", std::ios::trunc)
        << "[SecureSet]\nCode=" << kCode << "\n[sys]\nVerifyCode=" << kPassword
        << "\nEnter_VerifyCode=true\nAgree_Verify=" << (askUser ? "true" : "false") << "\n";
  }

  void startHost(std::map<std::string, std::string> environment = {}) {
    hostsvc::DesktopOptions desktop;
    desktop.agentExecutable = test::builtProgramDir() / "ZentriRemoteLite";
    desktop.environment = {{"DISPLAY", xvfb_.display()}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}};
    for (auto& [name, value] : environment) desktop.environment[name] = value;
    host_ = std::make_unique<test::InProcessHost>(dir_.path(), hostsvc::SessionTimings{}, desktop);
    ASSERT_TRUE(host_->start());
    session_ = test::FrameLink::connect(host_->socketDir() / "kelpa.ipc_ui_sos");
    ASSERT_TRUE(session_);
  }

  std::optional<ServiceToUi> nextUi() {
    auto frame = session_->readFrame(10s);
    ServiceToUi message;
    if (!frame || !message.ParseFromString(*frame)) return std::nullopt;
    return message;
  }

  // A controller with the right password; in, when no consent is asked.
  std::unique_ptr<test::ControllerPeer> controller(const std::string& session = "s-1") {
    auto peer = host_->connectController(session);
    EXPECT_TRUE(peer && peer->handshake(kCode, kPassword));
    return peer;
  }

  // Reads the controller's desktop messages, decoding its video, until
  // |done| holds for the picture; false when the host went quiet first.
  bool decodeUntil(test::ControllerPeer& peer, video::VpxDecoder& decoder,
                   const std::function<bool(const proto::VideoPacket&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      auto message = peer.nextDesktop(10s);
      if (!message) return false;
      if (!message->has_video_packet()) continue;
      EXPECT_EQ(message->video_packet().encoding(), proto::VIDEO_ENCODING_VP8);
      EXPECT_TRUE(decoder.decode(message->video_packet().data())) << decoder.lastError();
      if (done(message->video_packet())) return true;
    }
    return false;
  }

  test::TempDir dir_;
  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  std::unique_ptr<test::InProcessHost> host_;
  std::unique_ptr<test::FrameLink> session_;
};

TEST_F(DesktopTest, TheControllerSeesThePaintedScreenOnlyChangesAreSentAndAStillScreenSendsNothing) {
  painter_->fill(0, 0, kWidth, kHeight, 0x3060a0);
  painter_->fill(40, 40, 200, 120, 0xf0d020);
  painter_->fill(300, 200, 160, 160, 0x20a040);
  painter_->sync();
  startHost();
  auto peer = controller();
  auto admitted = peer->nextState();
  ASSERT_TRUE(admitted);
  EXPECT_EQ((*admitted)["state"].asString(), "admitted");

  auto offer = peer->nextDesktop();
  ASSERT_TRUE(offer && offer->has_desktop_config_request());
  EXPECT_EQ(offer->desktop_config_request().video_encodings(),
            uint32_t(proto::VIDEO_ENCODING_VP8 | proto::VIDEO_ENCODING_VP9));

  std::string error;
  auto decoder = video::VpxDecoder::create(video::VpxEncoder::Codec::kVp8, &error);
  ASSERT_TRUE(decoder) << error;
  const std::vector<uint8_t> grab = grabScreen(painter_->connection(), painter_->root());
  ASSERT_EQ(grab.size(), std::size_t(kWidth) * kHeight * 4);
  const video::FrameView screen{grab.data(), kWidth, kHeight, kWidth * 4};
  double psnr = 0;
  ASSERT_TRUE(decodeUntil(*peer, *decoder,
                          [&](const proto::VideoPacket& packet) {
                            EXPECT_EQ(packet.video_packet_format().size().width(), kWidth);
                            EXPECT_EQ(packet.video_packet_format().size().height(), kHeight);
                            psnr = video::psnrBgrx(decoder->view(), screen);
                            return psnr >= 35.0;
                          }))
      << "PSNR " << psnr;
  // Probes of the painted colours, with the codec's tolerance.
  struct Probe {
    int x, y;
    uint32_t rgb;
  } probes[] = {{10, 10, 0x3060a0}, {140, 100, 0xf0d020}, {380, 280, 0x20a040}, {600, 440, 0x3060a0}};
  for (const Probe& p : probes) {
    const uint8_t* px = decoder->view().pixel(p.x, p.y);
    EXPECT_NEAR(px[2], (p.rgb >> 16) & 0xff, 12) << p.x << "," << p.y;
    EXPECT_NEAR(px[1], (p.rgb >> 8) & 0xff, 12) << p.x << "," << p.y;
    EXPECT_NEAR(px[0], p.rgb & 0xff, 12) << p.x << "," << p.y;
  }

  // A still screen: not one video packet in five seconds (the time window is
  // what is tested).
  int packets = 0;
  const auto windowEnd = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < windowEnd) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - std::chrono::steady_clock::now());
    auto message = peer->nextDesktop(std::max(left, 1ms));
    if (message && message->has_video_packet()) ++packets;
  }
  EXPECT_EQ(packets, 0);

  // A change in one corner arrives as a packet of that corner only: the
  // capture's 32-px tiles, and the 8 px the codec's loop filter reaches.
  painter_->fill(kWidth - 48, kHeight - 48, 48, 48, 0xe02020);
  painter_->sync();
  ASSERT_TRUE(decodeUntil(*peer, *decoder, [&](const proto::VideoPacket& packet) {
    EXPECT_GT(packet.rects_size(), 0);
    for (const proto::Rect& rect : packet.rects()) {
      EXPECT_GE(rect.x(), kWidth - 64 - 8) << "a rect outside the changed corner";
      EXPECT_GE(rect.y(), kHeight - 64 - 8) << "a rect outside the changed corner";
    }
    const uint8_t* px = decoder->view().pixel(kWidth - 24, kHeight - 24);
    return px[2] > 180 && px[1] < 80 && px[0] < 80;
  }));
  const uint8_t* away = decoder->view().pixel(10, 10);
  EXPECT_NEAR(away[2], 0x30, 12) << "the rest of the picture stays";
}

TEST_F(DesktopTest, PointerAndKeysActOnTheScreenButNotWhileAnotherControllersRequestWaits) {
  test::LogCapture log;
  painter_->fill(0, 0, kWidth, kHeight, 0x808080);
  painter_->sync();
  InputRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.open());
  startHost();
  auto first = controller("s-1");
  auto admitted = first->nextState();
  ASSERT_TRUE(admitted && (*admitted)["state"].asString() == "admitted");
  ASSERT_TRUE(nextUi().has_value());  // connect_event
  // The agent runs once the first frame arrives.
  auto frame = first->nextDesktop(20s);
  while (frame && !frame->has_video_packet()) frame = first->nextDesktop(20s);
  ASSERT_TRUE(frame);

  ASSERT_TRUE(first->sendDesktop(mouseAt(120, 210)));
  ASSERT_TRUE(test::waitUntil([&] { return recorder.pointer() == std::make_pair(120, 210); }, 10s))
      << recorder.pointer().first << "," << recorder.pointer().second;
  for (uint32_t keysym : {uint32_t('h'), uint32_t('i')}) {
    for (const auto& stroke : keyStroke(keysym)) ASSERT_TRUE(first->sendDesktop(stroke));
  }
  ASSERT_TRUE(test::waitUntil([&] {
    recorder.poll();
    return recorder.keys().size() >= 2;
  }));
  EXPECT_EQ(recorder.keys(), (std::vector<uint32_t>{'h', 'i'}));

  // A second controller's request is on the user's screen: the first one's
  // input is dropped until the user answers.
  writeSettings(/*askUser=*/true);
  auto second = controller("s-2");
  auto request = nextUi();
  ASSERT_TRUE(request && request->has_request_event());
  UiToService shown;
  shown.mutable_request_result()->set_status(proto::internal::WAIT_DEVICE_AGREE);
  shown.mutable_request_result()->set_json_data(request->request_event().request_info());
  ASSERT_TRUE(session_->sendFrame(shown.SerializeAsString()));
  ASSERT_TRUE(test::waitUntil([&] { return log.countLines("remote input ignored while a request waits") == 1; }));
  ASSERT_TRUE(first->sendDesktop(mouseAt(400, 300)));
  for (const auto& stroke : keyStroke('x')) ASSERT_TRUE(first->sendDesktop(stroke));
  ASSERT_TRUE(test::waitUntil([&] { return log.countLines("remote input dropped while a request waits") == 1; }));

  UiToService refused = shown;
  refused.mutable_request_result()->set_status(proto::internal::REFUSE);
  ASSERT_TRUE(session_->sendFrame(refused.SerializeAsString()));
  ASSERT_TRUE(test::waitUntil([&] { return log.countLines("remote input allowed again") == 1; }));
  ASSERT_TRUE(first->sendDesktop(mouseAt(50, 60)));
  for (const auto& stroke : keyStroke('y')) ASSERT_TRUE(first->sendDesktop(stroke));
  ASSERT_TRUE(test::waitUntil([&] {
    recorder.poll();
    return recorder.keys().size() >= 3 && recorder.pointer() == std::make_pair(50, 60);
  }));
  EXPECT_EQ(recorder.keys(), (std::vector<uint32_t>{'h', 'i', 'y'}));
  for (const auto& [x, y] : recorder.motions()) EXPECT_FALSE(x == 400 && y == 300) << "a dropped move was applied";
}

// The agent dies: it is started again, the controller is told and gets a
// whole new picture; when the new one dies too, the session ends on both
// sides with a reason.
TEST_F(DesktopTest, AnAgentThatDiesIsRestartedOnceAndTheSessionEndsWhenItDiesAgain) {
  painter_->fill(0, 0, kWidth, kHeight, 0x405060);
  painter_->sync();
  startHost();
  auto peer = controller();
  auto admitted = peer->nextState();
  ASSERT_TRUE(admitted && (*admitted)["state"].asString() == "admitted");
  auto connected = nextUi();
  ASSERT_TRUE(connected && connected->has_connect_event());
  std::string error;
  auto decoder = video::VpxDecoder::create(video::VpxEncoder::Codec::kVp8, &error);
  ASSERT_TRUE(decodeUntil(*peer, *decoder, [](const proto::VideoPacket&) { return true; }));

  std::vector<pid_t> agents = agentPids();
  ASSERT_EQ(agents.size(), 1u);
  ASSERT_EQ(::kill(agents[0], SIGKILL), 0);
  bool told = false;
  while (!told) {
    auto message = peer->nextDesktop(20s);
    ASSERT_TRUE(message) << "the controller was not told of the restart";
    told = message->other_command().command_json() == R"({"agent":"restarted"})";
  }
  // The new agent's first picture is a key frame a new decoder takes.
  auto fresh = video::VpxDecoder::create(video::VpxEncoder::Codec::kVp8, &error);
  ASSERT_TRUE(decodeUntil(*peer, *fresh, [&](const proto::VideoPacket&) {
    const uint8_t* px = fresh->view().pixel(kWidth / 2, kHeight / 2);
    return std::abs(px[2] - 0x40) < 12 && std::abs(px[0] - 0x60) < 12;
  }));

  agents = agentPids();
  ASSERT_EQ(agents.size(), 1u);
  ASSERT_EQ(::kill(agents[0], SIGKILL), 0);
  auto ended = peer->nextState(20s);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["state"].asString(), "ended");
  EXPECT_EQ((*ended)["reason"].asString(), "desktopAgent");
  EXPECT_TRUE(peer->waitClosed());
  auto gone = nextUi();
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->has_disconnect_event());
  EXPECT_TRUE(test::waitUntil([] { return agentPids().empty(); }));
}

TEST_F(DesktopTest, AWaylandSessionEndsTheControllersSessionAndTellsTheCompanionOnce) {
  startHost({{"WAYLAND_DISPLAY", "wayland-0"}});
  for (const char* name : {"s-1", "s-2"}) {
    SCOPED_TRACE(name);
    auto peer = controller(name);
    auto state = peer->nextState();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["state"].asString(), "ended");
    EXPECT_EQ((*state)["reason"].asString(), "wayland");
    EXPECT_TRUE(peer->waitClosed());
  }
  auto notice = nextUi();
  ASSERT_TRUE(notice && notice->has_common_commands());
  const Json::Value command = test::parseJsonText(notice->common_commands().commands_json());
  EXPECT_EQ(command["op"].asString(), "DesktopUnavailable");
  EXPECT_EQ(command["reason"].asString(), "wayland");
  // Once per run: the next message on the link is the next request, not a
  // second notice for the second controller.
  writeSettings(/*askUser=*/true);
  auto third = controller("s-3");
  auto next = nextUi();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->has_request_event());
}

}  // namespace
