// CMainFrame: the host service's events. The five host::UserSessionWindow
// operations run on the callback worker thread (the window proxy delivers
// them there) and reach the window only by MainPostMsg; the handlers of the
// messages they post run on the UI thread.
//
// The approval box, the session panel and the received-files window are
// wired here with the host-service event handling; until then the client
// list, the service messages, a control request and a display change are
// only logged.
#include "app/main_window/main_frame.h"
#include "app/main_window/main_post_msg.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"
#include "ui/controls.h"

namespace app {

namespace {

// A controlling client with the policy "after each control session" renews
// the password when the last one leaves.
constexpr int kPolicyAfterSession = 2;

}  // namespace

void CMainFrame::onStatusChanged(host::UserSessionAgent::Status status) {
  if (!deps_.callbackRunner->belongsToCurrentThread()) {
    base::runOnRunner(*deps_.callbackRunner, [this, status] { onStatusChanged(status); });
    return;
  }
  // Only a (re)opened link matters: the service learns where the program
  // and its settings live.
  if (status != host::UserSessionAgent::CONNECTED_TO_SERVICE) return;
  Json::Value command;
  command["path"] = base::utf8FromUtf16(deps_.programDirectory.u16string());
  command["op"] = "SettingPath";
  const std::string json = base::writeStyledJson(command);
  proto::internal::UiToService message;
  message.mutable_common_commands()->set_commands_json(json);
  withAgentProxy([&message](host::UserSessionAgentProxy& agent) { agent.sendMessage(message); });
  LOG(INFO) << " onStatusChanged::CONNECTED_TO_SERVICE " << json;
}

void CMainFrame::onClientListChanged(const std::vector<host::UserSessionAgent::Client>& clients) {
  LOG(INFO) << "onClientListChanged: " << clients.size() << " client(s)";
}

// The code and password shown come from the registration and the password
// policy, not from the service.
void CMainFrame::onCredentialsChanged(const proto::internal::Credentials&) {}
void CMainFrame::onRouterStateChanged(const proto::internal::RouterState&) {}

void CMainFrame::onServiceMessage(const proto::internal::ServiceToUi& message) {
  LOG(INFO) << "onServiceMessage: request " << message.has_request_event() << ", authenticator state "
            << message.has_authenticator_state() << ", commands " << message.has_common_commands();
}

void CMainFrame::onClientArrived(ui::WPARAM clientId, ui::LPARAM client) {
  std::unique_ptr<host::UserSessionAgent::Client> owned(reinterpret_cast<host::UserSessionAgent::Client*>(client));
  LOG(INFO) << "UM_CLIENT_ARRIVED " << clientId;
}

void CMainFrame::onNoClients() {
  // Status line: secure.
  if (c_.lbSecureTip) c_.lbSecureTip->setText("已开启安全加密模式");
  if (c_.ctlStatus) c_.ctlStatus->setBkImage("image_bottom_lock_14x14@2x.png");
  if (verifyCodeUpdateType_ == kPolicyAfterSession) {
    refreshPassword(true);
    layoutPasswordRow();
  }
}

void CMainFrame::onKillClient(ui::LPARAM clientId) {
  const auto id = static_cast<uint32_t>(clientId);
  withAgentProxy([id](host::UserSessionAgentProxy& agent) { agent.killClient(id); });
}

void CMainFrame::onConnectRequest(ui::LPARAM request) {
  // Nothing posts a request record yet (onServiceMessage only logs).
  LOG_IF(WARNING, request != 0) << "UM_CONNECT_REQUEST before the approval flow exists";
}

void CMainFrame::onDisplayChanged() {}

}  // namespace app
