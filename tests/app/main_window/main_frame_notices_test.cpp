// The desktop notifications the main window sends, received by a stand-in
// notification service on a private session bus: a session's start and end
// with its duration, and the tray's tooltip through a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/scoped_env.h"
#include "ui/controls.h"
#include "ui/testing_desktop.h"
#include "ui/tray_icon.h"

namespace test {
namespace {

using Call = ui::testing::FakeNotificationService::Call;

class MainFrameNoticesTest : public ServiceEventsTest {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << bus_.problem();
    ServiceEventsTest::SetUp();
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
    notices_ = std::make_unique<ui::testing::FakeNotificationService>(bus_.address());
    ASSERT_TRUE(notices_->ready());
    dependencies().desktopNotifications = true;
  }
  void TearDown() override {
    ServiceEventsTest::TearDown();
    notices_.reset();
    env_.reset();
  }

  std::vector<Call> calls() const { return notices_->calls(); }
  bool callsReach(size_t n) {
    return processUntil([&] { return calls().size() >= n; }, 20000);
  }
  // "summary | body" of every notification so far.
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.summary + " | " + c.body);
    return out;
  }

  // A desktop with a tray while it lives (the offscreen one has none).
  struct PretendTray {
    PretendTray() { ui::testing::setTrayAvailableForTesting(true); }
    ~PretendTray() { ui::testing::setTrayAvailableForTesting(std::nullopt); }
  };

  PrivateSessionBus bus_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<ui::testing::FakeNotificationService> notices_;
};

TEST_F(MainFrameNoticesTest, ASessionsStartAndEndAreNotifiedWithItsDuration) {
  PretendTray tray_available;
  startLinked();
  ui::TrayIcon* tray = frame().trayIcon();
  ASSERT_NE(tray, nullptr);

  connect(7, controllerInfo("g-7", "Alice-PC", 1));
  ASSERT_TRUE(callsReach(1));
  EXPECT_EQ(tray->toolTip(), "正在被远程控制...");
  // A second session of the same device, and a file transfer of another:
  // no new session to tell of.
  connect(8, controllerInfo("g-7", "Alice-PC", 2));
  connect(9, controllerInfo("g-9", "Files-PC", 4));
  now_ += 65;
  command("disconnect 9");
  command("disconnect 8");
  command("disconnect 7");
  ASSERT_TRUE(callsReach(2));
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  EXPECT_EQ(tray->toolTip(), "已开启安全加密模式");
  EXPECT_THAT(said(), ::testing::ElementsAre("远程控制已开始 | Alice-PC 正在远程控制本机",
                                             "远程控制已结束 | Alice-PC 已结束远程控制，时长 00:01:05"));
}

}  // namespace
}  // namespace test
