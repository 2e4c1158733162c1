// The PC and the helper's viewer for the end-to-end tests that drive the
// viewer: an Xvfb screen as the PC's desktop (the test paints it), zr-router
// with its relays, the stack (broker, cloud, the real host service in the
// program folder) and the companion's UI role in this process; the viewer,
// once the scenario starts it, in this process too. The host service the
// companion starts inherits this process's environment, as a service
// started in a user's X session does: its desktop is the Xvfb screen and
// received files go to a folder of the test's.
//
// Everything runs on the test's main thread, the UI thread of both the
// companion and the viewer; the viewer's core keeps a thread of its own.
// gtest makes and owns the fixture.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/companion.h"
#include "tests/e2e/helper_viewer.h"
#include "tests/e2e/relay_servers.h"
#include "tests/e2e/stack.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"

namespace e2e {

class ViewerFixture : public ::testing::Test {
 protected:
  static constexpr int kStartMs = 90000;
  static constexpr int kStepMs = 30000;
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr char kViewerName[] = "Helper-Laptop";

  void SetUp() override;
  void TearDown() override;

  // Paints the PC's desktop; called once the screen is up, before anything
  // starts that could show it.
  virtual void paintDesktop() = 0;

  const std::filesystem::path& dir() const { return stack_.programDir(); }
  Companion& c() { return *companion_; }
  std::string code() { return c().text("ed_deviceCode"); }
  std::string password() { return c().text("et_checkCode"); }

  // Logged on, credentials shown, the host service told the signalling
  // state, and the user asks to be asked before anyone connects.
  void waitUntilReady();
  // The helper's viewer, set up as zr-viewer --config-dir sets it up.
  void startViewer();

  viewer::ui::ViewerApp& viewer() { return helper_->app(); }
  viewer::ui::ConnectWindow& connectWindow() { return helper_->connectWindow(); }
  std::string connectMessage();

  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  test::TempDir downloads_;
  test::TempDir viewerDir_;
  std::vector<std::unique_ptr<test::ScopedEnv>> environment_;
  RelayServers servers_;
  Stack stack_;
  test::LogCapture log_;
  std::unique_ptr<Companion> companion_;
  std::unique_ptr<HelperViewer> helper_;
};

}  // namespace e2e
