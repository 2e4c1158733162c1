// The viewer's session against a real PC on loopback (pc_under_test.h): the
// cloud look-up, signalling through mosquitto and the companion's handlers,
// zr-router and zr-relay, the handshake with the real host service and its
// desktop agent on a private Xvfb screen. What the viewer shows is probed in
// its decoded pictures; what it sends is seen on the X server.
#include <gtest/gtest.h>

#include <fstream>

#include "peer/key_code.h"
#include "proto/desktop.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "tests/viewer/core/pc_under_test.h"
#include "tests/viewer/core/recording_observer.h"
#include "tests/viewer/core/x_input_recorder.h"
#include "viewer/core/viewer_session.h"

namespace {

using namespace std::chrono_literals;
using viewer::EndReason;
using viewer::FailureKind;
using viewer::Stage;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kBackground = 0x3060a0;
constexpr uint32_t kBox = 0xf0d020;

class ViewerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    painter_->fill(100, 80, 200, 120, kBox);
    painter_->sync();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- log\n" << log_.text() << pc_.logs();
  }

  void startPc(test::PcUnderTest::Options options = {}) {
    options.display = xvfb_.display();
    std::string why;
    ASSERT_TRUE(pc_.start(options, &why)) << why;
  }

  // A viewer connecting with |password|; its records in |observer|.
  std::unique_ptr<viewer::ViewerSession> connect(test::RecordingObserver& observer, const std::string& password,
                                                 const std::string& code = {}) {
    auto session = std::make_unique<viewer::ViewerSession>(pc_.viewerSettings(), &observer);
    session->connect(code.empty() ? pc_.code() : code, password);
    return session;
  }

  // A viewer that is in, with the first picture shown.
  std::unique_ptr<viewer::ViewerSession> openSession(test::RecordingObserver& observer) {
    auto session = connect(observer, pc_.password());
    EXPECT_TRUE(observer.waitFor([](const auto& o) { return o.opened || o.failure || o.ended; }));
    EXPECT_TRUE(observer.read<bool>([](const auto& o) { return o.opened; }))
        << (observer.failure ? observer.failure->detail : "no failure");
    EXPECT_TRUE(observer.waitForPicture([](const viewer::Picture&) { return true; }));
    return session;
  }

  test::LogCapture log_;
  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  test::PcUnderTest pc_;
};

// The product's moment: the code and the password bring the helper in
// through every server, the PC's user is asked once, and the viewer shows
// the PC's screen as it is and as it changes.
TEST_F(ViewerSessionTest, CodeAndPasswordOpenTheSessionThroughEveryServerAndThePictureShowsTheScreen) {
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;
  EXPECT_EQ(observer.read<std::vector<Stage>>([](const auto& o) { return o.stages; }),
            (std::vector<Stage>{Stage::kLookingUp, Stage::kSignalling, Stage::kJoiningRelay, Stage::kHandshake,
                                Stage::kWaitingForConsent, Stage::kOpen}));
  EXPECT_EQ(pc_.consentRequests(), 1);

  struct Probe {
    int x, y;
    uint32_t rgb;
  } probes[] = {{10, 10, kBackground}, {200, 140, kBox}, {110, 90, kBox}, {600, 440, kBackground}};
  EXPECT_TRUE(observer.waitForPicture([&](const viewer::Picture& picture) {
    if (picture.width != kWidth || picture.height != kHeight || picture.stride != kWidth * 4) return false;
    for (const Probe& p : probes) {
      if (!test::pictureNear(picture, p.x, p.y, p.rgb)) return false;
    }
    return true;
  })) << "the picture never matched the screen";

  // A change on the screen reaches the picture.
  painter_->fill(400, 300, 100, 100, 0x20c040);
  painter_->sync();
  EXPECT_TRUE(observer.waitForPicture(
      [](const viewer::Picture& picture) { return test::pictureNear(picture, 450, 350, 0x20c040); }));

  // The host's screen list, and the statistics of a second with pictures.
  EXPECT_TRUE(observer.waitFor([](const auto& o) { return o.screenLists > 0 && !o.screens.empty(); }));
  EXPECT_TRUE(observer.waitFor([](const auto& o) {
    for (const viewer::Stats& s : o.stats) {
      if (s.framesPerSecond > 0 && s.bytesPerSecond > 0) return true;
    }
    return false;
  }));
  // The pointer's shape came with the first frames.
  EXPECT_TRUE(observer.waitFor([](const auto& o) {
    return o.cursor && o.cursor->width > 0 &&
           o.cursor->bgra.size() == std::size_t(o.cursor->width) * o.cursor->height * 4;
  }));
}

// What the helper does with the mouse and the keyboard happens on the PC's
// X server: a click where the viewer points, a wheel step, typed text with
// shifted characters.
TEST_F(ViewerSessionTest, PointerClicksWheelAndTypedTextArriveOnThePcsScreen) {
  startPc();
  if (HasFatalFailure()) return;
  test::XInputRecorder recorder(xvfb_.display());
  ASSERT_TRUE(recorder.open(kWidth, kHeight));
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  session->sendPointer(123, 234, 0);
  session->sendPointer(123, 234, proto::MouseEvent::LEFT_BUTTON);
  session->sendPointer(123, 234, 0);
  session->sendWheel(200, 100, -120);
  const std::string text = "Hi, World!";
  for (char c : text) {
    session->sendKey(peer::keysymForCodePoint(static_cast<unsigned char>(c)), true);
    session->sendKey(peer::keysymForCodePoint(static_cast<unsigned char>(c)), false);
  }
  ASSERT_TRUE(test::waitUntil(
      [&] {
        recorder.poll();
        return recorder.presses().size() >= 2 && recorder.typed().size() >= text.size();
      },
      30s))
      << recorder.presses().size() << " presses, typed \"" << recorder.typed() << "\"";
  EXPECT_EQ(recorder.presses()[0].button, 1);
  EXPECT_EQ(recorder.presses()[0].x, 123);
  EXPECT_EQ(recorder.presses()[0].y, 234);
  EXPECT_EQ(recorder.presses()[1].button, 5) << "a wheel step towards the user";
  EXPECT_EQ(recorder.presses()[1].x, 200);
  EXPECT_EQ(recorder.typed(), text);
}

// Copied text goes both ways: the helper's to the PC's clipboard, the PC
// user's to the viewer.
TEST_F(ViewerSessionTest, ClipboardTextGoesBothWays) {
  startPc();
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = openSession(observer);
  if (HasFailure()) return;

  const std::string toPc = "from the helper: grüße ✓";
  session->sendClipboard(toPc);
  std::string seen;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const test::CommandResult result =
            test::runCommand({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb_.display()}}, 5s);
        seen = result.output;
        return result.exitCode == 0 && seen == toPc;
      },
      30s))
      << "the PC's clipboard holds \"" << seen << "\"";

  // xclip stays to serve its selection; it is stopped by its pid.
  const std::string fromPc = "from the PC's user";
  const std::filesystem::path file = pc_.pcDir() / "clip.txt";
  std::ofstream(file) << fromPc;
  test::ChildProcess::Options xclip;
  xclip.argv = {"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i", file.string()};
  xclip.extraEnv = {{"DISPLAY", xvfb_.display()}};
  test::ChildProcess owner(xclip);
  EXPECT_TRUE(observer.waitFor(
      [&](const auto& o) { return std::find(o.clipboard.begin(), o.clipboard.end(), fromPc) != o.clipboard.end(); }));
}

// Ways in which the helper does not get in, each told as what it is.
TEST_F(ViewerSessionTest, EachWayOfNotGettingInIsToldAsWhatItIs) {
  test::PcUnderTest::Options options;
  // The PC's user does not answer: the host gives up soon in this test.
  options.timings.requestTimeout = 2s;
  startPc(options);
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    std::string password;
    std::string code;
    test::PcUnderTest::Consent consent;
    FailureKind kind;
    int attemptsLeft;
    int consentRequests;  // asked of the PC's user so far
  } cases[] = {
      {"wrong password", "not-the-password", "", test::PcUnderTest::Consent::kAccept, FailureKind::kWrongPassword, 4,
       0},
      {"refused by the PC's user", pc_.password(), "", test::PcUnderTest::Consent::kRefuse, FailureKind::kRefusedByUser,
       -1, 1},
      {"the PC's user does not answer", pc_.password(), "", test::PcUnderTest::Consent::kIgnore,
       FailureKind::kNoAnswerFromUser, -1, 2},
      {"a code no PC holds", pc_.password(), pc_.code() == "100000001" ? "100000002" : "100000001",
       test::PcUnderTest::Consent::kAccept, FailureKind::kUnknownCode, -1, 2},
      {"a code that is no code", pc_.password(), "12a456789", test::PcUnderTest::Consent::kAccept,
       FailureKind::kUnknownCode, -1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    pc_.setConsent(k.consent);
    test::RecordingObserver observer;
    auto session = connect(observer, k.password, k.code);
    ASSERT_TRUE(observer.waitForEnd());
    const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
    ASSERT_TRUE(failure) << "ended instead of failing";
    EXPECT_EQ(failure->kind, k.kind) << failure->detail;
    if (k.attemptsLeft >= 0) {
      EXPECT_EQ(failure->attemptsLeft, k.attemptsLeft);
    }
    EXPECT_FALSE(observer.read<bool>([](const auto& o) { return o.opened; }));
    EXPECT_EQ(pc_.consentRequests(), k.consentRequests);
    session.reset();
    EXPECT_EQ(observer.read<int>([](const auto& o) { return o.callsAfterEnd; }), 0);
  }
  // The password shows in no log line.
  EXPECT_EQ(log_.text().find(pc_.password()), std::string::npos);
  EXPECT_EQ(log_.text().find("not-the-password"), std::string::npos);

  // The relay is gone: the credentials the router still hands out lead
  // nowhere.
  pc_.stopRelay();
  pc_.setConsent(test::PcUnderTest::Consent::kAccept);
  test::RecordingObserver observer;
  auto session = connect(observer, pc_.password());
  ASSERT_TRUE(observer.waitForEnd());
  const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, FailureKind::kRelayUnreachable) << failure->detail;
}

// A PC on Wayland lets the helper in and then says its desktop cannot be
// shown: told as such, not as a lost link.
TEST_F(ViewerSessionTest, AWaylandPcIsToldAsSuch) {
  test::PcUnderTest::Options options;
  options.agentEnvironment = {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}};
  startPc(options);
  if (HasFatalFailure()) return;
  test::RecordingObserver observer;
  auto session = connect(observer, pc_.password());
  ASSERT_TRUE(observer.waitForEnd());
  const auto failure = observer.read<std::optional<viewer::Failure>>([](const auto& o) { return o.failure; });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, FailureKind::kWaylandHost) << failure->detail;
  EXPECT_EQ(pc_.consentRequests(), 1);
}

// Either side ends an open session: the viewer hears why, the PC sees the
// helper go.
TEST_F(ViewerSessionTest, EndingFromEitherSideGivesItsReason) {
  startPc();
  if (HasFatalFailure()) return;
  {
    test::RecordingObserver observer;
    auto session = openSession(observer);
    if (HasFailure()) return;
    ASSERT_TRUE(test::waitUntil([&] { return pc_.connectedSessions().size() == 1; }));
    session->disconnect();
    ASSERT_TRUE(observer.waitForEnd());
    EXPECT_EQ(observer.read<std::optional<EndReason>>([](const auto& o) { return o.ended; }), EndReason::kByViewer);
    EXPECT_TRUE(test::waitUntil([&] { return pc_.disconnectedSessions() == pc_.connectedSessions(); }, 30s));
    // Controls after the end go nowhere and call nothing.
    session->sendPointer(1, 1, 0);
    session->disconnect();
    session.reset();
    EXPECT_EQ(observer.read<int>([](const auto& o) { return o.callsAfterEnd; }), 0);
  }
  {
    test::RecordingObserver observer;
    auto session = openSession(observer);
    if (HasFailure()) return;
    ASSERT_TRUE(test::waitUntil([&] { return pc_.connectedSessions().size() == 2; }));
    ASSERT_TRUE(pc_.killSession(pc_.connectedSessions().back()));
    ASSERT_TRUE(observer.waitForEnd());
    EXPECT_EQ(observer.read<std::optional<EndReason>>([](const auto& o) { return o.ended; }), EndReason::kByPcUser);
  }
}

}  // namespace
