// Desktop notifications against a stand-in notification service on a
// private session bus: what a Notify call carries, and that without a bus or
// without a service the notifications are dropped with one log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "ui/desktop_notifications.h"
#include "ui/testing.h"
#include "ui/testing_desktop.h"

namespace {

ui::DesktopNotifications::Options programOptions() { return {"赞特远控Lite", "zentriremotelite", "zentriremotelite"}; }

// A private bus named by DBUS_SESSION_BUS_ADDRESS for the test.
class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << bus_.problem();
    env_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
  }

  // Waits until every notification asked for has had its answer.
  static bool settled(const ui::DesktopNotifications& n) {
    return ui::testing::processUntil([&] { return n.pendingCalls() == 0; }, 20000);
  }

  test::PrivateSessionBus bus_;
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST_F(NotificationsTest, TheServiceReceivesEachNotificationWithTheProgramsIdentity) {
  ui::testing::FakeNotificationService service(bus_.address());
  ASSERT_TRUE(service.ready());
  ui::DesktopNotifications notifications(programOptions());
  // Asked for before the connection is up: sent once it is, in order.
  notifications.notify("远程控制请求", "Android设备 Pixel 7 请求远程控制本机");
  notifications.notify("远程控制已结束", "Pixel 7 已结束远程控制，时长 00:01:05");
  ASSERT_TRUE(ui::testing::processUntil([&] { return service.calls().size() == 2; }, 20000));
  ASSERT_TRUE(settled(notifications));

  const auto calls = service.calls();
  EXPECT_EQ(calls[0].summary, "远程控制请求");
  EXPECT_EQ(calls[0].body, "Android设备 Pixel 7 请求远程控制本机");
  EXPECT_EQ(calls[1].summary, "远程控制已结束");
  for (const auto& call : calls) {
    EXPECT_EQ(call.appName, "赞特远控Lite");
    EXPECT_EQ(call.appIcon, "zentriremotelite");
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_TRUE(call.actions.empty());
    EXPECT_EQ(call.expireTimeout, -1) << "the service's own default";
    EXPECT_EQ(call.hints.at("desktop-entry"), "zentriremotelite");
    EXPECT_EQ(call.hints.at("urgency"), "1");
  }

  // Once connected, a notification goes out at once.
  notifications.notify("远程控制已开始", "Pixel 7 正在远程控制本机");
  ASSERT_TRUE(ui::testing::processUntil([&] { return service.calls().size() == 3; }, 20000));
  EXPECT_EQ(service.calls()[2].body, "Pixel 7 正在远程控制本机");
}

TEST_F(NotificationsTest, WithoutAServiceOneLineUntilItComes) {
  test::LogCapture log;
  const std::string failure = "Desktop notification not shown";
  ui::DesktopNotifications notifications(programOptions());
  for (int i = 0; i < 3; ++i) notifications.notify("远程控制请求", "请求");
  ASSERT_TRUE(settled(notifications));
  notifications.notify("远程控制请求", "请求");
  ASSERT_TRUE(settled(notifications));
  EXPECT_EQ(log.countLines(failure), 1) << log.text();
  EXPECT_EQ(log.countLines("org.freedesktop.DBus.Error.ServiceUnknown"), 1);

  // The service starts later: notifications get through, and a failure after
  // that is worth a line again.
  {
    ui::testing::FakeNotificationService service(bus_.address());
    ASSERT_TRUE(service.ready());
    notifications.notify("远程控制已开始", "Pixel 7 正在远程控制本机");
    ASSERT_TRUE(ui::testing::processUntil([&] { return service.calls().size() == 1; }, 20000));
    ASSERT_TRUE(settled(notifications));
  }
  notifications.notify("远程控制已结束", "时长");
  ASSERT_TRUE(settled(notifications));
  EXPECT_EQ(log.countLines(failure), 2) << log.text();
}

TEST(NotificationsWithoutABus, DroppedWithOneLine) {
  test::TempDir runtime;  // no "bus" socket in it
  struct Case {
    const char* what;
    const char* address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
    const char* line;
  } cases[] = {
      {"no session bus at all", nullptr, "Desktop notifications are off: no session bus"},
      {"a bus address nobody listens on", "unix:path=/nonexistent/zr-no-bus",
       "Desktop notifications are off: cannot connect to the session bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());
    ui::DesktopNotifications notifications(programOptions());
    for (int i = 0; i < 3; ++i) notifications.notify("远程控制请求", "请求");
    ASSERT_TRUE(ui::testing::processUntil([&] { return notifications.pendingCalls() == 0; }, 20000));
    notifications.notify("远程控制已开始", "开始");
    EXPECT_EQ(notifications.pendingCalls(), 0) << "nothing is queued once the bus is known to be missing";
    EXPECT_EQ(log.countLines("Desktop notification"), 1) << log.text();
    EXPECT_EQ(log.countLines(c.line), 1) << log.text();
  }
}

TEST_F(NotificationsTest, TheSocketInTheRuntimeFolderIsTheSessionBus) {
  // DBUS_SESSION_BUS_ADDRESS unset, the bus at $XDG_RUNTIME_DIR/bus (as a
  // desktop session with a user bus has it): the private bus's socket is
  // linked there.
  const std::string prefix = "unix:path=";
  const std::string& address = bus_.address();
  if (address.rfind(prefix, 0) != 0) GTEST_SKIP() << "the bus listens on " << address;
  const std::string socket = address.substr(prefix.size(), address.find(',') - prefix.size());
  test::TempDir runtime;
  std::filesystem::create_symlink(socket, runtime.path() / "bus");
  ui::testing::FakeNotificationService service(address);
  ASSERT_TRUE(service.ready());

  env_.reset();
  test::ScopedEnv unset("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());
  ui::DesktopNotifications notifications(programOptions());
  notifications.notify("远程控制已开始", "Pixel 7 正在远程控制本机");
  ASSERT_TRUE(ui::testing::processUntil([&] { return service.calls().size() == 1; }, 20000));
}

}  // namespace
