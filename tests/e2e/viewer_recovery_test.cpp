// The helper's viewer when a piece of the path goes away mid-way: a relay
// carrying the session, the signalling broker, the PC's host service. Each
// time the viewer and the companion end what broke by themselves, say so
// where their people look (the viewer's connect window, the companion's
// status), and the helper's next connect opens a session that shows the
// PC's screen again. The pieces are the ones of viewer_test.cpp: the
// viewer's windows and the companion in this process, the PC's desktop on
// Xvfb, the real host service, zr-cloud, mosquitto, zr-router and two
// zr-relay processes on loopback.
//
// One at a time (RUN_SERIAL), like the other end-to-end tests.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <csignal>
#include <memory>
#include <sstream>

#include "app/host_service_control.h"
#include "platform/process_list.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/helper_viewer.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/relay_servers.h"
#include "tests/e2e/stack.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"
#include "ui/controls.h"
#include "ui/testing.h"
#include "viewer/app/connect_window.h"
#include "viewer/app/remote_view.h"
#include "viewer/app/session_window.h"
#include "viewer/app/viewer_app.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a loaded two-core machine, sanitizers.
constexpr int kStartMs = 90000;
constexpr int kStepMs = 30000;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr char kViewerName[] = "Helper-Laptop";

// The PC's desktop: a background and one block whose middle the viewer's
// window has to show in its colour.
constexpr uint32_t kBackground = 0x3060a0;
constexpr uint32_t kBlock = 0xf0d020;
constexpr int kBlockX = 200, kBlockY = 160, kBlockWidth = 240, kBlockHeight = 160;

// What the viewer's connect window says when the link under a session
// broke: the relay went, or the host service died without a word.
constexpr char kLinkLost[] = "The connection to the PC was lost.";

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The PC and the helper's viewer, made for each test. Everything runs on the
// test's main thread, the UI thread of both the companion and the viewer;
// the viewer's core keeps a thread of its own.
class ViewerRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Like the other end-to-end tests: nothing else's host service around.
    ASSERT_TRUE(test::waitUntil([] { return !platform::isProcessRunning(app::kHostServiceImageName); }, 60s))
        << "a ZentriRemoteLite_Host_Service runs on this machine; the end-to-end tests need it gone";
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    painter_->fill(kBlockX, kBlockY, kBlockWidth, kBlockHeight, kBlock);
    painter_->sync();
    // The host service the companion starts inherits this environment: its
    // desktop is the Xvfb screen.
    environment_.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", xvfb_.display().c_str()));
    environment_.push_back(std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", nullptr));
    environment_.push_back(std::make_unique<test::ScopedEnv>("XDG_SESSION_TYPE", "x11"));
    stack_.useTheRealHostService();
    ASSERT_TRUE(servers_.start()) << servers_.logs();
    ASSERT_TRUE(stack_.start()) << stack_.why();
    companion_ = std::make_unique<Companion>(stack_.companionOptions());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- this process's log (companion and viewer)\n"
                << log_.text() << "--- host service log\n"
                << hostServiceLog(dir()) << "--- router and relays\n"
                << servers_.logs() << "--- broker\n"
                << stack_.broker().log();
    }
    // The viewer first: its core's thread ends before the companion goes.
    helper_.reset();
    companion_.reset();
  }

  const fs::path& dir() const { return stack_.programDir(); }
  Companion& c() { return *companion_; }
  viewer::ui::ViewerApp& viewer() { return helper_->app(); }
  viewer::ui::ConnectWindow& connectWindow() { return helper_->connectWindow(); }
  std::string connectMessage() { return connectWindow().messageLabel()->text().toStdString(); }

  bool showsCredentials() {
    return c().status() == kSecureText && c().visible("ed_deviceCode") && c().visible("et_checkCode");
  }

  // Logged on, credentials shown, the host service told the signalling
  // state, the user asks to be asked before anyone connects, and the
  // helper's viewer shows its connect window.
  void startPcAndViewer() {
    ASSERT_TRUE(c().processUntil([&] { return showsCredentials(); }, kStartMs)) << c().status();
    ASSERT_TRUE(c().processUntil([&] { return hostServiceLog(dir()).find("MqttState") != std::string::npos; }, kStepMs))
        << hostServiceLog(dir());
    auto* ask = dynamic_cast<ui::Option*>(c().control("opt_check1"));
    ASSERT_NE(ask, nullptr);
    if (!ask->isSelected()) ui::testing::click(ask);
    ASSERT_TRUE(c().settings().getAgree_Verify());
    helper_ = std::make_unique<HelperViewer>(c().settings(), viewerDir_.path() / "viewer", kViewerName,
                                             servers_.routerAddress());
  }

  // The helper connects with the code and password the companion shows now,
  // the user accepts, and the session window shows the PC's screen while the
  // companion shows its session panel. Null (with the failure said) when
  // any of that did not happen.
  QPointer<viewer::ui::SessionWindow> openSession() {
    auto accepted = std::make_shared<bool>(false);
    c().whenWindowAppears(kApprovalBoxTitle, [accepted](ui::WindowImplBase* box) { *accepted = acceptApproval(box); });
    EXPECT_TRUE(helper_->typeAndConnect(c().text("ed_deviceCode"), c().text("et_checkCode"))) << connectMessage();
    c().processUntil([&] { return viewer().sessionWindow() || !connectWindow().isConnecting(); }, 3 * kStepMs);
    QPointer<viewer::ui::SessionWindow> window = viewer().sessionWindow();
    if (!window) {
      ADD_FAILURE() << "no session window; the connect window says \"" << connectMessage() << "\" at stage \""
                    << connectWindow().stageLabel()->text().toStdString() << "\"";
      return nullptr;
    }
    EXPECT_TRUE(*accepted);
    EXPECT_TRUE(
        c().processUntil([&] { return c().shown(kSessionPanelTitle) && c().status() == kControlledText; }, kStepMs))
        << c().status();
    viewer::ui::RemoteView* view = window->remoteView();
    if (!view) {
      ADD_FAILURE() << "the session window has no view";
      return nullptr;
    }
    const int x = kBlockX + kBlockWidth / 2, y = kBlockY + kBlockHeight / 2;
    if (!c().processUntil(
            [&] { return view->pictureSize() == QSize(kWidth, kHeight) && nearColour(shownAt(*view, x, y), kBlock); },
            kStepMs)) {
      ADD_FAILURE() << "the window never showed the PC's screen: picture " << view->pictureSize().width() << "x"
                    << view->pictureSize().height() << ", at the block's middle " << std::hex
                    << (shownAt(*view, x, y) & 0xffffffu);
      return nullptr;
    }
    return window;
  }

  // The session ended under both peers without anyone closing it: the
  // session window goes, the connect window says |message|, the
  // companion's panel goes and its status is back.
  void expectTheSessionEnded(QPointer<viewer::ui::SessionWindow>& window, const std::string& message) {
    EXPECT_TRUE(c().processUntil([&] { return window.isNull(); }, kStepMs)) << "the session window stays";
    EXPECT_FALSE(viewer().hasSession());
    EXPECT_TRUE(connectWindow().isVisible());
    EXPECT_EQ(connectMessage(), message);
    EXPECT_TRUE(
        c().processUntil([&] { return !c().window(kSessionPanelTitle) && c().status() == kSecureText; }, kStepMs))
        << c().status();
  }

  // The PC's user ends the second session from the panel, so that nothing
  // of it is left when the test ends.
  void endFromThePanel(QPointer<viewer::ui::SessionWindow>& window) {
    ASSERT_TRUE(endSessionFromThePanel(c(), kStepMs)) << "no panel or no confirmation box";
    EXPECT_TRUE(c().processUntil([&] { return window.isNull(); }, kStepMs)) << "the session window stays";
    EXPECT_EQ(connectMessage(), "The person at the PC ended the session.");
  }

  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  test::TempDir viewerDir_;
  std::vector<std::unique_ptr<test::ScopedEnv>> environment_;
  RelayServers servers_;
  Stack stack_;
  test::LogCapture log_;
  std::unique_ptr<Companion> companion_;
  std::unique_ptr<test::X11Painter> painter_;
  std::unique_ptr<HelperViewer> helper_;
};

// Two relays serve; the one carrying the session stops. Only its session
// ends (the link is lost on both peers), and the helper's next connect gets
// in through the relay that is left.
TEST_F(ViewerRecoveryTest, ASessionEndsWhenItsRelayGoesAwayAndTheNextOneOpensThroughTheOtherRelay) {
  const int exitCode = c().run([&] {
    ASSERT_TRUE(servers_.startRelay(1)) << servers_.logs();
    ASSERT_TRUE(
        c().processUntil([&] { return servers_.registrations(0) > 0 && servers_.registrations(1) > 0; }, kStepMs))
        << servers_.logs();
    startPcAndViewer();
    if (HasFatalFailure()) return;

    QPointer<viewer::ui::SessionWindow> first = openSession();
    if (HasFailure()) return;
    // The viewer and the host service each hold one link to the relay that
    // carries their session.
    int carrying = -1;
    ASSERT_TRUE(c().processUntil(
        [&] {
          for (int i = 0; i < RelayServers::kRelays; ++i) {
            if (servers_.peerConnections(i) >= 2) carrying = i;
          }
          return carrying >= 0;
        },
        kStepMs))
        << "no relay holds both peers' links";
    const int other = 1 - carrying;
    servers_.stopRelay(carrying);
    expectTheSessionEnded(first, kLinkLost);
    if (HasFailure()) return;

    QPointer<viewer::ui::SessionWindow> second = openSession();
    if (HasFailure()) return;
    EXPECT_GE(servers_.peerConnections(other), 2);
    endFromThePanel(second);
  });
  EXPECT_EQ(exitCode, 1);
}

// The broker goes away and comes back on its port: the companion says it
// is offline, logs on again by itself, and the helper's next connect (whose
// viewer was open all along) gets in.
TEST_F(ViewerRecoveryTest, TheNextSessionOpensAfterTheBrokerRestarts) {
  const int exitCode = c().run([&] {
    startPcAndViewer();
    if (HasFatalFailure()) return;

    const uint16_t port = stack_.broker().port();
    const int toldBefore = countOf(hostServiceLog(dir()), "MqttState true");
    stack_.broker().stop();
    ASSERT_TRUE(c().processUntil([&] { return c().status() == kOfflineText; }, kStepMs)) << c().status();
    ASSERT_TRUE(stack_.broker().start()) << stack_.broker().log();
    ASSERT_EQ(stack_.broker().port(), port);
    ASSERT_TRUE(c().processUntil([&] { return showsCredentials(); }, kStartMs)) << c().status();
    // The host service hears that signalling is back before anyone asks it
    // for a session.
    ASSERT_TRUE(
        c().processUntil([&] { return countOf(hostServiceLog(dir()), "MqttState true") > toldBefore; }, kStepMs))
        << hostServiceLog(dir());

    QPointer<viewer::ui::SessionWindow> session = openSession();
    if (HasFailure()) return;
    endFromThePanel(session);
  });
  EXPECT_EQ(exitCode, 1);
}

// The host service dies mid-session (SIGKILL: no goodbye to anyone): the
// viewer's session ends with a message saying so, the companion drops its
// panel, and once the host service is started again, as its service manager
// would, the helper's next connect gets in.
TEST_F(ViewerRecoveryTest, ASessionEndsWhenTheHostServiceDiesAndTheNextOneOpensAfterItsRestart) {
  const int exitCode = c().run([&] {
    startPcAndViewer();
    if (HasFatalFailure()) return;

    QPointer<viewer::ui::SessionWindow> first = openSession();
    if (HasFailure()) return;
    const int toldBefore = countOf(hostServiceLog(dir()), "MqttState true");
    const pid_t killed = stack_.hostServicePid();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(test::waitForProcessExit(killed));
    expectTheSessionEnded(first, kLinkLost);
    if (HasFailure()) return;

    std::ostringstream lines;
    ASSERT_TRUE(app::installAndStartHostService(dir(), lines)) << lines.str();
    ASSERT_NE(stack_.hostServicePid(), killed);
    ASSERT_TRUE(
        c().processUntil([&] { return countOf(hostServiceLog(dir()), "MqttState true") > toldBefore; }, kStepMs))
        << hostServiceLog(dir());

    QPointer<viewer::ui::SessionWindow> second = openSession();
    if (HasFailure()) return;
    endFromThePanel(second);
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace e2e
