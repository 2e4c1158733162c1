// The main window's life with the host service: what the service is told
// (where the program lives, the signalling state, again after a restart),
// the exit paths with their confirmation, the end of the desktop session,
// the wake-up by a second start, and the messages it ignores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/main_window_messages.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/published_window.h"

namespace test {
namespace {

using ::testing::HasSubstr;

class MainFrameLifecycleTest : public MainFrameTest {
 protected:
  // The host service stand-in serving this program folder; the window links
  // to it.
  void startService() {
    service_ = std::make_unique<HostServiceServer>(dir_.path());
    ASSERT_TRUE(service_->start());
    dependencies().hostLinks = true;
  }
  Json::Value status() { return parseJsonText(service_->status()); }
  // The service's last "MqttState": true, false or null.
  Json::Value mqttState() { return status()["mqttState"]; }
  bool linksOpen() {
    Json::Value s = status();
    return s["session"].asBool() && s["console"].asBool();
  }
  // Answers the confirmation box with |button| once it shows.
  void answerConfirmation(const char* button) {
    whenWindowAppears("MessageBox", [button](ui::HWND box) {
      ui::WindowImplBase* w = ui::windowFromHandle(box);
      EXPECT_EQ(w->findControl("txt_tips")->text(), "确定要退出吗？\n退出后，将无法远程操控此主机设备");
      EXPECT_EQ(w->findControl("lab_title")->text(), "退出赞特远控Lite版");
      ui::testing::click(w->findControl(button));
    });
  }

  std::unique_ptr<HostServiceServer> service_;
};

TEST_F(MainFrameLifecycleTest, TheServiceLearnsWhereTheProgramLivesAndTheSignallingState) {
  startService();
  startLoggedOn();
  ASSERT_TRUE(waitUntil([&] { return status()["settingPath"].asString() == dir_.path().string(); })) << status();
  ASSERT_TRUE(waitUntil([&] { return mqttState() == Json::Value(true); })) << status();
}

TEST_F(MainFrameLifecycleTest, ARestartedServiceIsToldBothAgain) {
  startService();
  startLoggedOn();
  ASSERT_TRUE(waitUntil([&] { return mqttState() == Json::Value(true); })) << status();
  ASSERT_TRUE(service_->restart());
  // A new service process knows nothing until the links come back; each
  // link comes back on its own, in either order.
  ASSERT_TRUE(waitUntil([&] {
    Json::Value s = status();
    return s["mqttState"] == Json::Value(true) && s["settingPath"].asString() == dir_.path().string();
  })) << status();
  EXPECT_THAT(service_->history(), HasSubstr("\"op\":\"MqttState\""));
}

TEST_F(MainFrameLifecycleTest, KillingAClientAsksTheService) {
  startService();
  startLoggedOn();
  ASSERT_TRUE(waitUntil([&] { return linksOpen(); }));
  std::optional<std::string> id = service_->command("connect 7 {\"guid\":\"g-7\",\"computer_name\":\"PC\"}");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitUntil([&] { return status()["clients"].size() == 1; })) << status();
  ui::postMessage(frame().hwnd(), base::UM_KILL_CLIENT, 0, 7);
  processFor(50);
  EXPECT_TRUE(waitUntil([&] { return status()["clients"].empty(); })) << service_->history();
  EXPECT_THAT(service_->history(), HasSubstr("kill_session"));
}

// Every way to close the window asks first; only a confirmation ends the
// program, and all but the outside exit request tell the service the
// signalling is gone.
TEST_F(MainFrameLifecycleTest, EveryCloseAsksFirstAndEndsOnlyWhenConfirmed) {
  startService();
  struct Case {
    const char* name;
    std::function<void(app::CMainFrame&)> close;
    bool tellsService;
  } cases[] = {
      {"close button", [this](app::CMainFrame&) { ui::testing::click(control("btn_close")); }, true},
      {"window manager", [](app::CMainFrame& w) { ui::testing::closeFromDesktop(&w); }, true},
      {"Alt+F4", [](app::CMainFrame& w) { ui::testing::pressKey(&w, ui::VK_F4, true); }, true},
      {"WM_CLOSE", [](app::CMainFrame& w) { ui::postMessage(w.hwnd(), ui::WM_CLOSE, 0, 0); }, true},
      {"exit request", [](app::CMainFrame& w) { ui::postMessage(w.hwnd(), base::UM_EXIT_REQUEST, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopEnds_ = 0;
    startLoggedOn();
    frame().showWindow(ui::SW_SHOW);
    ASSERT_TRUE(waitUntil([&] { return mqttState() == Json::Value(true); })) << status();

    // Cancelled: nothing happens.
    answerConfirmation("btn_no");
    c.close(frame());
    ASSERT_TRUE(processUntil([this] { return !pendingWindowAction() && !ui::findWindow("", "MessageBox"); }));
    processFor(50);
    EXPECT_TRUE(frame().isWindow());
    EXPECT_EQ(loopEnds_.load(), 0);

    // Confirmed: the window closes and the loop ends.
    answerConfirmation("btn_ok");
    c.close(frame());
    ASSERT_TRUE(processUntil([this] { return !frame().isWindow(); }));
    EXPECT_EQ(loopEnds_.load(), 1);
    if (c.tellsService) {
      EXPECT_TRUE(waitUntil([&] { return mqttState() == Json::Value(false); })) << status();
    } else {
      processFor(100);
      EXPECT_EQ(mqttState(), Json::Value(true));
    }
    EXPECT_EQ(serviceStops_.load(), 0) << "the UI start-up stops the service after the loop";
    destroyFrame();
  }
}

TEST_F(MainFrameLifecycleTest, AnOpenMessageBoxTurnsEveryFurtherExitRequestAway) {
  start();
  frame().showWindow(ui::SW_SHOW);
  int boxesSeen = 0;
  whenWindowAppears("MessageBox", [&](ui::HWND box) {
    ++boxesSeen;
    ui::postMessage(frame().hwnd(), base::UM_EXIT_REQUEST, 0, 0);
    ui::postMessage(frame().hwnd(), ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
    ui::postMessage(frame().hwnd(), ui::WM_CLOSE, 0, 0);
    // They arrive while this box is up ...
    processFor(100);
    ui::testing::click(ui::windowFromHandle(box)->findControl("btn_no"));
  });
  ui::testing::click(control("btn_close"));
  EXPECT_EQ(boxesSeen, 1);
  // ... and were turned away: no second confirmation follows.
  processFor(200);
  EXPECT_EQ(ui::findWindow("", "MessageBox"), 0u);
  EXPECT_TRUE(frame().isWindow());
  EXPECT_EQ(loopEnds_.load(), 0);

  // The same while another of the program's boxes is up.
  whenWindowAppears("MessageBox", [&](ui::HWND box) {
    ui::sendMessage(frame().hwnd(), base::UM_EXIT_REQUEST, 0, 0);
    ui::testing::click(ui::windowFromHandle(box)->findControl("btn_ok"));
  });
  ui::sendMessage(frame().hwnd(), base::UM_VERSION_TOO_LOW, 0, 0);
  processFor(100);
  EXPECT_EQ(ui::findWindow("", "MessageBox"), 0u);
  EXPECT_EQ(loopEnds_.load(), 0);
}

TEST_F(MainFrameLifecycleTest, TheEndOfTheSessionTellsAndStopsTheServiceAndEnds) {
  startService();
  startLoggedOn();
  ASSERT_TRUE(waitUntil([&] { return mqttState() == Json::Value(true); })) << status();
  ui::sendMessage(frame().hwnd(), ui::WM_QUERYENDSESSION, 0, 0);
  EXPECT_EQ(serviceStops_.load(), 1);
  EXPECT_EQ(loopEnds_.load(), 1);
  EXPECT_TRUE(processUntil([this] { return !frame().isWindow(); }));
  EXPECT_TRUE(waitUntil([&] { return mqttState() == Json::Value(false); })) << status();
  EXPECT_EQ(ui::findWindow("", "MessageBox"), 0u) << "no confirmation at the end of the session";
}

TEST_F(MainFrameLifecycleTest, ASecondStartBringsTheWindowBack) {
  start();
  frame().showWindow(ui::SW_SHOW);
  ASSERT_TRUE(ui::publishWindow(frame().hwnd(), app::kMainWindowTitle));
  for (bool throughTheSocket : {false, true}) {
    SCOPED_TRACE(throughTheSocket);
    frame().showWindow(ui::SW_MINIMIZE);
    ASSERT_TRUE(frame().isMinimized());
    if (throughTheSocket) {
      // As the second process does: it waits until the window handled it.
      auto answer = std::async(std::launch::async, [] { return ui::wakePublishedWindow(app::kMainWindowTitle); });
      ASSERT_TRUE(processUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
      EXPECT_TRUE(answer.get().has_value());
    } else {
      ui::sendMessage(frame().hwnd(), base::UM_WAKE_UP, 0, 0);
    }
    EXPECT_FALSE(frame().isMinimized());
    EXPECT_TRUE(frame().isVisible());
  }
}

TEST_F(MainFrameLifecycleTest, AWindowGoneAnyOtherWayStillEndsTheProgram) {
  start();
  frame().showWindow(ui::SW_SHOW);
  ui::sendMessage(frame().hwnd(), ui::WM_CLOSE, 1, 0);  // the close the exit path posts, from elsewhere
  EXPECT_FALSE(frame().isWindow());
  EXPECT_EQ(loopEnds_.load(), 1);
}

TEST_F(MainFrameLifecycleTest, MessagesTheWindowLeavesAlone) {
  start();
  frame().showWindow(ui::SW_SHOW);
  const ui::Rect before = frame().windowRect();
  // A double click on the caption does nothing.
  ui::testing::doubleClickAt(&frame(), ui::Point{100, 10});
  EXPECT_EQ(frame().windowRect(), before);
  EXPECT_FALSE(frame().isMinimized());
  // The console link's message notice only writes to standard output.
  ::testing::internal::CaptureStdout();
  ui::sendMessage(frame().hwnd(), base::UM_IPC_CLIENT_MESSAGE, 0, 0);
  ui::sendMessage(frame().hwnd(), base::UM_IPC_CLIENT_DISCONNECTED, 1, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "here\n");
  EXPECT_TRUE(frame().isWindow());
  EXPECT_EQ(text("lb_secureTip"), "正在连接服务器...");
}

}  // namespace
}  // namespace test
