// CMainFrame: what the status line shows for the connection
// (ConnectionLoop's view), the reconnect and report timers, and the answers
// of registration, signalling and version check.
#include "app/host_link/console_sender.h"
#include "app/host_link/ipc_client.h"
#include "app/main_window/main_frame.h"
#include "app/main_window/main_post_msg.h"
#include "app/main_window/signalling_client.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "dialogs/message_box.h"
#include "settings/settings.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace app {

namespace {

constexpr int kReportTimerMenuId = 90000;

constexpr char kConnecting[] = "正在连接服务器...";
constexpr char kConnectingAgain[] = "正在连接服务器";
constexpr char kOffline[] = "当前网络不可用，请检查";
constexpr char kSecure[] = "已开启安全加密模式";
constexpr char kRestricted[] = "当前服务受限，暂不可用";
constexpr char kDisconnectedIcon[] = "file='image_bottom_disconneceted_14x14@2x.png'";
constexpr char kLockIcon[] = "image_bottom_lock_14x14@2x.png";

void setVisible(ui::Control* control, bool on) {
  if (control) control->setVisible(on);
}
void setImage(ui::Control* control, const char* image) {
  if (control) control->setBkImage(image);
}

// The status texts the state machine acts on; -1 for any other.
int statusOf(const std::string& text) {
  if (text == "Connect successful!") return 0;
  if (text == "Connect failed!") return 1;
  if (text == "logon success!") return 2;
  return -1;
}

proto::internal::UiToService mqttStateMessage(int kind, std::string* json) {
  Json::Value command;
  command["state"] = kind == CMainFrame::MSG_CONNECT_MQTT_SUCCESS;
  command["op"] = "MqttState";
  *json = base::writeStyledJson(command);
  return toUiToService(ConsoleCommand{0, *json});
}

const char* mqttStateLogText(int kind) {
  return kind == CMainFrame::MSG_CONNECT_MQTT_SUCCESS ? " sendMqttMsg::MSG_CONNECT_MQTT_SUCCESS  服务未启动"
                                                      : " sendMqttMsg::MSG_DISCONNECT_MQTT  服务未启动";
}

}  // namespace

void CMainFrame::mqttMsgErrorCallBack(const std::string& text) {
  LOG(INFO) << "mqttMsgErrorCallBack=" << text;
  const int status = statusOf(text);
  if (status < 0) return;
  if (!ui::Application::isUiThread()) {
    // The signalling worker: the window changes on its own thread (unless it
    // is going, and the loop reports its own end).
    if (!threads_.stopping()) MainPostMsg(base::UM_SIGNALLING_STATUS, static_cast<uintptr_t>(status), 0);
    return;
  }
  connection_.apply(static_cast<ConnectionLoop::SignallingStatus>(status));
}

void CMainFrame::showReconnecting() {
  ui::killTimer(hwnd(), RECONNECT_TIMER_ID);
  if (c_.tabNetStatus) c_.tabNetStatus->selectItem(0);
  setVisible(c_.edDeviceCode, false);
  setVisible(c_.etCheckCode, false);
  showStatus(kConnectingAgain);
  setVisible(c_.ctlStatus, false);
  setVisible(c_.gifConnect, true);
}

void CMainFrame::showLoggedOn() {
  if (c_.tabNetStatus) c_.tabNetStatus->selectItem(0);
  setVisible(c_.edDeviceCode, true);
  setVisible(c_.etCheckCode, true);
  showSecureStatus();
  setVisible(c_.gifConnect, false);
  setVisible(c_.ctlStatus, true);
  setUIdateFromDevice();
  sendMqttMsg(MSG_CONNECT_MQTT_SUCCESS);
}

void CMainFrame::showOffline() {
  if (c_.tabNetStatus) c_.tabNetStatus->selectItem(1);
  setVisible(c_.edDeviceCode, false);
  setVisible(c_.etCheckCode, false);
  if (c_.btnFunction) c_.btnFunction->setFocus();
  showStatus(kOffline);
  setImage(c_.ctlStatus, kDisconnectedIcon);
  setVisible(c_.gifConnect, false);
  setVisible(c_.ctlStatus, true);
}

void CMainFrame::showSecureStatus() {
  showStatus(kSecure);
  setImage(c_.ctlStatus, kLockIcon);
}

void CMainFrame::showRestricted() {
  connection_.setRestricted();
  showStatus(kRestricted);
  setImage(c_.ctlStatus, kDisconnectedIcon);
}

void CMainFrame::showConnectionStatus() {
  using Look = ConnectionLoop::Look;
  switch (connection_.look()) {
    case Look::kStarting:
      showStatus(kConnecting);
      break;
    case Look::kReconnecting:
      showStatus(kConnectingAgain);
      break;
    case Look::kSecure:
      showSecureStatus();
      break;
    case Look::kOffline:
      showStatus(kOffline);
      setImage(c_.ctlStatus, kDisconnectedIcon);
      break;
    case Look::kRestricted:
      showRestricted();
      break;
  }
}

void CMainFrame::armReconnect() {
  LOG(INFO) << "setConnectTimer"
            << "重新连接" << RECONNECT_TIMER_ID;
  ui::setTimer(hwnd(), RECONNECT_TIMER_ID, static_cast<uint32_t>(deps_.timing.reconnectMs), updateConnectServer);
}

void CMainFrame::updateConnectServer(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  LOG(INFO) << "updateConnectServer";
  CMainFrame* frame = current();
  if (!frame || frame->hwnd() != hwnd) return;
  if (id == RECONNECT_TIMER_ID) {
    ui::killTimer(hwnd, RECONNECT_TIMER_ID);  // one attempt per arming
    frame->connection_.logOnAgain();
  } else if (id == REPORT_TIMER_ID) {
    frame->report(kReportTimerMenuId);
  }
}

void CMainFrame::onDeviceRegistered(std::unique_ptr<cloud::Device> device) {
  if (!device) return;
  device->guid = deps_.readInstallGuid();
  connection_.deviceRegistered(std::move(*device));
}

void CMainFrame::onSignallingReady() {
  connection_.setClientId(deps_.settings->getClientId());
  // The start-up loop fetches the parameters again on every round while the
  // broker cannot be reached: the version check, the report and its timer
  // belong to the first time only (a re-armed timer would never fire).
  if (versionChecked_) return;
  versionChecked_ = true;
  MainWindowSink* sink = sink_.get();
  threads_.start([this, sink] {
    if (const std::optional<cloud::VersionState> state = deps_.checkVersion()) {
      sink->postWindowMessage(base::UM_VERSION_RESULT, static_cast<uintptr_t>(*state), 0);
    }
  });
  report(kReportTimerMenuId);
  ui::setTimer(hwnd(), REPORT_TIMER_ID, static_cast<uint32_t>(deps_.timing.reportMs), updateConnectServer);
}

void CMainFrame::onVersionResult(ui::WPARAM wParam) {
  const auto state = static_cast<cloud::VersionState>(wParam);
  connection_.setVersionWithdrawn(state == cloud::VersionState::kWithdrawn);
  if (state == cloud::VersionState::kTooOld || state == cloud::VersionState::kWithdrawn) showVersionBox();
}

void CMainFrame::showVersionBox() {
  // The box runs modally: a second one would nest inside it and say nothing new.
  if (versionBoxOpen_) return;
  versionBoxOpen_ = true;
  ui::WindowGuard guard(this);
  dialogs::showVersionTooLowDialog(hwnd());
  if (guard) versionBoxOpen_ = false;
}

void CMainFrame::sendMqttMsg(MqttMsgKind kind) {
  std::string json;
  proto::internal::UiToService message = mqttStateMessage(kind, &json);
  if (!consoleClient_) return;
  LOG(INFO) << mqttStateLogText(kind) << json;
  consoleClient_->sendMessage(std::move(message));
  lastMqttState_.store(kind);
}

// A restarted host service has forgotten the signalling state: it hears the
// last one again as soon as the console link is open.
void CMainFrame::resendMqttStateOnConsoleThread(CModelIpcClient* client) {
  const int kind = lastMqttState_.load();
  if (kind < 0) return;
  std::string json;
  proto::internal::UiToService message = mqttStateMessage(kind, &json);
  LOG(INFO) << mqttStateLogText(kind) << json << " (again: the console link opened)";
  client->sendMessage(std::move(message));
}

}  // namespace app
