// The service's link to its desktop agent: with a fake agent on the other
// end of a socket pair (what a hostile or broken agent may send), and with
// the real agent (the built companion in its desktop-agent role, with
// libZentriRemote_Host_Core.so) on a private Xvfb screen.
#include "host_service/desktop_agent_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/ipc/ipc_frame.h"
#include "desktop/shared_frame.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hostsvc::DesktopAgentLink;

// Holds its own copy of a frame's pixels, packed at width * 4 bytes per row with no stride
// padding, along with the changed areas and the source offset.
struct RecordedFrame {
  int width = 0, height = 0;
  std::vector<video::Rect> changed;
  std::vector<uint8_t> pixels;  // width * 4 per row
  int topLeftX = 0, topLeftY = 0;

  // 0xRRGGBB at (x, y) of the frame.
  uint32_t rgb(int x, int y) const {
    // Byte offset of a pixel. (5, 7) in a 64-wide frame is (7 * 64 + 5) * 4 = 1812.
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    // Bytes are stored blue, green, red, so p[2] becomes the high byte.
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
};

// Records every callback into public vectors for the tests to check. The tests pump the io_context
// on their own thread, so the callbacks run there too.
class RecordingListener : public DesktopAgentLink::Listener {
 public:
  void onAgentScreenList(const proto::ScreenList& list) override { screenLists.push_back(list); }
  void onAgentFrame(const video::FrameView& frame, const std::vector<video::Rect>& changed,
                    const proto::internal::ScreenCaptured& captured) override {
    RecordedFrame copy;
    copy.width = frame.width;
    copy.height = frame.height;
    copy.changed = changed;
    copy.topLeftX = captured.desktop_frame().top_left_x();
    copy.topLeftY = captured.desktop_frame().top_left_y();
    // Copies width * 4 bytes of each row through frame.pixel, so the copy leaves out any stride
    // padding.
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* row = frame.pixel(0, y);
      copy.pixels.insert(copy.pixels.end(), row, row + frame.width * 4);
    }
    frames.push_back(std::move(copy));
  }
  void onAgentCursor(const proto::internal::MouseCursor& cursor) override { cursors.push_back(cursor); }
  void onAgentClipboard(const proto::ClipboardEvent& event) override { clipboard.push_back(event.data()); }
  void onAgentRestarted() override { ++restarts; }
  void onAgentGone(const std::string& why) override { gone.push_back(why); }

  std::vector<proto::ScreenList> screenLists;
  std::vector<RecordedFrame> frames;
  std::vector<proto::internal::MouseCursor> cursors;
  std::vector<std::string> clipboard;
  int restarts = 0;
  std::vector<std::string> gone;
};

// Adds the ipc frame header the link reads in front of a serialized message.
std::string framed(const std::string& payload) {
  base::ByteBuffer out;
  base::ipc::appendFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &out);
  return std::string(out.begin(), out.end());
}

// Writes |bytes| in one sendmsg with |fds| attached, as an agent would.
bool sendWithFds(int socket, const std::string& bytes, const std::vector<int>& fds) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // The control buffer has room for at least one int so the vector is never empty. It is attached
  // only when there are descriptors to pass.
  std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<size_t>(fds.size(), 1)));
  if (!fds.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
  }
  // Counts as success only when all the bytes went out in this single call, so the descriptors
  // travel with the whole frame.
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A bufferId above 0 announces a new shared buffer, whose descriptor must go with the message. A
// bufferId of 0 adds no announcement, so the frame refers to whatever buffer the link already has.
// |source| gives the frame size and its top-left corner in the buffer.
proto::internal::DesktopToService frameMessage(int bufferId, video::Rect source, std::vector<video::Rect> rects) {
  proto::internal::DesktopToService message;
  if (bufferId > 0) {
    message.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::CREATE);
    message.mutable_shared_buffer()->set_shared_buffer_id(bufferId);
  }
  auto* frame = message.mutable_screen_captured()->mutable_desktop_frame();
  frame->set_width(source.width);
  frame->set_height(source.height);
  frame->set_top_left_x(source.x);
  frame->set_top_left_y(source.y);
  for (const video::Rect& rect : rects) {
    auto* r = frame->add_rects();
    r->set_x(rect.x);
    r->set_y(rect.y);
    r->set_width(rect.width);
    r->set_height(rect.height);
  }
  return message;
}

// A fake agent: the link is attached to one end, the test writes on the
// other.
class FakeAgentTest : public ::testing::Test {
 protected:
  // The link owns pair[0] and the test writes on pair[1]. The 64x48 buffer is painted as a
  // gradient with blue = x and green = y, so each pixel's colour shows which buffer position it
  // came from.
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    agent_.reset(pair[1]);
    link_ = DesktopAgentLink::attach(io_, platform::ScopedFd(pair[0]), &listener_);
    std::string error;
    buffer_ = desktop::SharedFrameBuffer::create(64, 48, &error);
    ASSERT_TRUE(buffer_) << error;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // Rows are addressed by the buffer's stride, which may be wider than 64 * 4 bytes.
        uint8_t* p = buffer_->pixels() + y * buffer_->stride() + x * 4;
        p[0] = static_cast<uint8_t>(x);  // blue
        p[1] = static_cast<uint8_t>(y);  // green
        p[2] = 0x80;                     // red
        p[3] = 0;
      }
    }
  }

  void send(const proto::internal::DesktopToService& message, const std::vector<int>& fds = {}) {
    ASSERT_TRUE(sendWithFds(agent_.get(), framed(message.SerializeAsString()), fds));
  }
  // Sends a known-good buffer and frame and waits for it: everything sent
  // before has been handled by then.
  void roundTrip() {
    // Each round trip announces a fresh id (101, 102, ...) with the good buffer's descriptor. The
    // wait also ends when the link reports the agent gone, so that failure shows in the assertions
    // that follow instead of as a timeout.
    size_t before = listener_.frames.size();
    send(frameMessage(++bufferId_, {0, 0, 64, 48}, {{0, 0, 1, 1}}), {buffer_->fd()});
    ASSERT_TRUE(test::waitUntil([&] {
      // An io_context that ran out of work stays stopped, so it must be restarted before every
      // poll.
      io_.restart();
      io_.poll();
      return listener_.frames.size() > before || !listener_.gone.empty();
    }));
  }

  asio::io_context io_;
  RecordingListener listener_;
  platform::ScopedFd agent_;
  std::unique_ptr<DesktopAgentLink> link_;
  std::unique_ptr<desktop::SharedFrameBuffer> buffer_;
  int bufferId_ = 100;
};

TEST_F(FakeAgentTest, AFrameInTheSharedBufferReachesTheListenerAsTheSourceArea) {
  // Source (8, 4) 32x16, so the frame's (0, 0) is buffer pixel (8, 4): red 0x80, green 4, blue 8
  // gives 0x800408. Its (31, 15) is buffer pixel (39, 19), which gives 0x801327.
  send(frameMessage(1, {8, 4, 32, 16}, {{2, 3, 10, 5}}), {buffer_->fd()});
  ASSERT_TRUE(test::waitUntil([&] {
    io_.restart();
    io_.poll();
    return !listener_.frames.empty();
  }));
  const RecordedFrame& frame = listener_.frames[0];
  EXPECT_EQ(frame.width, 32);
  EXPECT_EQ(frame.height, 16);
  ASSERT_EQ(frame.changed.size(), 1u);
  EXPECT_EQ(frame.changed[0], (video::Rect{2, 3, 10, 5}));
  // The view starts at the source's top left in the buffer.
  EXPECT_EQ(frame.rgb(0, 0), 0x800408u);
  EXPECT_EQ(frame.rgb(31, 15), 0x801327u);
  EXPECT_TRUE(listener_.gone.empty());
}

// Whatever a broken or hostile agent sends is dropped; the link goes on and
// the next good frame still arrives.
TEST_F(FakeAgentTest, HostileMessagesAreDroppedAndTheLinkGoesOn) {
  // This frame plus the round trip's frame gives the two frames asserted below.
  send(frameMessage(1, {0, 0, 64, 48}, {}), {buffer_->fd()});
  roundTrip();
  ASSERT_EQ(listener_.frames.size(), 2u);

  // A memfd too small for the header it would need, and one whose header
  // claims more than the file holds.
  int tiny = ::memfd_create("tiny", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(tiny, 0);
  ASSERT_EQ(::ftruncate(tiny, 100), 0);
  int lying = ::memfd_create("lying", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(lying, 0);
  ASSERT_EQ(::ftruncate(lying, 8192), 0);
  desktop::SharedFrameHeader header{
      desktop::SharedFrameHeader::kMagic, desktop::SharedFrameHeader::kVersion, 4000, 4000, 16000, 0, 1};
  ASSERT_EQ(::pwrite(lying, &header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
  ::fcntl(lying, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  test::TempDir temp;
  std::ofstream(temp.path() / "plain") << std::string(8192, 'x');
  int plain = ::open((temp.path() / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);

  struct Case {
    const char* what;
    proto::internal::DesktopToService message;
    std::vector<int> fds;
  };
  // A 32x32 cursor carrying only 10 bytes of data, with the frame removed so the cursor is all the
  // message holds.
  proto::internal::DesktopToService badCursor = frameMessage(0, {0, 0, 64, 48}, {});
  badCursor.mutable_screen_captured()->clear_desktop_frame();
  badCursor.mutable_screen_captured()->mutable_mouse_cursor()->set_width(32);
  badCursor.mutable_screen_captured()->mutable_mouse_cursor()->set_height(32);
  badCursor.mutable_screen_captured()->mutable_mouse_cursor()->set_data(std::string(10, 'c'));
  proto::internal::DesktopToService tooManyRects = frameMessage(0, {0, 0, 64, 48}, {});
  // Counts from 0 through kMaxRects inclusive, which makes one rectangle more than kMaxRects.
  for (size_t i = 0; i <= DesktopAgentLink::kMaxRects; ++i) {
    *tooManyRects.mutable_screen_captured()->mutable_desktop_frame()->add_rects() = proto::Rect();
  }
  // Each case breaks one rule. {30, 10, 4, 4} ends at x 34 in a 32-wide frame, and x 1 plus a
  // width of 0x7fffffff passes the int range. Source {40, 0, 32, 16} ends at x 72 in the 64-wide
  // buffer. Cases with id 0 use the good buffer already attached, while ids 2 to 5 announce a
  // buffer with an unusable descriptor.
  const Case cases[] = {
      {"a changed area outside the frame", frameMessage(0, {0, 0, 32, 16}, {{30, 10, 4, 4}}), {}},
      {"a negative changed area", frameMessage(0, {0, 0, 32, 16}, {{-1, 0, 4, 4}}), {}},
      {"an empty changed area", frameMessage(0, {0, 0, 32, 16}, {{0, 0, 0, 4}}), {}},
      {"a changed area whose size overflows", frameMessage(0, {0, 0, 32, 16}, {{1, 1, 0x7fffffff, 4}}), {}},
      {"a source outside the buffer", frameMessage(0, {40, 0, 32, 16}, {{0, 0, 4, 4}}), {}},
      {"a source larger than the buffer", frameMessage(0, {0, 0, 65, 48}, {{0, 0, 4, 4}}), {}},
      {"too many rectangles", tooManyRects, {}},
      {"a cursor without the bytes of its size", badCursor, {}},
      {"a buffer that is a pipe", frameMessage(2, {0, 0, 8, 8}, {{0, 0, 8, 8}}), {pipeFds[0]}},
      {"a buffer that is a plain file", frameMessage(3, {0, 0, 8, 8}, {{0, 0, 8, 8}}), {plain}},
      {"a memfd smaller than a header", frameMessage(4, {0, 0, 8, 8}, {{0, 0, 8, 8}}), {tiny}},
      {"a memfd whose header claims more than it holds", frameMessage(5, {0, 0, 8, 8}, {{0, 0, 8, 8}}), {lying}},
  };
  // Each case clears the record, sends its message and then a good round trip. Only the round
  // trip's frame may arrive, with no cursor and without losing the agent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listener_.frames.clear();
    send(c.message, c.fds);
    roundTrip();
    // Only the round trip's own frame.
    ASSERT_EQ(listener_.frames.size(), 1u);
    EXPECT_EQ(listener_.frames[0].width, 64);
    // Buffer pixel (5, 7) has green 7 and blue 5, which gives 0x800705, so the frame came from the
    // good buffer.
    EXPECT_EQ(listener_.frames[0].rgb(5, 7), 0x800705u);
    EXPECT_TRUE(listener_.cursors.empty());
    EXPECT_TRUE(listener_.gone.empty());
  }
  // These are the test's own descriptors; what went over the socket were copies passed with
  // SCM_RIGHTS.
  for (int fd : {tiny, lying, pipeFds[0], pipeFds[1], plain}) ::close(fd);

  // A message that is no DesktopToService, and a descriptor with a message
  // that announces no buffer, and two descriptors with one message.
  listener_.frames.clear();
  ASSERT_TRUE(sendWithFds(agent_.get(), framed(std::string("\xff\xff\xff", 3)), {}));
  proto::internal::DesktopToService list;
  list.mutable_screen_list()->add_screens()->set_id(7);
  int extra = ::memfd_create("extra", MFD_CLOEXEC);
  // The screen list carries a descriptor it has no use for.
  send(list, {extra});
  // The second descriptor is extra; the frame still uses the good buffer under id 9.
  send(frameMessage(9, {0, 0, 64, 48}, {{0, 0, 64, 48}}), {buffer_->fd(), extra});
  ::close(extra);
  roundTrip();
  ASSERT_EQ(listener_.screenLists.size(), 1u);
  EXPECT_EQ(listener_.screenLists[0].screens(0).id(), 7);
  // The id 9 frame plus the round trip's frame.
  ASSERT_EQ(listener_.frames.size(), 2u);
  EXPECT_EQ(listener_.frames[0].changed.size(), 1u);
  EXPECT_TRUE(listener_.gone.empty());
}

// The first frame names no buffer and no buffer was ever announced, so only the second frame,
// which brings one, may arrive.
TEST_F(FakeAgentTest, AFrameBeforeAnyBufferIsDropped) {
  send(frameMessage(0, {0, 0, 8, 8}, {{0, 0, 8, 8}}));
  send(frameMessage(1, {0, 0, 8, 8}, {{0, 0, 8, 8}}), {buffer_->fd()});
  ASSERT_TRUE(test::waitUntil([&] {
    io_.restart();
    io_.poll();
    return !listener_.frames.empty();
  }));
  EXPECT_EQ(listener_.frames.size(), 1u);
}

// A length outside 1..16 MiB ends the stream before anything is allocated:
// the agent is gone for the link.
TEST_F(FakeAgentTest, AnOutOfRangeLengthEndsTheLink) {
  // Checks zero, one past the maximum and the largest 32-bit value. SetUp runs again for each,
  // giving a fresh socket pair and link.
  for (uint32_t length : {0u, base::ipc::kMaxMessageSize + 1, 0xffffffffu}) {
    SCOPED_TRACE(length);
    SetUp();
    uint8_t header[4];
    base::ipc::encodeFrameHeader(length, header);
    // Only the 4-byte header is sent, with no body behind it.
    ASSERT_TRUE(sendWithFds(agent_.get(), std::string(reinterpret_cast<char*>(header), 4), {}));
    ASSERT_TRUE(test::waitUntil([&] {
      io_.restart();
      io_.poll();
      return !listener_.gone.empty();
    }));
    EXPECT_TRUE(listener_.frames.empty());
    listener_.gone.clear();
  }
}

TEST_F(FakeAgentTest, ServiceMessagesReachTheAgentFramed) {
  proto::internal::ServiceToDesktop message;
  message.mutable_next_screen_capture()->set_update_interval(40);
  // The send is written only while io_ runs, hence the poll before the test reads the agent's end.
  link_->send(message);
  io_.restart();
  io_.poll();
  base::ByteBuffer received;
  std::error_code error;
  ASSERT_TRUE(base::ipc::readFrame(agent_.get(), &received, error)) << error.message();
  proto::internal::ServiceToDesktop parsed;
  ASSERT_TRUE(parsed.ParseFromArray(received.data(), static_cast<int>(received.size())));
  EXPECT_EQ(parsed.next_screen_capture().update_interval(), 40u);
  // The agent closing its end: gone, and nothing more is sent.
  agent_.reset();
  ASSERT_TRUE(test::waitUntil([&] {
    io_.restart();
    io_.poll();
    return !listener_.gone.empty();
  }));
  // Sending after the agent is gone must return without failing the test.
  link_->send(message);
}

TEST(DesktopAgentLinkStartTest, AWaylandSessionStartsNoAgent) {
  asio::io_context io;
  RecordingListener listener;
  // Either marker alone counts as a Wayland session.
  const std::map<std::string, std::string> waylands[] = {{{"XDG_SESSION_TYPE", "wayland"}},
                                                         {{"WAYLAND_DISPLAY", "wayland-0"}}};
  for (const auto& env : waylands) {
    EXPECT_TRUE(hostsvc::waylandSession(env));
    DesktopAgentLink::Options options;
    // Would fail loudly if it were started.
    options.agent_executable = "/nonexistent/agent";
    options.env = env;
    std::string error;
    EXPECT_EQ(DesktopAgentLink::start(io, options, &listener, &error), nullptr);
    EXPECT_EQ(error, "wayland");
  }
  // An X11 session type with an empty WAYLAND_DISPLAY is not Wayland.
  EXPECT_FALSE(hostsvc::waylandSession({{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}}));
}

TEST(DesktopAgentLinkStartTest, AnExecutableThatCannotRunIsAnError) {
  asio::io_context io;
  RecordingListener listener;
  DesktopAgentLink::Options options;
  options.agent_executable = "/nonexistent/ZentriRemoteLite";
  // The environment is marked X11 so that start gets past the Wayland check to launching the
  // executable.
  options.env = {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}};
  std::string error;
  EXPECT_EQ(DesktopAgentLink::start(io, options, &listener, &error), nullptr);
  EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
}

// The real agent: the built companion and its host-core library, on a
// private X screen.
class RealAgentTest : public ::testing::Test {
 protected:
  // Each test gets a private X screen, a painter connected to it, a program directory holding the
  // two built files, and the log directory the agent writes to.
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    test::populateProgramDir(program_.path(), {"ZentriRemoteLite", "libZentriRemote_Host_Core.so"});
    fs::create_directories(program_.path() / "log" / "ZentriRemoteLite");
  }
  void TearDown() override {
    if (link_) {
      // The pid is read before stop and reset because the link is destroyed afterwards. waitGone
      // then confirms that the process was reaped.
      pid_t pid = link_->pid();
      link_->stop();
      link_.reset();
      if (pid > 0) {
        EXPECT_TRUE(waitGone(pid));
      }
    }
    if (HasFailure()) std::cerr << "agent log:\n" << agentLog();
  }

  void startAgent() {
    DesktopAgentLink::Options options;
    options.agent_executable = program_.path() / "ZentriRemoteLite";
    options.env = {{"DISPLAY", xvfb_.display()}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}};
    std::string error;
    link_ = DesktopAgentLink::start(io_, options, &listener_, &error);
    ASSERT_TRUE(link_) << error;
    ASSERT_GT(link_->pid(), 0);
  }
  // Pumps io_ so the link's callbacks run, then checks |condition|, until it holds or |limit|
  // passes.
  bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return test::waitUntil(
        [&] {
          io_.restart();
          io_.poll();
          return condition();
        },
        limit);
  }
  // Reaped: not even a zombie answers signal 0.
  bool waitGone(pid_t pid) {
    return pumpUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
  }
  void askForFrame(std::optional<std::pair<int, int>> mouse = std::nullopt) {
    proto::internal::ServiceToDesktop message;
    // An update interval of 0; a pointer move can ride in the same message.
    message.mutable_next_screen_capture()->set_update_interval(0);
    if (mouse) {
      message.mutable_mouse_event()->set_x(mouse->first);
      message.mutable_mouse_event()->set_y(mouse->second);
    }
    link_->send(message);
  }
  std::pair<int, int> pointer() {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
        painter_->connection(), xcb_query_pointer(painter_->connection(), painter_->root()), nullptr);
    // A failed query returns (-1, -1), which matches no real position.
    if (!reply) return {-1, -1};
    std::pair<int, int> at{reply->root_x, reply->root_y};
    free(reply);
    return at;
  }
  // Every pointer position the X server reports from now on.
  void watchPointer() {
    // Motion events are selected on the root window through the painter's connection, so motions()
    // sees every move made after this call.
    uint32_t mask = XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(painter_->connection(), painter_->root(), XCB_CW_EVENT_MASK, &mask);
    painter_->sync();
  }
  std::vector<std::pair<int, int>> motions() {
    std::vector<std::pair<int, int>> seen;
    // Drains queued events without blocking. Masking with 0x7f clears the flag that marks a sent
    // event.
    while (xcb_generic_event_t* event = xcb_poll_for_event(painter_->connection())) {
      if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
        auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        seen.emplace_back(motion->root_x, motion->root_y);
      }
      free(event);
    }
    return seen;
  }
  std::string agentLog() {
    std::string all;
    // Joins every file in the agent's log directory.
    for (const auto& entry : fs::directory_iterator(program_.path() / "log" / "ZentriRemoteLite")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  test::XvfbServer xvfb_;
  std::unique_ptr<test::X11Painter> painter_;
  test::TempDir program_;
  asio::io_context io_;
  RecordingListener listener_;
  std::unique_ptr<DesktopAgentLink> link_;
};

TEST_F(RealAgentTest, SendsTheScreensThenFramesOfWhatIsDrawnAndNothingForAStillScreen) {
  painter_->drawPattern(0, 0, painter_->width(), painter_->height());
  painter_->sync();
  startAgent();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.screenLists.empty(); }));
  EXPECT_GE(listener_.screenLists[0].screens_size(), 1);

  askForFrame();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.frames.empty(); }));
  const RecordedFrame& first = listener_.frames[0];
  ASSERT_EQ(first.width, painter_->width());
  ASSERT_EQ(first.height, painter_->height());
  ASSERT_EQ(first.changed.size(), 1u);
  EXPECT_EQ(first.changed[0], (video::Rect{0, 0, first.width, first.height}));
  // The pattern colour is masked to 24 bits before the comparison.
  for (auto [x, y] : {std::pair{0, 0}, {17, 5}, {640, 400}, {first.width - 1, first.height - 1}}) {
    EXPECT_EQ(first.rgb(x, y), test::X11Painter::patternColour(x, y) & 0xffffff) << x << "," << y;
  }

  // The next ask, with a pointer move in the same message: the agent looks
  // for changes before it flushes the move to the X server, so once the
  // pointer is there any frame of that look is on the socket already.
  askForFrame(std::pair{100, 50});
  ASSERT_TRUE(pumpUntil([&] { return pointer() == std::pair{100, 50}; }));
  // Extra polls deliver any frame already on the socket.
  for (int i = 0; i < 5; ++i) {
    io_.restart();
    io_.poll();
  }
  EXPECT_EQ(listener_.frames.size(), 1u) << "a frame for a screen nobody drew on";

  // Fills 40x30 pixels starting at (200, 100). (239, 129) is the last pixel inside the fill and
  // (240, 130) the first one past it.
  painter_->fill(200, 100, 40, 30, 0x20c040);
  painter_->sync();
  ASSERT_TRUE(pumpUntil([&] { return listener_.frames.size() == 2; }));
  const RecordedFrame& second = listener_.frames[1];
  video::Rect covered;
  // The agent may split the change into several rectangles, so their union must cover the filled
  // area.
  for (const video::Rect& rect : second.changed) covered = covered.united(rect);
  EXPECT_TRUE(covered.contains({200, 100, 40, 30}));
  EXPECT_EQ(second.rgb(200, 100), 0x20c040u);
  EXPECT_EQ(second.rgb(239, 129), 0x20c040u);
  EXPECT_EQ(second.rgb(240, 130), test::X11Painter::patternColour(240, 130) & 0xffffff);
  EXPECT_TRUE(listener_.gone.empty());
}

TEST_F(RealAgentTest, MouseOutsideTheSourceIsDroppedAndDisabledInputIsIgnored) {
  startAgent();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.screenLists.empty(); }));
  // The pointer moves to (30, 40) before watchPointer, so that move is not among the recorded
  // motions.
  askForFrame(std::pair{30, 40});
  ASSERT_TRUE(pumpUntil([&] { return pointer() == std::pair{30, 40}; }));
  watchPointer();

  proto::internal::ServiceToDesktop outside;
  // Five pixels past the screen's right edge.
  outside.mutable_mouse_event()->set_x(painter_->width() + 5);
  outside.mutable_mouse_event()->set_y(10);
  link_->send(outside);
  proto::internal::ServiceToDesktop disable;
  disable.mutable_control()->set_action(proto::internal::Control::DISABLE);
  disable.mutable_mouse_event()->set_x(300);
  disable.mutable_mouse_event()->set_y(300);
  link_->send(disable);
  proto::internal::ServiceToDesktop enable;
  enable.mutable_control()->set_action(proto::internal::Control::ENABLE);
  enable.mutable_mouse_event()->set_x(70);
  enable.mutable_mouse_event()->set_y(80);
  link_->send(enable);
  // Messages are handled in order: once the last move is on the server,
  // the two before it were handled, and the server saw only that move.
  ASSERT_TRUE(pumpUntil([&] { return pointer() == std::pair{70, 80}; }));
  EXPECT_EQ(motions(), (std::vector<std::pair<int, int>>{{70, 80}}));
}

// Keys go through the session's keymap, the peer's clipboard text becomes
// the session's CLIPBOARD, and DISABLE lets go of what was held.
TEST_F(RealAgentTest, KeysAndClipboardReachTheSessionAndDisableReleasesKeys) {
  startAgent();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.screenLists.empty(); }));
  // The key and button mask reported with the pointer, or 0 when the query fails.
  auto modifiers = [&] {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
        painter_->connection(), xcb_query_pointer(painter_->connection(), painter_->root()), nullptr);
    uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    return mask;
  };
  proto::internal::ServiceToDesktop shift;
  shift.mutable_key_event()->set_usb_keycode(0xffe1);  // Shift_L
  shift.mutable_key_event()->set_flags(proto::KeyEvent::PRESSED);
  link_->send(shift);
  ASSERT_TRUE(pumpUntil([&] { return (modifiers() & XCB_MOD_MASK_SHIFT) != 0; }));
  proto::internal::ServiceToDesktop disable;
  disable.mutable_control()->set_action(proto::internal::Control::DISABLE);
  link_->send(disable);
  ASSERT_TRUE(pumpUntil([&] { return (modifiers() & XCB_MOD_MASK_SHIFT) == 0; }));

  xcb_connection_t* c = painter_->connection();
  // Interns the selection's name, which is 9 characters long.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  ASSERT_TRUE(atom);
  const xcb_atom_t clipboard = atom->atom;
  free(atom);
  auto owner = [&] {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    xcb_window_t window = reply ? reply->owner : XCB_NONE;
    free(reply);
    return window;
  };
  // No client owns CLIPBOARD before the peer's text arrives.
  ASSERT_EQ(owner(), static_cast<xcb_window_t>(XCB_NONE));
  proto::internal::ServiceToDesktop text;
  text.mutable_clipboard_event()->set_mime_type("text/plain");
  text.mutable_clipboard_event()->set_data("from the peer");
  link_->send(text);
  ASSERT_TRUE(pumpUntil([&] { return owner() != XCB_NONE; }));
}

TEST_F(RealAgentTest, AKilledAgentIsRestartedOnceThenGone) {
  startAgent();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.screenLists.empty(); }));
  // After the first kill the link restarts the agent once. After the second kill it reports the
  // agent gone and leaves the restart count at 1 and the pid at -1.
  const pid_t first = link_->pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(pumpUntil([&] { return listener_.restarts == 1; }));
  EXPECT_TRUE(waitGone(first));
  const pid_t second = link_->pid();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  // The new agent works: a new screen list and a frame.
  ASSERT_TRUE(pumpUntil([&] { return listener_.screenLists.size() == 2; }));
  askForFrame();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.frames.empty(); }));

  ASSERT_EQ(::kill(second, SIGKILL), 0);
  ASSERT_TRUE(pumpUntil([&] { return !listener_.gone.empty(); }));
  EXPECT_EQ(listener_.restarts, 1);
  EXPECT_EQ(link_->pid(), -1);
  EXPECT_TRUE(waitGone(second));
}

TEST_F(RealAgentTest, StopEndsTheAgentWhichReleasesWhatItHeld) {
  startAgent();
  ASSERT_TRUE(pumpUntil([&] { return !listener_.screenLists.empty(); }));
  proto::internal::ServiceToDesktop press;
  press.mutable_mouse_event()->set_x(10);
  press.mutable_mouse_event()->set_y(10);
  // Holds the left button down at (10, 10); stopping the agent must release it.
  press.mutable_mouse_event()->set_mask(proto::MouseEvent::LEFT_BUTTON);
  link_->send(press);
  auto buttons = [&] {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
        painter_->connection(), xcb_query_pointer(painter_->connection(), painter_->root()), nullptr);
    uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    return mask;
  };
  ASSERT_TRUE(pumpUntil([&] { return (buttons() & XCB_BUTTON_MASK_1) != 0; }));
  const pid_t pid = link_->pid();
  link_->stop();
  EXPECT_EQ(link_->pid(), -1);
  EXPECT_TRUE(waitGone(pid));
  EXPECT_EQ(buttons() & XCB_BUTTON_MASK_1, 0);
  // Checks the agent's log for its own line saying it ended.
  EXPECT_NE(agentLog().find("desktopAgentMain: desktop agent ended"), std::string::npos);
  // A stop requested by the service is not reported as the agent being gone.
  EXPECT_TRUE(listener_.gone.empty());
  link_.reset();
}

}  // namespace
