/*
 * Implements the viewer end-to-end fixture's setup, teardown and helpers. SetUp() brings pieces up
 * in a dependent order: Xvfb, then the painter and the painted desktop, then the environment
 * variables, then the relays, the stack and finally the companion. The variables are set before
 * anything is launched so that the host service inherits the Xvfb display and the download folder.
 * TearDown() dumps every log on failure and destroys the viewer before the companion.
 */
#include "tests/e2e/viewer_fixture.h"

#include <QLabel>
#include <chrono>
#include <iostream>

#include "app/host_service_control.h"
#include "platform/process_list.h"
#include "settings/settings.h"
#include "tests/e2e/peers.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/testing.h"
#include "viewer/app/connect_window.h"

namespace e2e {

using namespace std::chrono_literals;

void ViewerFixture::SetUp() {
  // Like the other end-to-end tests: nothing else's host service around.
  ASSERT_TRUE(test::waitUntil([] { return !platform::isProcessRunning(app::kHostServiceImageName); }, 60s))
      << "a ZentriRemoteLite_Host_Service runs on this machine; the end-to-end tests need it gone";
  std::string why;
  // Painting requires the display, so the server must be running before the painter opens it.
  ASSERT_TRUE(xvfb_.start(&why)) << why;
  painter_ = test::X11Painter::open(xvfb_.display());
  ASSERT_TRUE(painter_);
  paintDesktop();
  // These are set before the stack starts so that processes launched later see the Xvfb screen as
  // an X11 session.
  environment_.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", xvfb_.display().c_str()));
  environment_.push_back(std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", nullptr));
  environment_.push_back(std::make_unique<test::ScopedEnv>("XDG_SESSION_TYPE", "x11"));
  environment_.push_back(std::make_unique<test::ScopedEnv>("ZR_DOWNLOAD_DIR", downloads_.path().c_str()));
  stack_.useTheRealHostService();
  ASSERT_TRUE(servers_.start()) << servers_.logs();
  ASSERT_TRUE(stack_.start()) << stack_.why();
  companion_ = std::make_unique<Companion>(stack_.companionOptions());
}

void ViewerFixture::TearDown() {
  if (HasFailure()) {
    // stack_.cloud() dereferences a pointer that is null when start() failed before making the
    // cloud, hence the hasCloud() guard.
    std::cerr << "--- this process's log (companion and viewer)\n"
              << log_.text() << "--- host service log\n"
              << hostServiceLog(dir()) << "--- router and relays\n"
              << servers_.logs() << "--- broker\n"
              << stack_.broker().log() << "--- zr-cloud\n"
              << (stack_.hasCloud() ? stack_.cloud().output() : std::string());
  }
  // The viewer first: its core's thread ends before the companion goes.
  helper_.reset();
  companion_.reset();
}

void ViewerFixture::waitUntilReady() {
  ASSERT_TRUE(c().processUntil(
      [&] { return c().status() == kSecureText && c().visible("ed_deviceCode") && c().visible("et_checkCode"); },
      kStartMs))
      << c().status();
  // The host service logs "MqttState" only after the companion has told it the signalling state.
  ASSERT_TRUE(c().processUntil([&] { return hostServiceLog(dir()).find("MqttState") != std::string::npos; }, kStepMs))
      << hostServiceLog(dir());
  auto* ask = dynamic_cast<ui::Option*>(c().control("opt_check1"));
  ASSERT_NE(ask, nullptr);
  // Clicking only when the option is unticked avoids clicking an already-ticked option. The stored
  // setting is then checked to confirm the click took effect.
  if (!ask->isSelected()) ui::testing::click(ask);
  ASSERT_TRUE(c().settings().getAgree_Verify());
}

void ViewerFixture::startViewer() {
  // The viewer shares the companion's settings object and asks the router on its peer address.
  helper_ = std::make_unique<HelperViewer>(c().settings(), viewerDir_.path() / "viewer", kViewerName,
                                           servers_.routerAddress());
}

std::string ViewerFixture::connectMessage() { return connectWindow().messageLabel()->text().toStdString(); }

}  // namespace e2e
