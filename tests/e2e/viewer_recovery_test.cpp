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
#include "tests/e2e/viewer_fixture.h"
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

// The PC and the helper's viewer (viewer_fixture.h), the desktop painted
// with a background and one block.
class ViewerRecoveryTest : public ViewerFixture {
 protected:
  void paintDesktop() override {
    painter_->fill(0, 0, kWidth, kHeight, kBackground);
    painter_->fill(kBlockX, kBlockY, kBlockWidth, kBlockHeight, kBlock);
    painter_->sync();
  }

  bool showsCredentials() {
    return c().status() == kSecureText && c().visible("ed_deviceCode") && c().visible("et_checkCode");
  }

  // The PC ready (waitUntilReady) and the helper's viewer showing its
  // connect window.
  void startPcAndViewer() {
    waitUntilReady();
    if (HasFatalFailure()) return;
    startViewer();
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
