// The network settings window: its two start states from the settings, what
// each choice and field writes and reports, the live proxy test through a
// real tinyproxy to the stand-in cloud (switching the proxy on, off,
// withdrawing it when the test fails or "no proxy" was chosen before its
// late answer), closing it every way a user can, and the window's height.
#include "dialogs/setup_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <tuple>

#include "cloud/http_client.h"
#include "dialogs/message_box.h"
#include "settings/settings.h"
#include "tests/support/cloud_server.h"
#include "tests/support/free_port.h"
#include "tests/support/held_relay.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/temp_dir.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace dialogs {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Caption colour of the chosen protocol and of the chosen option; kDark is the colour of the one
// not chosen.
constexpr ui::Color kBlue = 0xFF347BF6;
constexpr ui::Color kDark = 0xFF2E323D;

// What a report saw of the settings when it was sent.
struct Report {
  // Settings are read when the report arrives, so each entry records what had been written before
  // it was sent.
  int menuId;
  std::string port;
};

// A global, since the plain timer procedure below has no other place to hand its finding back to
// the test.
bool g_boxShown = false;

// Timer procedure: checks and confirms the proxy input error box once it is up.
void answerProxyBox(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  ui::HWND box = ui::findWindow("", "proxyMessageBox");
  if (!box) return;
  // Killed as soon as the box is found, so the box is checked and answered only once.
  ui::killTimer(hwnd, id);
  ui::WindowImplBase* w = ui::windowFromHandle(box);
  g_boxShown = w->findControl("txt_tips")->text() == "请填写正确的代理信息" &&
               w->findControl("lab_title")->text() == "设置" &&
               w->findControl("lab_icon")->bkImage() == "file='image_remind_24x24@2x.png'";
  // Clicking OK ends the box's modal run, which lets the click on btn_test in the test return.
  ui::testing::click(w->findControl("btn_ok"));
}

class SetupFrameTest : public ::testing::Test {
 protected:
  // Settings live in a fresh temporary directory per test, and a fixed work area makes the
  // window's placement repeatable.
  SetupFrameTest() : settings_(dir_.path()) { ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040}); }
  ~SetupFrameTest() override {
    // The window is destroyed before the proxy is cleared, so that a window still alive cannot set
    // a proxy again afterwards; clearing the proxy stops it from carrying into the next test's
    // requests.
    window_.reset();
    cloud::clearProxy();
    ui::setWorkAreaForTesting(ui::Rect{});
  }

  CSetupFrame& open() {
    // The lock lets reports be recorded and read from different threads, since a proxy test's
    // answer may arrive while the test is reading.
    window_ = std::make_unique<CSetupFrame>(settings_, [this](int menuId) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back({menuId, settings_.getNetSetPort()});
    });
    EXPECT_NE(window_->create(0, "设置", ui::WS_POPUP | ui::WS_VISIBLE, 0x88, 0, ui::CW_USEDEFAULT), 0u);
    // Lays the window out at once, so positions and sizes are final before the test reads them.
    window_->layoutNow();
    return *window_;
  }
  ui::Control* control(const char* name) {
    ui::Control* c = window_->findControl(name);
    // Any missing control is reported under its name, though the null is still returned and will
    // fail at its use.
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  template <class T>
  T* control(const char* name) {
    // Unlike the untyped overload, this one does not check for null.
    return window_->findControl<T>(name);
  }
  std::vector<int> reportIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> ids;
    for (const Report& r : reports_) ids.push_back(r.menuId);
    return ids;
  }
  // Returns, in order, the stored port at each report with this id. It shows that each keystroke
  // wrote the setting before it was reported.
  std::vector<std::string> portsAtReports(int menuId) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ports;
    for (const Report& r : reports_) {
      if (r.menuId == menuId) ports.push_back(r.port);
    }
    return ports;
  }
  void pressLabel(const char* name) {
    // A label reacts to a press followed by a release, not to a click on the control itself.
    ui::testing::pressButton(control(name));
    ui::testing::releaseButton(control(name));
  }
  void fill(const std::string& server, const std::string& port, const std::string& user = "",
            const std::string& password = "") {
    ui::testing::typeText(control<ui::Edit>("et_service"), server);
    ui::testing::typeText(control<ui::Edit>("et_port"), port);
    ui::testing::typeText(control<ui::Edit>("et_userName"), user);
    ui::testing::typeText(control<ui::Edit>("et_passWord"), password);
  }
  // Presses btn_test and waits for the test's answer.
  bool testProxy() {
    // The test is done when btn_test is enabled again and the status no longer shows the text it
    // has while a test runs. The limit is 60 s; false means it timed out.
    ui::testing::click(control("btn_test"));
    return ui::testing::processUntil(
        [this] { return control("btn_test")->isEnabled() && control("lb_codeError")->text() != "正在开启代理..."; },
        60000);
  }
  // This is not the negation of formEditable: a form with only some controls enabled fails both.
  bool formLocked() {
    for (const char* name :
         {"cb_agreement", "opt_check2", "opt_check3", "et_service", "et_port", "et_userName", "et_passWord"}) {
      if (control(name)->isEnabled()) return false;
    }
    return true;
  }
  bool formEditable() {
    for (const char* name :
         {"cb_agreement", "opt_check2", "opt_check3", "et_service", "et_port", "et_userName", "et_passWord"}) {
      if (!control(name)->isEnabled()) return false;
    }
    return true;
  }
  bool fieldsShown() {
    // The two options are left out because they are shown in either state.
    for (const char* name : {"cb_agreement", "et_service", "et_port", "et_userName", "et_passWord", "btn_test"}) {
      if (!control(name)->isVisible()) return false;
    }
    return true;
  }

  test::TempDir dir_;
  settings::Settings settings_;
  std::unique_ptr<CSetupFrame> window_;
  std::mutex mutex_;
  std::vector<Report> reports_;
};

TEST(ProxyText, JoinsCredentialsHostAndPort) {
  // Credentials come first as user:password, then @host:port; empty credentials still keep the
  // colon and @.
  EXPECT_EQ(proxyText({1, "127.0.0.1", "8080", "", ""}), ":@127.0.0.1:8080");
  EXPECT_EQ(proxyText({2, "proxy.lan", "1080", "alice", "s3cret"}), "alice:s3cret@proxy.lan:1080");
}

TEST_F(SetupFrameTest, WithTheProxyOffTheFieldsAreHiddenAndLeftEmpty) {
  settings_.setNetSetProxy(false);
  settings_.setNetSetServer("10.1.2.3");
  settings_.setNetSetPort("3128");
  CSetupFrame& w = open();
  EXPECT_TRUE(control<ui::Option>("opt_check2")->isSelected());
  EXPECT_FALSE(control<ui::Option>("opt_check3")->isSelected());
  EXPECT_FALSE(w.proxyEnabled());
  // With the proxy off, the stored server and port are not loaded into the hidden fields.
  for (const char* name : {"cb_agreement", "et_service", "et_port", "et_userName", "et_passWord", "btn_test"}) {
    EXPECT_FALSE(control(name)->isVisible()) << name;
  }
  EXPECT_EQ(control("et_service")->text(), "");
  EXPECT_EQ(control("et_port")->text(), "");
  // Opening the window reports nothing.
  EXPECT_TRUE(reportIds().empty());
}

TEST_F(SetupFrameTest, WithTheProxyOnTheStoredChoiceFillsTheForm) {
  settings_.setNetSetProxy(true);
  settings_.setNetSetProtocol(1);
  settings_.setNetSetServer("127.0.0.1");
  settings_.setNetSetPort("1080");
  settings_.setNetSetUserName("alice");
  settings_.setNetSetPassWord("s3cret");
  CSetupFrame& w = open();
  EXPECT_TRUE(control<ui::Option>("opt_check3")->isSelected());
  EXPECT_TRUE(fieldsShown());
  // With the fields shown, the layout takes a fixed height of 370.
  EXPECT_EQ(control("lay_netset")->fixedHeight(), 370);
  EXPECT_EQ(control<ui::Combo>("cb_agreement")->currentSel(), 1);
  // Protocol 1 ticks the SOCKS box and colours its caption; protocol 0 is HTTP.
  EXPECT_EQ(control("ctl_socket")->bkImage(), "btn_check_14x14@2x.png");
  EXPECT_EQ(control("ctl_http")->bkImage(), "");
  EXPECT_EQ(control("lab_socket")->textColor(), kBlue);
  EXPECT_EQ(control("lab_http")->textColor(), kDark);
  EXPECT_EQ(control("et_service")->text(), "127.0.0.1");
  EXPECT_EQ(control("et_port")->text(), "1080");
  EXPECT_EQ(control("et_userName")->text(), "alice");
  EXPECT_EQ(control("et_passWord")->text(), "s3cret");
  EXPECT_EQ(control("btn_test")->text(), "开启代理");
  EXPECT_FALSE(w.proxyActive()) << "no proxy is in force until it is tested";
  EXPECT_EQ(w.proxyProtocol(), 1);
}

TEST_F(SetupFrameTest, TheWindowFitsItsContentWithOrWithoutTheFields) {
  settings_.setNetSetProxy(false);
  CSetupFrame& w = open();
  // Lays the window out again and returns the window height, the margin under the last option row,
  // the bottom of the test button's row and the bottom of the layout.
  const auto fits = [&] {
    w.layoutNow();
    ui::Rect lay = control("lay_netset")->pos();
    ui::Rect lastRow = control("lb_check3")->parent()->pos();
    ui::Rect button = control("btn_test")->parent()->pos();
    return std::tuple{w.windowRect().height(), lay.bottom - lastRow.bottom, button.bottom, lay.bottom};
  };
  auto [hiddenHeight, marginBelowOptions, buttonBottom, layBottom] = fits();
  (void)buttonBottom;
  // Header, the title and the two options, and a margin: nothing blank.
  EXPECT_EQ(marginBelowOptions, 20);
  // The window ends where the layout ends, so there is no blank strip below it.
  EXPECT_EQ(hiddenHeight, layBottom);
  EXPECT_LT(hiddenHeight, 200);

  ui::testing::click(control("opt_check3"));
  auto [shownHeight, unused, testButtonBottom, shownLayBottom] = fits();
  (void)unused;
  EXPECT_EQ(control("lay_netset")->fixedHeight(), 370);
  EXPECT_EQ(shownHeight, shownLayBottom);
  EXPECT_LE(testButtonBottom, shownHeight) << "the test button fits in";

  ui::testing::click(control("opt_check2"));
  // Switching the proxy off again returns the window exactly to its first height.
  EXPECT_EQ(std::get<0>(fits()), hiddenHeight);
}

TEST_F(SetupFrameTest, TheOptionsAndTheirLabelsSwitchTheFieldsAndStoreTheChoice) {
  CSetupFrame& w = open();
  struct Step {
    const char* pressed;
    bool label;
    bool proxy;
    int report;
  } steps[] = {{"opt_check3", false, true, 90203},
               {"opt_check2", false, false, 90202},
               {"lb_check3", true, true, 90203},
               {"lb_check2", true, false, 90202}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pressed);
    if (step.label) {
      pressLabel(step.pressed);
    } else {
      ui::testing::click(control(step.pressed));
    }
    EXPECT_EQ(settings_.getNetSetProxy(), step.proxy);
    EXPECT_EQ(w.proxyEnabled(), step.proxy);
    EXPECT_EQ(fieldsShown(), step.proxy);
    EXPECT_EQ(control<ui::Option>("opt_check3")->isSelected(), step.proxy);
    EXPECT_EQ(reportIds().back(), step.report);
  }
  // The label of the proxy option also picks SOCKS5.
  EXPECT_EQ(settings_.getNetSetProtocol(), 1);
  EXPECT_EQ(control("lab_socket")->textColor(), kBlue);
  // A label of the option already chosen does nothing.
  const size_t before = reportIds().size();
  pressLabel("lb_check2");
  EXPECT_EQ(reportIds().size(), before);
}

TEST_F(SetupFrameTest, EveryFieldIsWrittenAndReportedAsItIsTyped) {
  settings_.setNetSetProxy(true);
  open();
  // Made visible first, so the test can see that typing hides it.
  control("lb_codeError")->setVisible(true);
  ui::testing::typeText(control<ui::Edit>("et_port"), "abc");
  EXPECT_EQ(settings_.getNetSetPort(), "abc");
  // One report per keystroke, each made after that keystroke was stored: "a", "ab", "abc".
  EXPECT_THAT(portsAtReports(90207), ElementsAre("a", "ab", "abc"));
  EXPECT_FALSE(control("lb_codeError")->isVisible());

  fill("proxy.lan", "", "bob", "pw");
  EXPECT_EQ(settings_.getNetSetServer(), "proxy.lan");
  EXPECT_EQ(settings_.getNetSetUserName(), "bob");
  EXPECT_EQ(settings_.getNetSetPassWord(), "pw");
  const std::vector<int> ids = reportIds();
  // One report per character typed: "proxy.lan" has 9, "bob" has 3 and "pw" has 2. The empty port
  // adds no 90207 reports.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 90206), 9);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 90208), 3);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 90209), 2);
}

TEST_F(SetupFrameTest, TheProtocolIsChosenByComboOrCaption) {
  settings_.setNetSetProxy(true);
  CSetupFrame& w = open();
  struct Step {
    const char* how;
    int protocol;
    int report;
  } steps[] = {{"combo", 1, 90205}, {"lab_http", 0, 90204}, {"lab_socket", 1, 90205}, {"combo", 0, 90204}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    if (std::string(step.how) == "combo") {
      ASSERT_TRUE(ui::testing::pickItem(control<ui::Combo>("cb_agreement"), step.protocol));
    } else {
      pressLabel(step.how);
    }
    EXPECT_EQ(w.proxyProtocol(), step.protocol);
    EXPECT_EQ(settings_.getNetSetProtocol(), step.protocol);
    EXPECT_EQ(control("ctl_http")->bkImage(), step.protocol == 0 ? "btn_check_14x14@2x.png" : "");
    EXPECT_EQ(control("ctl_socket")->bkImage(), step.protocol == 1 ? "btn_check_14x14@2x.png" : "");
    EXPECT_EQ(control("lab_http")->textColor(), step.protocol == 0 ? kBlue : kDark);
    EXPECT_EQ(control("lab_socket")->textColor(), step.protocol == 1 ? kBlue : kDark);
    EXPECT_EQ(reportIds().back(), step.report);
  }
  // The combo's arrow image stays as it is through all these changes.
  EXPECT_EQ(control<ui::Combo>("cb_agreement")->foreImage(),
            "file='btn_combo_down_14x14@2x.png' source='1,0,30,30' dest='139,9,148,18'");
}

TEST_F(SetupFrameTest, ATestWithoutAPortIsRefusedWithAMessage) {
  settings_.setNetSetProxy(true);
  open();
  fill("127.0.0.1", "");
  g_boxShown = false;
  // The box runs modally: answered from a timer of the window.
  ui::setTimer(window_->hwnd(), 99, 10, answerProxyBox);
  ui::testing::click(control("btn_test"));
  EXPECT_TRUE(g_boxShown);
  EXPECT_TRUE(control("btn_test")->isEnabled()) << "no test started";
  EXPECT_EQ(control("btn_test")->text(), "开启代理");
  EXPECT_NE(control("lb_codeError")->text(), "正在开启代理...");
  // The press is reported even though no test starts.
  EXPECT_THAT(reportIds(), Contains(90210));
  // Once answered, the error box is gone.
  EXPECT_EQ(ui::findWindow("", "proxyMessageBox"), 0u);
}

// A live test through tinyproxy to the stand-in cloud, then off again; and
// one through a proxy that is not there.
class ProxyLiveTest : public SetupFrameTest {
 protected:
  void SetUp() override {
    // The cloud server keeps its files in the test's temporary directory.
    cloud_ = std::make_unique<test::CloudServer>(test::CloudServer::Options{dir_.path(), 1883, "", ""});
    ASSERT_TRUE(cloud_->start()) << cloud_->output();
    // Every window opened in these cases starts with the proxy fields shown.
    settings_.setNetSetProxy(true);
  }
  // A new window of the next case starts with "use a proxy" and empty fields.
  void forgetProxyFields() {
    settings_.setNetSetProxy(true);
    // Clearing the stored values keeps the previous case's entries from being loaded into the new
    // form before fill types into it.
    settings_.setNetSetServer("");
    settings_.setNetSetPort("");
    settings_.setNetSetUserName("");
    settings_.setNetSetPassWord("");
  }
  // A direct request of the program to the cloud, as any later one would be.
  bool cloudReachable() {
    // Each call makes a new client that trusts the server's CA. Comparing the proxy's request
    // count before and after shows whether the request went through the proxy.
    cloud::HttpClient client(cloud_->caFile());
    client.setTimeouts(5, 30);
    return client.get(cloud_->endpoint(), "");
  }
  std::unique_ptr<test::CloudServer> cloud_;
};

TEST_F(ProxyLiveTest, ASuccessfulTestSwitchesTheProxyOnAndLocksTheForm) {
  test::ProxyCredentials credentials{"alice", "s3cret"};
  test::TinyProxy proxy(&credentials);
  ASSERT_TRUE(proxy.started());
  test::LogCapture log;
  CSetupFrame& w = open();
  ASSERT_TRUE(ui::testing::pickItem(control<ui::Combo>("cb_agreement"), 0));
  // The same credentials as the proxy requires, so the test passes only through an authenticated
  // connection.
  fill("127.0.0.1", std::to_string(proxy.port()), "alice", "s3cret");

  ASSERT_TRUE(testProxy());
  EXPECT_TRUE(w.proxyActive());
  EXPECT_EQ(control("btn_test")->text(), "关闭代理");
  EXPECT_EQ(control("lb_codeError")->text(), "启用中");
  EXPECT_TRUE(control("lb_codeError")->isVisible());
  EXPECT_TRUE(formLocked());
  EXPECT_GE(proxy.requestsSeen(), 1) << proxy.log();
  // The proxy is in force for the program's later requests.
  int seen = proxy.requestsSeen();
  EXPECT_TRUE(cloudReachable());
  // Exactly one more request was seen, so the direct request now goes through the proxy.
  EXPECT_EQ(proxy.requestsSeen(), seen + 1);

  // Locked: the protocol caption still switches the combo, and is saved.
  pressLabel("lab_socket");
  EXPECT_EQ(control<ui::Combo>("cb_agreement")->currentSel(), 1);
  EXPECT_EQ(settings_.getNetSetProtocol(), 1);
  // ... but the option labels change nothing, only report.
  pressLabel("lb_check2");
  // The option stays as it was, even though the press is reported.
  EXPECT_FALSE(control<ui::Option>("opt_check2")->isSelected());
  EXPECT_TRUE(settings_.getNetSetProxy());
  EXPECT_TRUE(fieldsShown());
  EXPECT_EQ(reportIds().back(), 90202);

  // Switched off: requests go direct again.
  ui::testing::click(control("btn_test"));
  EXPECT_FALSE(w.proxyActive());
  EXPECT_EQ(control("btn_test")->text(), "开启代理");
  EXPECT_FALSE(control("lb_codeError")->isVisible());
  EXPECT_TRUE(formEditable());
  seen = proxy.requestsSeen();
  EXPECT_TRUE(cloudReachable());
  EXPECT_EQ(proxy.requestsSeen(), seen);
  const std::vector<int> ids = reportIds();
  // Both presses of btn_test, on and off, are reported.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 90210), 2);

  EXPECT_THAT(log.text(), HasSubstr("proxy test (protocol 1) succeeded"));
  EXPECT_THAT(log.text(), Not(HasSubstr("s3cret"))) << "the proxy password is never logged";
}

TEST_F(ProxyLiveTest, AFailedTestUnlocksTheFormAndWithdrawsTheProxy) {
  CSetupFrame& w = open();
  ASSERT_TRUE(ui::testing::pickItem(control<ui::Combo>("cb_agreement"), 0));
  // A free loopback port has nothing listening on it, so the connection fails.
  fill("127.0.0.1", std::to_string(test::freeLoopbackPort()));
  ASSERT_TRUE(testProxy());
  EXPECT_FALSE(w.proxyActive());
  EXPECT_EQ(control("btn_test")->text(), "开启代理");
  EXPECT_EQ(control("lb_codeError")->text(), "无法连接，请重新尝试...");
  EXPECT_EQ(control("lb_codeError")->textColor(), 0xFFFF2628u);
  EXPECT_TRUE(formEditable());
  // The dead proxy is not left in force: the cloud is reached directly.
  EXPECT_TRUE(cloudReachable());
}

// "No proxy" chosen while the test waits for its proxy (held by a relay in
// front of tinyproxy): the choice wins; the test's success, arriving
// afterwards, neither switches the proxy on nor locks the form.
TEST_F(ProxyLiveTest, NoProxyChosenWhileATestRunsWinsOverItsLateSuccess) {
  test::ProxyCredentials credentials{"alice", "s3cret"};
  test::TinyProxy proxy(&credentials);
  ASSERT_TRUE(proxy.started());
  struct Case {
    const char* name;
    std::function<void()> chooseNoProxy;
  } cases[] = {
      {"option", [this] { ui::testing::click(control("opt_check2")); }},
      {"its label", [this] { pressLabel("lb_check2"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProxyFields();
    // The relay accepts the connection and holds it until release(), which keeps the test waiting.
    // Each case gets a new relay in front of the same proxy.
    test::HeldRelay relay(proxy.port());
    ASSERT_TRUE(relay.started());
    test::LogCapture log;
    CSetupFrame& w = open();
    ASSERT_TRUE(ui::testing::pickItem(control<ui::Combo>("cb_agreement"), 0));
    fill("127.0.0.1", std::to_string(relay.port()), "alice", "s3cret");
    ui::testing::click(control("btn_test"));
    // The test is now in flight, waiting on the held relay.
    ASSERT_TRUE(ui::testing::processUntil([&] { return relay.accepted() >= 1; }, 10000)) << log.text();
    ASSERT_EQ(control("lb_codeError")->text(), "正在开启代理...");

    c.chooseNoProxy();
    EXPECT_TRUE(control<ui::Option>("opt_check2")->isSelected());
    EXPECT_FALSE(settings_.getNetSetProxy());
    // Choosing no proxy enables the button again at once, without waiting for the held test.
    EXPECT_TRUE(control("btn_test")->isEnabled());

    // The proxy answers now, and the test succeeds through it.
    const int seenBefore = proxy.requestsSeen();
    relay.release();
    ASSERT_TRUE(ui::testing::processUntil(
        [&] { return log.text().find("proxy test (protocol 1) succeeded") != std::string::npos; }, 60000))
        << log.text();
    ui::testing::processEventsFor(100);  // its answer reaches the window
    // The test really did go through the proxy and succeed, yet its success was ignored.
    EXPECT_GT(proxy.requestsSeen(), seenBefore);
    EXPECT_FALSE(w.proxyActive());
    EXPECT_EQ(control("btn_test")->text(), "开启代理");
    EXPECT_TRUE(formEditable());
    EXPECT_TRUE(control<ui::Option>("opt_check2")->isSelected());
    EXPECT_FALSE(settings_.getNetSetProxy());
    // The program's requests go direct.
    const int seen = proxy.requestsSeen();
    EXPECT_TRUE(cloudReachable());
    EXPECT_EQ(proxy.requestsSeen(), seen);
    // Each case needs a new window, opened fresh from the settings.
    window_.reset();
  }
}

// Alt+F4 and the window manager's close hide the window like its close
// button: opened again, the form still knows the proxy is on and can switch
// it off.
TEST_F(ProxyLiveTest, EveryWayOfClosingHidesTheWindowAndKeepsItsState) {
  test::ProxyCredentials credentials{"alice", "s3cret"};
  test::TinyProxy proxy(&credentials);
  ASSERT_TRUE(proxy.started());
  struct Case {
    const char* name;
    std::function<void(CSetupFrame&)> close;
  } cases[] = {
      {"close button", [this](CSetupFrame&) { ui::testing::click(control("btn_close")); }},
      {"Alt+F4", [](CSetupFrame& w) { ui::testing::pressKey(&w, ui::VK_F4, true); }},
      {"window manager", [](CSetupFrame& w) { ui::testing::closeFromDesktop(&w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProxyFields();
    CSetupFrame& w = open();
    ASSERT_TRUE(ui::testing::pickItem(control<ui::Combo>("cb_agreement"), 0));
    fill("127.0.0.1", std::to_string(proxy.port()), "alice", "s3cret");
    ASSERT_TRUE(testProxy());
    ASSERT_TRUE(w.proxyActive()) << control("lb_codeError")->text();

    c.close(w);
    // Waits for either outcome, destroyed or hidden, so the next check can tell which one
    // happened.
    ASSERT_TRUE(ui::testing::processUntil([&] { return !w.isWindow() || !w.isVisible(); }));
    EXPECT_TRUE(w.isWindow()) << "hidden, not destroyed";
    // Every way of closing reports 90201.
    EXPECT_EQ(reportIds().back(), 90201);

    // Opened again as the main window's menu opens it (made anew only when gone).
    if (!w.isWindow()) w.create(0, "设置", ui::WS_POPUP | ui::WS_VISIBLE, 0x88, 0, ui::CW_USEDEFAULT);
    w.showWindow(ui::SW_SHOW);
    // The window kept its state: the proxy is still on, and the form is locked.
    EXPECT_EQ(control("btn_test")->text(), "关闭代理");
    EXPECT_EQ(control("et_port")->text(), std::to_string(proxy.port()));
    EXPECT_TRUE(formLocked());
    ui::testing::click(control("btn_test"));
    EXPECT_FALSE(w.proxyActive());
    const int seen = proxy.requestsSeen();
    EXPECT_TRUE(cloudReachable());
    EXPECT_EQ(proxy.requestsSeen(), seen) << "switched off";
    // Cleared before the next case, so its test starts with no proxy in force.
    cloud::clearProxy();
    window_.reset();
  }
}

}  // namespace
}  // namespace dialogs
