/*
 * Runs the network-settings pane, where the user picks no proxy or a proxy (HTTP or SOCKS5, host,
 * port, user name, password) and switches that proxy on by testing it. Every option, protocol and
 * field change is written to settings_ at once and reported by menu id through reportUsage_. The
 * test button runs testProxy() on a detached thread, which sets the program-wide proxy, fetches
 * the checked cloud endpoint and posts UM_PROXY_TEST_RESULT back with a test number.
 * onTestResult() acts only on the newest number, so abandonTest() can void a running test by
 * raising testNumber_. Closing only hides the window, so proxyActive_ and the form survive until
 * it is shown again.
 */
#include "dialogs/setup_frame.h"

#include <thread>

#include "base/logging.h"
#include "cloud/cloud_config.h"
#include "cloud/http_client.h"
#include "dialogs/message_box.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace dialogs {

namespace {

// notify() chooses what the test button does by comparing its current text with kSwitchOn and
// kSwitchOff, so these must match the labels set here exactly.
constexpr char kSwitchOn[] = "开启代理";
constexpr char kSwitchOff[] = "关闭代理";
constexpr char kTesting[] = "正在开启代理...";
constexpr char kActive[] = "启用中";
constexpr char kFailed[] = "无法连接，请重新尝试...";
constexpr char kCheckMark[] = "btn_check_14x14@2x.png";

// Three frames of the combo's arrow, one strip of one image: normal, open, and the moment before
// the list drops; setArrow() swaps them as the combo's notifications arrive.
constexpr char kArrowNormal[] = "file='btn_combo_down_14x14@2x.png' source='1,0,30,30' dest='139,9,148,18'";
constexpr char kArrowDropped[] = "file='btn_combo_down_14x14@2x.png' source='30,0,60,30' dest='139,9,148,18'";
constexpr char kArrowBeforeDrop[] = "file='btn_combo_down_14x14@2x.png' source='0,60,30,90' dest='139,9,148,18'";

// Below the two options when the proxy fields are hidden, as much room as
// lay_netset leaves above its title.
constexpr int kHiddenBottomMargin = 20;

constexpr std::uint32_t kBoxStyle = ui::kDialogBoxStyle;

// Usage report menu ids.
constexpr int kReportClose = 90201;
// Passed to reportUsage_ unchanged; kReportClose is sent on every close path, including the system
// close.
constexpr int kReportNoProxy = 90202;
constexpr int kReportUseProxy = 90203;
constexpr int kReportHttp = 90204;
constexpr int kReportSocks = 90205;
constexpr int kReportServer = 90206;
constexpr int kReportPort = 90207;
constexpr int kReportUserName = 90208;
constexpr int kReportPassWord = 90209;
constexpr int kReportTest = 90210;

void setVisible(ui::Control* control, bool on) {
  if (control) control->setVisible(on);
}
void enableControl(ui::Control* control, bool on) {
  if (control) control->setEnabled(on);
}
std::string textOf(const ui::Control* control) { return control ? control->text() : std::string(); }
bool named(const ui::Notify& msg, const ui::Control* control) { return control && msg.sender == control; }

}  // namespace

// Builds "user:password@host:port"; for example user "a", password "b", host "h", port "8080"
// gives "a:b@h:8080", and empty credentials still keep the separators (":@h:8080").
std::string proxyText(const ProxyTestRequest& request) {
  return request.userName + ":" + request.passWord + "@" + request.host + ":" + request.port;
}

// Runs on the test thread with copies of everything it needs. Protocol 1 is HTTP and 2 is SOCKS5,
// one above the combo's index.
bool testProxy(const ProxyTestRequest& request, const std::string& endpoint, const std::filesystem::path& caFile) {
  cloud::HttpClient client(caFile);
  bool proxySet = true;
  if (request.protocol == 1) {
    cloud::setProxy(proxyText(request), cloud::kProxyTypeHttp);
  } else if (request.protocol == 2) {
    cloud::setProxy(proxyText(request), cloud::kProxyTypeSocks5);
  } else {
    // Protocol 0 (no combo, or an index of -1) sets no proxy, so the fetch tests the connection as
    // it already stands.
    proxySet = false;  // nothing chosen: the proxy state stays as it is
  }
  client.setTimeouts(5, 30);
  // Only success leaves the proxy in force: a failed test that set one clears it just below.
  const bool succeeded = client.get(endpoint, std::string());
  // A proxy that cannot reach the cloud must not stay in force for every
  // later request of the program.
  if (!succeeded && proxySet) cloud::clearProxy();
  LOG(INFO) << "proxy test (protocol " << request.protocol << ") " << (succeeded ? "succeeded" : "failed")
            << ", HTTP status " << client.responseCode();
  return succeeded;
}

// Starts from the stored proxy settings; initWindow() copies them into the controls once the
// layout exists.
CSetupFrame::CSetupFrame(const settings::Settings& settings, ReportUsage reportUsage)
    : settings_(settings), reportUsage_(std::move(reportUsage)) {
  proxyEnabled_ = settings_.getNetSetProxy();
  proxyProtocol_ = settings_.getNetSetProtocol();
  proxyServer_ = settings_.getNetSetServer();
  proxyPort_ = settings_.getNetSetPort();
  proxyUserName_ = settings_.getNetSetUserName();
  proxyPassWord_ = settings_.getNetSetPassWord();
}

CSetupFrame::~CSetupFrame() = default;

void CSetupFrame::initWindow() {
  optCheck2_ = findControl<ui::Option>("opt_check2");
  optCheck3_ = findControl<ui::Option>("opt_check3");
  lbCheck2_ = findControl("lb_check2");
  lbCheck3_ = findControl("lb_check3");
  cbAgreement_ = findControl<ui::Combo>("cb_agreement");
  listHttp_ = findControl("list_http");
  listSocket_ = findControl("list_socket");
  labHttp_ = findControl("lab_http");
  labSocket_ = findControl("lab_socket");
  ctlHttp_ = findControl("ctl_http");
  ctlSocket_ = findControl("ctl_socket");
  etService_ = findControl<ui::Edit>("et_service");
  etPort_ = findControl<ui::Edit>("et_port");
  etUserName_ = findControl<ui::Edit>("et_userName");
  etPassWord_ = findControl<ui::Edit>("et_passWord");
  btnTest_ = findControl("btn_test");
  lbCodeError_ = findControl("lb_codeError");
  layNetset_ = findControl("lay_netset");
  btnClose_ = findControl("btn_close");
  btnNetSet_ = findControl("btn_netSet");
  tabSecureOrNet_ = findControl("tab_secureOrNet");

  // Both options get the same selected, hot and pushed frames, taken from three rows of one image.
  for (ui::Option* option : {optCheck2_, optCheck3_}) {
    if (!option) continue;
    option->setSelectedImage("file='btn_check_select_26x26@2x.png' source='78,0,104,26'");
    option->setSelectedHotImage("file='btn_check_select_26x26@2x.png' source='78,26,104,52'");
    option->setSelectedPushedImage("file='btn_check_select_26x26@2x.png' source='78,52,104,78'");
  }
  // These are the controls whose button-down, item-select and mouse-leave notifications notify()
  // handles.
  for (ui::Control* control :
       {static_cast<ui::Control*>(cbAgreement_), lbCheck2_, lbCheck3_, labHttp_, labSocket_, listHttp_, listSocket_}) {
    if (control) control->setRichEvents(true);
  }

  // Without a stored proxy the fields stay empty and hidden; the stored server, port and
  // credentials are shown only when the proxy option starts selected.
  if (!proxyEnabled_) {
    if (optCheck2_) optCheck2_->selected(true);
    showProxyFields(false);
    return;
  }
  if (optCheck3_) optCheck3_->selected(true);
  showProxyFields(true);
  if (cbAgreement_) cbAgreement_->selectItem(proxyProtocol_);
  // Only 0 (HTTP) and 1 (SOCKS) have a check mark; any other stored value leaves both marks as the
  // layout has them.
  if (proxyProtocol_ == 0 || proxyProtocol_ == 1) markProtocol(proxyProtocol_);
  if (etService_) etService_->setText(proxyServer_);
  if (etPort_) etPort_->setText(proxyPort_);
  if (etUserName_) etUserName_->setText(proxyUserName_);
  if (etPassWord_) etPassWord_->setText(proxyPassWord_);
}

// Hiding shrinks lay_netset to what it asks for with its fields gone plus kHiddenBottomMargin;
// showing restores kFieldsShownHeight.
void CSetupFrame::showProxyFields(bool show) {
  for (ui::Control* field : {static_cast<ui::Control*>(cbAgreement_), static_cast<ui::Control*>(etService_),
                             static_cast<ui::Control*>(etPort_), static_cast<ui::Control*>(etUserName_),
                             static_cast<ui::Control*>(etPassWord_), btnTest_}) {
    setVisible(field, show);
  }
  // The rows around the combo and the button would keep their height with
  // nothing in them.
  if (cbAgreement_ && cbAgreement_->parent() != layNetset_) setVisible(cbAgreement_->parent(), show);
  if (btnTest_ && btnTest_->parent() != layNetset_) setVisible(btnTest_->parent(), show);
  if (!layNetset_) return;
  if (show) {
    layNetset_->setFixedHeight(kFieldsShownHeight);
  } else {
    layNetset_->setFixedHeight(0);
    layNetset_->setFixedHeight(layNetset_->desiredHeight() + kHiddenBottomMargin);
  }
}

void CSetupFrame::colourProtocolLabels(int protocol) {
  if (labHttp_) labHttp_->setTextColor(protocol == 0 ? kChosenColor : kOtherColor);
  if (labSocket_) labSocket_->setTextColor(protocol == 1 ? kChosenColor : kOtherColor);
}

void CSetupFrame::markProtocol(int protocol) {
  if (ctlHttp_) ctlHttp_->setBkImage(protocol == 0 ? kCheckMark : "");
  if (ctlSocket_) ctlSocket_->setBkImage(protocol == 1 ? kCheckMark : "");
  colourProtocolLabels(protocol);
}

void CSetupFrame::setArrow(const char* source) {
  if (cbAgreement_) cbAgreement_->setForeImage(source);
}

void CSetupFrame::report(int menuId) const {
  if (reportUsage_) reportUsage_(menuId);
}

// btn_test is left out, so after a successful test it stays usable for switching the proxy off
// while the fields are locked.
void CSetupFrame::setFormEnabled(bool on) {
  for (ui::Control* control : {static_cast<ui::Control*>(cbAgreement_), static_cast<ui::Control*>(optCheck2_),
                               static_cast<ui::Control*>(optCheck3_), static_cast<ui::Control*>(etService_),
                               static_cast<ui::Control*>(etPort_), static_cast<ui::Control*>(etUserName_),
                               static_cast<ui::Control*>(etPassWord_)}) {
    enableControl(control, on);
  }
}

void CSetupFrame::notify(ui::Notify& msg) {
  if (!msg.sender) return;
  const ui::NotifyType type = msg.type;
  if (type == ui::NotifyType::kClick) {
    // Choosing no proxy stops a running test and hides the fields.
    if (named(msg, optCheck2_)) {
      abandonTest();
      showProxyFields(false);
      proxyEnabled_ = false;
      setVisible(lbCodeError_, false);
      settings_.setNetSetProxy(false);
      report(kReportNoProxy);
    } else if (named(msg, optCheck3_)) {
      showProxyFields(true);
      proxyEnabled_ = true;
      setVisible(lbCodeError_, false);
      settings_.setNetSetProxy(true);
      report(kReportUseProxy);
    } else if (named(msg, btnClose_)) {
      closeLikeItsButton();
    } else if (named(msg, btnTest_)) {
      const std::string label = btnTest_->text();
      ui::WindowGuard guard(this);
      if (label == kSwitchOn) {
        setVisible(lbCodeError_, false);
        enableProxy();
      } else if (label == kSwitchOff) {
        disableProxy();
      }
      if (guard) report(kReportTest);
    }
    // btn_netSet: its click does nothing.
  } else if (type == ui::NotifyType::kButtonDown) {
    // Clicks on an option's label select it only while no tested proxy is in force; with one
    // active the choice stays, but the click is still reported.
    if (named(msg, lbCheck2_)) {
      if (optCheck2_ && !optCheck2_->isSelected()) {
        if (!proxyActive_) {
          abandonTest();
          showProxyFields(false);
          proxyEnabled_ = false;
          optCheck2_->selected(true);
          settings_.setNetSetProxy(false);
          setVisible(lbCodeError_, false);
        }
        report(kReportNoProxy);
      }
    } else if (named(msg, lbCheck3_)) {
      if (optCheck3_ && !optCheck3_->isSelected()) {
        if (!proxyActive_) {
          showProxyFields(true);
          proxyEnabled_ = true;
          optCheck3_->selected(true);
          // The proxy label selects SOCKS in the combo and colours its label.
          if (cbAgreement_) cbAgreement_->selectItem(1);
          colourProtocolLabels(1);
          settings_.setNetSetProxy(true);
        }
        report(kReportUseProxy);
      }
    } else if (named(msg, labHttp_)) {
      if (cbAgreement_) cbAgreement_->selectItem(0);
      colourProtocolLabels(0);
    } else if (named(msg, labSocket_)) {
      if (cbAgreement_) cbAgreement_->selectItem(1);
      colourProtocolLabels(1);
    }
  } else if (type == ui::NotifyType::kItemSelect) {
    if (named(msg, cbAgreement_)) {
      setArrow(kArrowNormal);
      // Any item other than "HTTP" counts as SOCKS (1); the choice is saved and the check marks
      // follow it.
      if (cbAgreement_->text() == "HTTP") {
        proxyProtocol_ = 0;
        markProtocol(0);
        report(kReportHttp);
      } else {
        proxyProtocol_ = 1;
        markProtocol(1);
        report(kReportSocks);
      }
      settings_.setNetSetProtocol(proxyProtocol_);
    }
  } else if (type == ui::NotifyType::kDropDown) {
    if (named(msg, cbAgreement_)) setArrow(kArrowDropped);
  } else if (type == ui::NotifyType::kPreDropDown) {
    if (named(msg, cbAgreement_)) setArrow(kArrowBeforeDrop);
  } else if (type == ui::NotifyType::kKillFocus) {
    if (named(msg, cbAgreement_)) setArrow(kArrowNormal);
  } else if (type == ui::NotifyType::kMouseLeave) {
    if (named(msg, listHttp_) || named(msg, listSocket_)) setArrow(kArrowNormal);
  } else if (type == ui::NotifyType::kTextChanged) {
    // Every edit hides the status line, so an old test outcome never stands beside changed fields.
    onTextChanged(msg.sender);
    setVisible(lbCodeError_, false);
  }
}

// Each field is saved as it is typed, one settings call and one report per change.
void CSetupFrame::onTextChanged(ui::Control* sender) {
  const std::string text = sender->text();
  if (sender == etService_) {
    settings_.setNetSetServer(text);
    report(kReportServer);
  } else if (sender == etPort_) {
    settings_.setNetSetPort(text);
    report(kReportPort);
  } else if (sender == etUserName_) {
    settings_.setNetSetUserName(text);
    report(kReportUserName);
  } else if (sender == etPassWord_) {
    settings_.setNetSetPassWord(text);
    report(kReportPassWord);
  }
}

void CSetupFrame::enableProxy() {
  // The status line is shown before validation.
  setVisible(lbCodeError_, true);
  ProxyTestRequest request;
  request.protocol = cbAgreement_ ? cbAgreement_->currentSel() + 1 : 0;
  request.host = textOf(etService_);
  request.port = textOf(etPort_);
  request.userName = textOf(etUserName_);
  request.passWord = textOf(etPassWord_);

  // A proxy protocol with no host or port stops here with a two-button message box (kind 4); no
  // test starts and the test button stays enabled.
  if ((request.protocol == 1 || request.protocol == 2) && (request.host.empty() || request.port.empty())) {
    setUseCopyTipLayout(false);
    CMessageBox box;
    box.setRemindIcon(true);
    if (!box.create(hwnd(), "proxyMessageBox", kBoxStyle, 0, 0, 0, 400, 200)) return;
    box.setup("请填写正确的代理信息", "设置", 4, "确认", "取消", std::nullopt);
    box.centerWindow();
    box.showModal();
    return;
  }

  enableControl(btnTest_, false);
  if (lbCodeError_) {
    lbCodeError_->setText(kTesting);
    lbCodeError_->setTextColor(kStateColor);
  }
  // The cloud's address as it stands now; the thread reads nothing else.
  const cloud::CloudConfig config = cloud::CloudConfig::read(settings_);
  std::string endpoint = cloud::checkedEndpoint(config);
  std::filesystem::path caFile = cloud::checkedCaFile(config);
  const ui::HWND window = hwnd();
  testRunning_ = true;
  // The number travels with the result; for example testNumber_ 3 becomes 4 here, and if
  // abandonTest() later raises it to 5, the posted 4 is ignored.
  const ui::LPARAM number = ++testNumber_;
  std::thread([request = std::move(request), endpoint = std::move(endpoint), caFile = std::move(caFile), window,
               number] {
    const bool succeeded = testProxy(request, endpoint, caFile);
    ui::postMessage(window, UM_PROXY_TEST_RESULT, succeeded ? 1 : 0, number);
  }).detach();
}

// Voids the running test by raising testNumber_, so its result is taken as stale when it arrives.
void CSetupFrame::abandonTest() {
  if (!testRunning_) return;
  LOG(INFO) << "proxy test abandoned: no proxy chosen while it ran";
  testRunning_ = false;
  ++testNumber_;
  // The test thread may already have put its proxy in force.
  cloud::clearProxy();
  enableControl(btnTest_, true);
  if (btnTest_) btnTest_->setText(kSwitchOn);
}

void CSetupFrame::onTestResult(bool succeeded, ui::LPARAM test) {
  // A stale result came from a test voided by abandonTest().
  if (test != testNumber_) {
    // An abandoned test: a proxy it switched on goes again, unless a later
    // test runs or has switched its own on since.
    LOG(INFO) << "the answer of an abandoned proxy test is ignored";
    // Only a success leaves a proxy behind; it is cleared unless a newer test is running or a
    // proxy has been switched on since.
    if (succeeded && !testRunning_ && !proxyActive_) cloud::clearProxy();
    return;
  }
  testRunning_ = false;
  setVisible(lbCodeError_, true);
  enableControl(btnTest_, true);
  // A success turns the button into kSwitchOff and locks the form; a failure leaves kSwitchOn and
  // the form open for another try.
  proxyActive_ = succeeded;
  if (btnTest_) btnTest_->setText(succeeded ? kSwitchOff : kSwitchOn);
  if (lbCodeError_) {
    lbCodeError_->setText(succeeded ? kActive : kFailed);
    lbCodeError_->setTextColor(succeeded ? kStateColor : kErrorColor);
  }
  setFormEnabled(!succeeded);
}

void CSetupFrame::closeLikeItsButton() {
  showWindow(ui::SW_HIDE);
  report(kReportClose);
}

// Clears the program-wide proxy at once, with no test; fields unlock and the button offers
// kSwitchOn again.
void CSetupFrame::disableProxy() {
  proxyActive_ = false;
  cloud::clearProxy();
  setVisible(lbCodeError_, false);
  if (btnTest_) btnTest_->setText(kSwitchOn);
  setFormEnabled(true);
}

ui::LRESULT CSetupFrame::handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  // wParam 1 means the test succeeded; lParam is its test number. The message still passes on to
  // the base handler below.
  if (msg == UM_PROXY_TEST_RESULT) onTestResult(wParam == 1, lParam);
  // The window manager's close and Alt+F4 (SC_CLOSE, then WM_CLOSE) would
  // destroy the window, and a new one would forget the proxy in force.
  if ((msg == ui::WM_SYSCOMMAND && (wParam & 0xFFF0) == ui::SC_CLOSE) || msg == ui::WM_CLOSE) {
    closeLikeItsButton();
    return 0;
  }
  return WindowImplBase::handleMessage(msg, wParam, lParam);
}

}  // namespace dialogs
