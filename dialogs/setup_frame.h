// CSetupFrame: the network settings window "设置", in which the user routes
// the program's cloud requests through an HTTP or SOCKS5 proxy. Every choice
// and field is written to the settings ([NetSet]) the moment it changes; the
// proxy itself is switched on only by a successful live test from this
// window (testProxy, on a thread of its own), and off by the same button.
// At start-up nothing applies the stored values: they only prefill the form.
//
// A failed test withdraws the proxy it set, so a proxy that cannot reach the
// cloud is never left in force; so does choosing "no proxy" while a test
// runs, whatever that test answers later. Closing the window by Alt+F4 or
// the window manager hides it like its close button, so the form never
// forgets a proxy that is on. The proxy password is never logged.
//
// UI thread only, except testProxy(). Created (object and window) and owned
// by the main window; its close button only hides it, so the same object and
// its state serve every later opening. The test thread reports only by
// posting UM_PROXY_TEST_RESULT to the window's handle, so it never touches
// a window that is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "ui/window.h"

namespace settings {
class Settings;
}

namespace ui {
class Combo;
class Edit;
class Option;
}  // namespace ui

namespace dialogs {

// Posted to the settings window by the test thread: wParam 1 when the test
// succeeded, 0 when it failed; lParam the number of the test it answers.
inline constexpr std::uint32_t UM_PROXY_TEST_RESULT = ui::WM_USER + 7;

// What the test thread is given (and owns).
struct ProxyTestRequest {
  int protocol = 0;  // the combo's index + 1: 1 HTTP, 2 SOCKS5, 0 none chosen
  std::string host;
  std::string port;
  std::string userName;
  std::string passWord;
};

// "userName:passWord@host:port" (":@host:port" without credentials).
std::string proxyText(const ProxyTestRequest& request);

// The test: sets the process-wide proxy for protocol 1 (HTTP) or 2 (SOCKS5),
// then GETs |endpoint| (5 s to connect, 30 s in all), verifying TLS with
// |caFile| (empty: the system's trust store). True on a transfer that ends in
// status 200; on failure the proxy it set is withdrawn (cloud::clearProxy).
// Any thread.
bool testProxy(const ProxyTestRequest& request, const std::string& endpoint, const std::filesystem::path& caFile);

class CSetupFrame : public ui::WindowImplBase {
 public:
  using ReportUsage = std::function<void(int menuId)>;

  // Colours of the chosen and the other protocol caption, and of the state line.
  static constexpr ui::Color kChosenColor = 0xFF347BF6;
  static constexpr ui::Color kOtherColor = 0xFF2E323D;
  static constexpr ui::Color kStateColor = 0xFF7381A0;
  static constexpr ui::Color kErrorColor = 0xFFFF2628;
  // lay_netset's height with the proxy fields shown.
  static constexpr int kFieldsShownHeight = 370;

  // Reads the six [NetSet] values of |settings| (borrowed; it outlives the
  // window). |reportUsage| sends one usage report (cloud::reportUsage).
  CSetupFrame(const settings::Settings& settings, ReportUsage reportUsage);
  ~CSetupFrame() override;

  // opt_check3 chosen (mirrors [NetSet] Proxy).
  bool proxyEnabled() const { return proxyEnabled_; }
  // A test succeeded and the proxy is on; the form is locked.
  bool proxyActive() const { return proxyActive_; }
  // 0 HTTP, 1 SOCKS5 (mirrors [NetSet] Protocol).
  int proxyProtocol() const { return proxyProtocol_; }

  // Shows or hides the protocol, the four fields and btn_test; lay_netset is
  // kFieldsShownHeight high with them and as high as its options need
  // without them, so the window (which follows its content) has no blank.
  void showProxyFields(bool show);

  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  std::string windowClassName() const override { return "设置"; }
  std::string skinFile() const override { return "setup.xml"; }
  void initWindow() override;
  void notify(ui::Notify& msg) override;

 private:
  void enableProxy();
  void disableProxy();
  void onTestResult(bool succeeded, ui::LPARAM test);
  // "No proxy" chosen while a test runs: the choice wins over its answer.
  void abandonTest();
  // btn_close, Alt+F4 and the window manager's close: hidden, kept.
  void closeLikeItsButton();
  void setFormEnabled(bool on);
  void colourProtocolLabels(int protocol);
  void markProtocol(int protocol);
  void setArrow(const char* source);
  void onTextChanged(ui::Control* sender);
  void report(int menuId) const;

  const settings::Settings& settings_;
  ReportUsage reportUsage_;

  bool proxyEnabled_ = false;
  bool proxyActive_ = false;
  // The test whose answer the form waits for (testRunning_), by number; an
  // answer with another number comes from an abandoned test.
  bool testRunning_ = false;
  ui::LPARAM testNumber_ = 0;
  int proxyProtocol_ = 0;
  std::string proxyServer_;
  std::string proxyPort_;
  std::string proxyUserName_;
  std::string proxyPassWord_;

  ui::Option* optCheck2_ = nullptr;
  ui::Option* optCheck3_ = nullptr;
  ui::Control* lbCheck2_ = nullptr;
  ui::Control* lbCheck3_ = nullptr;
  ui::Combo* cbAgreement_ = nullptr;
  ui::Control* listHttp_ = nullptr;
  ui::Control* listSocket_ = nullptr;
  ui::Control* labHttp_ = nullptr;
  ui::Control* labSocket_ = nullptr;
  ui::Control* ctlHttp_ = nullptr;
  ui::Control* ctlSocket_ = nullptr;
  ui::Edit* etService_ = nullptr;
  ui::Edit* etPort_ = nullptr;
  ui::Edit* etUserName_ = nullptr;
  ui::Edit* etPassWord_ = nullptr;
  ui::Control* btnTest_ = nullptr;
  ui::Control* lbCodeError_ = nullptr;
  ui::Control* layNetset_ = nullptr;
  ui::Control* btnClose_ = nullptr;
  ui::Control* btnNetSet_ = nullptr;
  ui::Control* tabSecureOrNet_ = nullptr;
};

}  // namespace dialogs
