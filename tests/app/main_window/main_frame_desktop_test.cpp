// The main window on the desktop: its tray icon (none where the desktop has
// no tray; the status text as tooltip through every state; show, copy and
// exit in the menu, each the window's own command).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/main_window_messages.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing_desktop.h"
#include "ui/tray_icon.h"

namespace test {
namespace {

// Tray menu items are matched by exactly these texts, and the menu must list them in this order.
constexpr char kShow[] = "显示主界面";
constexpr char kCopy[] = "复制连接码和密码";
constexpr char kExit[] = "退出";

// A desktop with a tray, for the life of the test.
class MainFrameTrayTest : public MainFrameTest {
 protected:
  // The tray is forced on before any test body starts the frame. The destructor resets it to
  // nullopt so later tests see the desktop as it really is.
  MainFrameTrayTest() { ui::testing::setTrayAvailableForTesting(true); }
  ~MainFrameTrayTest() override { ui::testing::setTrayAvailableForTesting(std::nullopt); }

  // The icon is fetched from the frame on every call; if there is none, that is recorded as a test
  // failure.
  ui::TrayIcon& tray() {
    ui::TrayIcon* icon = frame().trayIcon();
    EXPECT_NE(icon, nullptr);
    return *icon;
  }
  // The copy item is found by its text; if it is absent, the test fails and the item counts as
  // disabled.
  bool copyEnabled() {
    for (const auto& item : ui::testing::trayMenu(tray())) {
      if (item.text == kCopy) return item.enabled;
    }
    ADD_FAILURE() << "no copy item";
    return false;
  }
  // The tooltip is the status line's text, whatever it is now.
  void expectTooltip(const char* status) {
    // Both must match, so a tooltip left on an older status fails even when the window's line is
    // right.
    EXPECT_EQ(text("lb_secureTip"), status);
    EXPECT_EQ(tray().toolTip(), status);
  }
};

// Without the tray override the base fixture has no tray. The window then makes no icon and writes
// the log line exactly once.
TEST_F(MainFrameTest, WithoutATrayTheWindowHasNoIconAndSaysSoOnce) {
  LogCapture log;
  startLoggedOn();
  EXPECT_EQ(frame().trayIcon(), nullptr);
  EXPECT_EQ(log.countLines("No notification area on this desktop"), 1);
  // Everything else as always: the window's copy and status.
  ui::testing::click(control("btn_copy"));
  // The copy tip window still opens without a tray icon.
  EXPECT_NE(ui::findWindow("", "CopyMessageBox"), 0u);
}

TEST_F(MainFrameTrayTest, TheIconCarriesTheProgramIconAndItsMenu) {
  start();
  EXPECT_TRUE(ui::testing::trayIconShown(tray()));
  EXPECT_TRUE(ui::testing::trayIconHasPicture(tray()));
  std::vector<std::string> texts;
  for (const auto& item : ui::testing::trayMenu(tray())) texts.push_back(item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{kShow, kCopy, kExit}));
}

TEST_F(MainFrameTrayTest, TheTooltipFollowsEveryStatus) {
  start();
  expectTooltip("正在连接服务器...");
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectTooltip("已开启安全加密模式");

  // The info request failing together with a failed connect is what drives the offline text.
  signalling_.infoSucceeds = false;
  signalling_.reportStatus("Connect failed!");
  ASSERT_TRUE(processUntil([this] { return !secure(); }));
  expectTooltip("当前网络不可用，请检查");

  signalling_.reportStatus("Connect successful!");
  // A successful connect alone, with info still failing, leaves the connecting text in place.
  ASSERT_TRUE(processUntil([this] { return text("lb_secureTip") == "正在连接服务器"; }));
  expectTooltip("正在连接服务器");

  // With restricted set, the next connect attempt is refused and the restricted text shows.
  signalling_.restricted = true;
  signalling_.reportStatus("Connect successful!");  // still not logged on: one more attempt, refused
  ASSERT_TRUE(processUntil([this] { return text("lb_secureTip") == "当前服务受限，暂不可用"; }));
  expectTooltip("当前服务受限，暂不可用");

  signalling_.restricted = false;
  signalling_.infoSucceeds = true;
  signalling_.reportStatus("Connect successful!");
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectTooltip("已开启安全加密模式");
}

TEST_F(MainFrameTrayTest, ShowAndAClickOnTheIconBringTheWindowBack) {
  startLoggedOn();
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"menu", [this] { ASSERT_TRUE(ui::testing::chooseTrayMenuItem(tray(), kShow)); }},
      {"click", [this] { ui::testing::clickTrayIcon(tray()); }},
      {"double click", [this] { ui::testing::clickTrayIcon(tray(), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case minimizes first, so only its own act can bring the window back active and
    // unminimized.
    frame().showWindow(ui::SW_MINIMIZE);
    ASSERT_TRUE(processUntil([this] { return frame().isMinimized(); }));
    c.act();
    ASSERT_TRUE(processUntil([this] { return frame().isActive(); }));
    EXPECT_TRUE(frame().isVisible());
    EXPECT_FALSE(frame().isMinimized());
  }
}

TEST_F(MainFrameTrayTest, CopyPutsTheButtonsTextOnTheClipboardWhileTheWindowOffersIt) {
  start();
  // Before the code is known the item is disabled, and choosing it reports false.
  EXPECT_FALSE(copyEnabled()) << "no code yet";
  EXPECT_FALSE(ui::testing::chooseTrayMenuItem(tray(), kCopy));
  ASSERT_TRUE(processUntil([this] { return secure() && visible("btn_copy"); }));
  ASSERT_TRUE(copyEnabled());

  // The clipboard is cleared first, so a non-empty clipboard afterwards can only come from this
  // copy.
  ui::setClipboardText("");
  ui::testing::click(control("btn_copy"));
  const std::string fromButton = ui::clipboardText();
  ASSERT_NE(fromButton.find("123 456 789"), std::string::npos) << fromButton;
  // This waits for the button's tip to close, so the lookup below finds the tip raised by the
  // menu.
  ASSERT_TRUE(processUntil([] { return ui::findWindow("", "CopyMessageBox") == 0; }));

  ui::setClipboardText("");
  ASSERT_TRUE(ui::testing::chooseTrayMenuItem(tray(), kCopy));
  ASSERT_TRUE(processUntil([] { return !ui::clipboardText().empty(); }));
  EXPECT_EQ(ui::clipboardText(), fromButton);
  ui::WindowImplBase* tip = ui::windowFromHandle(ui::findWindow("", "CopyMessageBox"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->findControl("lab_tip")->text(), "连接码已复制");
  const std::vector<int> sent = reports();
  // 90103 is expected twice, once for the button copy and once for the menu copy.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 90103), 2);

  // Offline the window hides its code and its copy button: so does the menu.
  signalling_.infoSucceeds = false;
  signalling_.reportStatus("Connect failed!");
  ASSERT_TRUE(processUntil([this] { return !secure(); }));
  EXPECT_FALSE(copyEnabled());
}

class MainFrameTrayExitTest : public MainFrameTrayTest {
 protected:
  // This replaces the base setup with a host service server in the test's directory and turns on
  // host links, so the exit can be seen from the service's side.
  void SetUp() override {
    service_ = std::make_unique<HostServiceServer>(dir_.path());
    ASSERT_TRUE(service_->start());
    dependencies().hostLinks = true;
  }
  // The mqttState field is read from the service's status JSON; true and false are compared as
  // JSON values.
  Json::Value mqttState() { return parseJsonText(service_->status())["mqttState"]; }
  // The handler is registered before the menu item is chosen, so it is already waiting when the
  // confirmation box appears. It also checks the box's title before clicking the given button.
  void answerConfirmation(const char* button) {
    whenWindowAppears("MessageBox", [button](ui::HWND box) {
      ui::WindowImplBase* w = ui::windowFromHandle(box);
      EXPECT_EQ(w->findControl("lab_title")->text(), "退出赞特远控Lite版");
      ui::testing::click(w->findControl(button));
    });
  }

  std::unique_ptr<HostServiceServer> service_;
};

TEST_F(MainFrameTrayExitTest, ExitIsTheWindowsConfirmedExit) {
  startLoggedOn();
  ASSERT_TRUE(waitUntil([&] { return mqttState() == Json::Value(true); }));
  frame().showWindow(ui::SW_MINIMIZE);

  // Cancelled: nothing happens, the window is shown with its question.
  answerConfirmation("btn_no");
  ASSERT_TRUE(ui::testing::chooseTrayMenuItem(tray(), kExit));
  // Both the pending action and the box must be gone before the cancel's effects are checked.
  ASSERT_TRUE(processUntil([this] { return !pendingWindowAction() && !ui::findWindow("", "MessageBox"); }));
  processFor(50);
  EXPECT_TRUE(frame().isWindow());
  EXPECT_FALSE(frame().isMinimized());
  EXPECT_EQ(loopEnds_.load(), 0);
  EXPECT_NE(frame().trayIcon(), nullptr);

  // Confirmed: the service hears the signalling is gone, the window closes,
  // the loop ends and the icon goes at once.
  answerConfirmation("btn_ok");
  ASSERT_TRUE(ui::testing::chooseTrayMenuItem(tray(), kExit));
  ASSERT_TRUE(processUntil([this] { return !frame().isWindow(); }));
  // The message loop must have ended exactly once, and the icon must already be gone when the
  // window closes.
  EXPECT_EQ(loopEnds_.load(), 1);
  EXPECT_EQ(frame().trayIcon(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return mqttState() == Json::Value(false); }));
}

TEST_F(MainFrameTrayExitTest, ExitWaitsWhileAWindowOfTheMainWindowRunsModally) {
  // The settings window opened from btn_menu runs modally. Choosing exit while it is open must not
  // raise the confirmation.
  startLoggedOn();
  frame().showWindow(ui::SW_SHOW);
  bool askedMeanwhile = true;
  whenWindowAppears("设置", [&](ui::HWND window) {
    ASSERT_TRUE(ui::testing::chooseTrayMenuItem(tray(), kExit));
    processFor(100);
    askedMeanwhile = ui::findWindow("", "MessageBox") != 0;
    ui::testing::click(ui::windowFromHandle(window)->findControl("btn_close"));
  });
  // This click returns only after the handler has closed settings, so the checks below see the
  // state after the modal window.
  ui::testing::click(control("btn_menu"));
  EXPECT_FALSE(pendingWindowAction());
  EXPECT_FALSE(askedMeanwhile);
  processFor(50);
  EXPECT_TRUE(frame().isWindow());
  EXPECT_EQ(loopEnds_.load(), 0);
}

}  // namespace
}  // namespace test
