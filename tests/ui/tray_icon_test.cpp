// The tray icon: made only where the desktop has a tray, its menu, its
// clicks and tooltip, actions that run after the click's own handling and
// never after the icon is gone; and which window is the active one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resources.h"
#include "tests/support/log_capture.h"
#include "tests/ui/test_window.h"
#include "ui/testing.h"
#include "ui/testing_desktop.h"
#include "ui/tray_icon.h"

namespace {

// Pretends a tray for the offscreen platform for the life of the fixture.
class TrayIconTest : public ::testing::Test {
 protected:
  // The constructor forces a tray. The destructor passes nullopt so later tests get the platform's
  // own answer again.
  TrayIconTest() { ui::testing::setTrayAvailableForTesting(true); }
  ~TrayIconTest() override { ui::testing::setTrayAvailableForTesting(std::nullopt); }

  // An icon whose items and clicks are recorded by name.
  std::unique_ptr<ui::TrayIcon> makeIcon() {
    ui::TrayIcon::Options options;
    options.iconResourceId = platform::kWindowIconId;
    options.toolTip = "正在连接服务器...";
    // Each item is text, an action and an optional enabled query. An empty query means the item is
    // always enabled. The copy item reads copyEnabled each time the menu is built.
    options.menu = {
        {"显示主界面", [this] { ran.push_back("show"); }, {}},
        {"复制连接码和密码", [this] { ran.push_back("copy"); }, [this] { return copyEnabled; }},
        {"退出", [this] { ran.push_back("exit"); }, {}},
    };
    options.onActivated = [this] { ran.push_back("activated"); };
    return ui::TrayIcon::create(std::move(options));
  }

  // The names of the actions that have run, in order. Tests compare this list with what they
  // expect.
  std::vector<std::string> ran;
  bool copyEnabled = true;
};

TEST(TrayIconAvailability, OffscreenHasNoTrayAndSaysSoOnce) {
  test::LogCapture log;
  // Not a fixture test, so it asks for the platform's own answer explicitly. Offscreen, that
  // answer is no tray.
  ui::testing::setTrayAvailableForTesting(std::nullopt);
  ASSERT_FALSE(ui::TrayIcon::available()) << "the offscreen platform has no notification area";
  ui::TrayIcon::Options options;
  options.menu = {{"退出", [] { FAIL() << "no icon, no menu"; }, {}}};
  EXPECT_EQ(ui::TrayIcon::create(std::move(options)), nullptr);
  // The available() check and the failed create() together log the missing tray only once.
  EXPECT_EQ(log.countLines("No notification area on this desktop"), 1);
}

TEST_F(TrayIconTest, ShowsThePictureTooltipAndMenu) {
  auto icon = makeIcon();
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(ui::testing::trayIconShown(*icon));
  EXPECT_TRUE(ui::testing::trayIconHasPicture(*icon)) << "the icon resource 125 decodes";
  EXPECT_EQ(icon->toolTip(), "正在连接服务器...");
  icon->setToolTip("已开启安全加密模式");
  EXPECT_EQ(icon->toolTip(), "已开启安全加密模式");

  std::vector<std::string> texts;
  for (const auto& item : ui::testing::trayMenu(*icon)) texts.push_back(item.text);
  // The menu lists the items in the order they were given in options.menu.
  EXPECT_EQ(texts, (std::vector<std::string>{"显示主界面", "复制连接码和密码", "退出"}));
}

TEST_F(TrayIconTest, ChosenItemsRunFromTheQueueAfterTheClick) {
  auto icon = makeIcon();
  ASSERT_NE(icon, nullptr);
  struct Case {
    const char* item;
    const char* expected;
  } cases[] = {{"显示主界面", "show"}, {"复制连接码和密码", "copy"}, {"退出", "exit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ran.clear();
    // Choosing an item only queues its action. ran is still empty when the call returns, and fills
    // only once the event loop runs.
    ASSERT_TRUE(ui::testing::chooseTrayMenuItem(*icon, c.item));
    EXPECT_TRUE(ran.empty()) << "not inside the desktop's handling of the click";
    ASSERT_TRUE(ui::testing::processUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{c.expected});
  }
  // A text that matches no item returns false.
  EXPECT_FALSE(ui::testing::chooseTrayMenuItem(*icon, "设置")) << "no such item";
}

TEST_F(TrayIconTest, AnItemIsEnabledAsItsOwnerSaysWhenTheMenuOpens) {
  auto icon = makeIcon();
  ASSERT_NE(icon, nullptr);
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // Set before each trayMenu call, because the item asks its owner whether it is enabled at the
    // moment the menu opens. A disabled item cannot be chosen, and even after events run its
    // action has not run.
    copyEnabled = enabled;
    auto menu = ui::testing::trayMenu(*icon);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[1].enabled, enabled);
    ran.clear();
    EXPECT_EQ(ui::testing::chooseTrayMenuItem(*icon, "复制连接码和密码"), enabled);
    ui::testing::processEventsFor(20);
    EXPECT_EQ(ran, enabled ? std::vector<std::string>{"copy"} : std::vector<std::string>{});
  }
}

TEST_F(TrayIconTest, ClickAndDoubleClickActivate) {
  auto icon = makeIcon();
  ASSERT_NE(icon, nullptr);
  for (bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick);
    ran.clear();
    // A single click and a double click both lead to the same onActivated action, queued like the
    // menu items.
    ui::testing::clickTrayIcon(*icon, doubleClick);
    ASSERT_TRUE(ui::testing::processUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"activated"});
  }
}

TEST_F(TrayIconTest, NothingRunsOnceTheIconIsGone) {
  auto icon = makeIcon();
  ASSERT_NE(icon, nullptr);
  // Both a chosen item and a click are queued, and the icon is destroyed before either is
  // processed. Neither action may run afterwards.
  ASSERT_TRUE(ui::testing::chooseTrayMenuItem(*icon, "退出"));
  ui::testing::clickTrayIcon(*icon);
  icon.reset();  // e.g. the window went while the choice was queued
  ui::testing::processEventsFor(50);
  EXPECT_TRUE(ran.empty());
}

// Two windows on the same skin under different class names. A hidden window is never active,
// activation arrives only after events run, and a minimised window stops being active.
TEST(WindowActivity, OnlyTheActivatedShownWindowIsActive) {
  test::TestWindow a("copy.xml", "A"), b("copy.xml", "B");
  ASSERT_NE(a.create(0, "a", 0, 0), 0u);
  ASSERT_NE(b.create(0, "b", 0, 0), 0u);
  EXPECT_FALSE(a.isActive()) << "hidden";
  a.bringToFront();
  ASSERT_TRUE(ui::testing::processUntil([&] { return a.isActive(); }));
  b.bringToFront();
  ASSERT_TRUE(ui::testing::processUntil([&] { return b.isActive() && !a.isActive(); }));
  b.showWindow(ui::SW_MINIMIZE);
  EXPECT_FALSE(b.isActive()) << "minimised";
}

}  // namespace
