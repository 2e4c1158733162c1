// CMainFrame: the host service's events. The five host::UserSessionWindow
// operations run on the callback worker thread (the window proxy delivers
// them there; a call from elsewhere hops there with a copy of its argument)
// and reach the window only by MainPostMsg, except for the received-files
// window, whose calls are safe from any thread. The handlers of the messages
// they post run on the UI thread.
//
// Approval: ApprovalQueue (approval_queue.h) decides what is shown and
// answered; this file hands it the requests, the withdrawals and its box. A
// request the service withdraws (AuthenticatorState FAILED) is posted to the
// UI thread in order behind the requests themselves, so one withdrawn before
// its box appears is dropped unseen. The callback worker never waits for the
// UI thread, so a window that is being destroyed (it waits for the callback
// worker) cannot hang.
#include <optional>

#include "app/main_window/desktop_notices.h"
#include "app/main_window/main_frame.h"
#include "app/main_window/main_post_msg.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"
#include "cloud/device.h"
#include "dialogs/device_control_data.h"
#include "dialogs/file_recv_details.h"
#include "dialogs/message_box_connect.h"
#include "proto/common.pb.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace app {

namespace {

using Client = host::UserSessionAgent::Client;
using dialogs::CMessageBoxConnect;

// "FileTransferInfo" reports with this control code list nothing.
constexpr int kFileControlIgnored = 5;

// "PasswordFailures": the service counts wrong passwords in a row and tells
// of a burst from the third on. The values come from how often a peer
// guessed, so anything not plainly a count in these bounds is dropped.
constexpr char kPasswordFailuresOp[] = "PasswordFailures";
constexpr int32_t kMaxPasswordFailures = 1'000'000;
constexpr int32_t kMaxRetryAfterSeconds = 24 * 3600;

// The notice for a "PasswordFailures" command; nullopt (after one log line)
// when its values are missing, no integers or out of range.
std::optional<DesktopNotice> passwordFailuresFrom(const Json::Value& command) {
  int32_t failures = 0;
  int32_t retryAfter = 0;
  if (!base::readJsonInt(command, "failures", &failures) || failures < 1 || failures > kMaxPasswordFailures) {
    LOG(WARNING) << "PasswordFailures from the service without a count of failures in range; ignored";
    return std::nullopt;
  }
  // No "retryAfter" at all means nothing is locked.
  if (base::jsonMember(command, "retryAfter") && (!base::readJsonInt(command, "retryAfter", &retryAfter) ||
                                                  retryAfter < 0 || retryAfter > kMaxRetryAfterSeconds)) {
    LOG(WARNING) << "PasswordFailures from the service with a retryAfter out of range; ignored";
    return std::nullopt;
  }
  LOG(INFO) << "The service reports " << failures << " wrong passwords in a row; retry after " << retryAfter << " s";
  return passwordFailuresNotice(failures, retryAfter);
}

// "DesktopUnavailable": the service cannot show this desktop to controllers
// ("reason" "wayland"); sent once per service run.
constexpr char kDesktopUnavailableOp[] = "DesktopUnavailable";

// Takes the screen, sees it or types on it; OTHER sessions never count.
// The client's "session_type" is a bit set of proto::SessionType values.
bool isControlling(int32_t sessionType) {
  return (sessionType &
          (proto::SESSION_TYPE_DESKTOP_MANAGE | proto::SESSION_TYPE_DESKTOP_VIEW | proto::SESSION_TYPE_CMD)) != 0 &&
         (sessionType & proto::SESSION_TYPE_OTHER) == 0;
}

bool isFileTransfer(int32_t sessionType) {
  return (sessionType & (proto::SESSION_TYPE_FILE_TRANSFER | proto::SESSION_TYPE_FILE_TRANSFER_ONESELF)) != 0;
}

// The approval box on screen: the dialog itself. UI thread; owned by the
// ApprovalQueue run that shows it, on its stack.
class WindowApprovalBox : public ApprovalBox {
 public:
  CMessageBoxConnect box;

  void show(const ConnectRequest& request) override {
    box.setRequest(cloud::deviceKindOf(request.deviceType), request.displayName, request.publicIp, request.ipAddress,
                   request.requestJson);
  }
  void moveToCorner(int bottom) override { box.moveToCorner(bottom); }
  int runModal() override {
    box.showModal();
    return box.result();
  }
  int result() const override { return box.result(); }
  void close() override { ui::postMessage(box.hwnd(), ui::WM_CLOSE, 0, 0); }
};

}  // namespace

// ---- callback worker thread ----------------------------------------------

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

void CMainFrame::onClientListChanged(const std::vector<Client>& clients) {
  if (!deps_.callbackRunner->belongsToCurrentThread()) {
    base::runOnRunner(*deps_.callbackRunner, [this, clients] { onClientListChanged(clients); });
    return;
  }
  // The desktop hears of each controlling device's session start and end.
  std::vector<Client> controlling;
  for (const Client& client : clients) {
    if (isControlling(client.session_type)) controlling.push_back(client);
  }
  for (const SessionTracker::Change& change : sessions_.update(controlling, deps_.now())) {
    DesktopNotice notice =
        change.started ? sessionStartedNotice(change.name) : sessionEndedNotice(change.name, change.seconds);
    MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<DesktopNotice>(std::move(notice)));
  }
  if (clients.empty()) {
    MainPostMsg(base::UM_NO_CLIENTS);
    return;
  }
  // Every remaining client again: the window keeps the panel of the device
  // it shows and replaces it only for another one.
  bool fileTransfer = false;
  for (const Client& client : clients) {
    MainPostMsg(base::UM_CLIENT_ARRIVED, client.id, std::make_unique<Client>(client));
    fileTransfer = fileTransfer || isFileTransfer(client.session_type);
  }
  if (!fileTransfer && fileRecvWindow_ && fileRecvWindow_->isShown()) fileRecvWindow_->show(false);
}

// The code and password shown come from the registration and the password
// policy, not from the service.
void CMainFrame::onCredentialsChanged(const proto::internal::Credentials&) {}
void CMainFrame::onRouterStateChanged(const proto::internal::RouterState&) {}

void CMainFrame::onServiceMessage(const proto::internal::ServiceToUi& message) {
  if (!deps_.callbackRunner->belongsToCurrentThread()) {
    base::runOnRunner(*deps_.callbackRunner, [this, message] { onServiceMessage(message); });
    return;
  }
  if (message.has_request_event()) {
    onRequestEvent(message.request_event());
  } else if (message.has_authenticator_state()) {
    onAuthenticatorState(message.authenticator_state());
  } else if (message.has_common_commands()) {
    onCommonCommands(message.common_commands());
  }
}

void CMainFrame::onRequestEvent(const proto::internal::RequestEvent& event) {
  auto request = std::make_unique<ConnectRequest>(connectRequestFrom(event.request_info()));
  acknowledgeRequest(event.request_info());
  MainPostMsg(base::UM_CONNECT_REQUEST, 0, std::move(request));
}

void CMainFrame::onAuthenticatorState(const proto::internal::AuthenticatorState& state) {
  LOG(INFO) << "has_authenticator_state:";
  if (state.state() != proto::internal::AuthenticatorState::FAILED) return;
  Json::Value root;
  if (base::JsonReadResult read = base::parseJson(state.authenticator_info_json(), &root); !read) {
    LOG(WARNING) << "AuthenticatorState FAILED: its JSON is " << read.describe() << "; ignored";
    return;
  }
  MainPostMsg(base::UM_REQUEST_WITHDRAWN, 0, std::make_unique<std::string>(base::jsonString(root, "guid")));
}

void CMainFrame::onCommonCommands(const proto::internal::CommonCommands& commands) {
  Json::Value command;
  if (base::JsonReadResult read = base::parseJson(commands.commands_json(), &command); !read) {
    LOG(WARNING) << "A command from the service is " << read.describe() << "; ignored";
    return;
  }
  const std::string op = base::jsonString(command, "op");
  if (op == kPasswordFailuresOp) {
    // Every notice of a burst is its own notification: the desktop keeps
    // the latest count in front.
    if (std::optional<DesktopNotice> notice = passwordFailuresFrom(command)) {
      MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<DesktopNotice>(std::move(*notice)));
    }
    return;
  }
  if (op == kDesktopUnavailableOp) {
    std::string reason;
    if (!base::readJsonString(command, "reason", &reason) || reason != "wayland") {
      LOG(WARNING) << "DesktopUnavailable from the service with an unknown reason; ignored";
      return;
    }
    LOG(INFO) << "The service cannot show this desktop: Wayland session";
    MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<DesktopNotice>(desktopUnavailableWaylandNotice()));
    return;
  }
  if (op != "FileTransferInfo") return;
  const int32_t control = base::jsonInt(command, "control");
  const std::string path = base::jsonString(command, "path");
  std::string deviceName;
  Json::Value device;
  if (base::parseJson(base::jsonString(command, "dev_info"), &device)) {
    deviceName = base::jsonString(device, "remark");
    if (deviceName.empty()) deviceName = base::jsonString(device, "computer_name");
  }
  if (control == kFileControlIgnored) return;
  // Both come from the controller's side: escaped and capped like every
  // peer text in the log.
  LOG(INFO) << "copy file path " << base::printableForLog(path);
  LOG(INFO) << "copy file devname " << base::printableForLog(deviceName);
  if (!fileRecvWindow_) return;
  if (!fileRecvWindow_->isShown()) fileRecvWindow_->show(true);
  fileRecvWindow_->addEntry(static_cast<uint32_t>(control), path, deviceName);
}

// ---- any thread -----------------------------------------------------------

void CMainFrame::acknowledgeRequest(const std::string& requestJson) {
  std::optional<proto::internal::UiToService> message = acknowledgementFor(requestJson);
  if (!message) return;
  withAgentProxy([&message](host::UserSessionAgentProxy& agent) { agent.sendMessage(*message); });
}

void CMainFrame::sendApprovalAnswer(int boxResult, const std::string& requestJson) {
  std::optional<proto::internal::UiToService> message = approvalAnswerFor(boxResult, requestJson);
  if (!message) return;
  withAgentProxy([&message](host::UserSessionAgentProxy& agent) { agent.sendMessage(*message); });
}

// ---- UI thread --------------------------------------------------------------

void CMainFrame::createFileRecvWindow() {
  if (fileRecvWindow_) return;
  auto window = std::make_unique<dialogs::CFileRecvDetails>();
  if (!window->createHidden()) {
    LOG(ERROR) << "The received-files window could not be created; transfers are not listed";
    return;
  }
  fileRecvWindow_ = std::move(window);
}

void CMainFrame::onClientArrived(ui::WPARAM, ui::LPARAM lParam) {
  std::unique_ptr<Client> client = base::takeMessageObject<Client>(lParam);
  if (!client || !isControlling(client->session_type)) return;

  showStatus("正在被远程控制...");
  if (c_.ctlStatus) c_.ctlStatus->setBkImage("image_bottom_controling_14x14@2x.png");

  // The device shown already keeps its panel (and its clock).
  if (sessionPanel_ && sessionPanel_->client().guid == client->guid) return;
  sessionPanel_.reset();
  auto panel = std::make_unique<dialogs::DeviceControlData>(hwnd());
  panel->setUsageReporter(deps_.reportUsage);
  if (!panel->createAtCorner()) {
    LOG(ERROR) << "The session panel could not be created for client " << client->id;
    return;
  }
  panel->setClient(*client);
  sessionPanel_ = std::move(panel);
  // The newer topmost window would cover the box's buttons.
  approvals_.placeBox();
}

void CMainFrame::onNoClients() {
  showConnectionStatus();  // secure only while signalling works
  // Under the policy "after each control session" the password is renewed.
  passwords_.sessionsEnded();
  // Safe while the panel's own handler runs (its disconnect confirmation):
  // the toolkit defers freeing it and the handler checks it still exists.
  sessionPanel_.reset();
  if (fileRecvWindow_ && fileRecvWindow_->isShown()) fileRecvWindow_->show(false);
}

void CMainFrame::onKillClient(ui::LPARAM clientId) {
  const auto id = static_cast<uint32_t>(clientId);
  // A kill posted by a panel that has been replaced since must not close the
  // panel of a controller that is still connected.
  if (sessionPanel_ && sessionPanel_->clientId() == id) {
    sessionPanel_.reset();
  } else if (sessionPanel_) {
    LOG(INFO) << "UM_KILL_CLIENT " << id << ": the panel shows client " << sessionPanel_->clientId() << " and stays";
  }
  withAgentProxy([id](host::UserSessionAgentProxy& agent) { agent.killClient(id); });
}

void CMainFrame::onConnectRequest(ui::LPARAM lParam) {
  approvals_.add(base::takeMessageObject<ConnectRequest>(lParam));
}

std::unique_ptr<ApprovalBox> CMainFrame::makeApprovalBox(const ConnectRequest& request,
                                                         ApprovalQueue::DecisionHandler onDecision) {
  // Someone away from the window hears of the request on the desktop (its
  // kind and name only); the wake-up brings the window and then the box to
  // the front.
  const bool away = !isActive();
  ui::postMessage(hwnd(), base::UM_WAKE_UP);
  auto box = std::make_unique<WindowApprovalBox>();
  if (!box->box.createAtCorner(hwnd())) return nullptr;
  box->box.setOnDecision(std::move(onDecision));
  if (away) {
    const DesktopNotice notice = controlRequestNotice(cloud::deviceTypeText(request.deviceType), request.computerName);
    notifyDesktop(notice.summary, notice.body);
  }
  return box;
}

void CMainFrame::onRequestWithdrawn(ui::LPARAM lParam) {
  std::unique_ptr<std::string> guid = base::takeMessageObject<std::string>(lParam);
  if (guid) approvals_.withdraw(*guid);
}

void CMainFrame::onDesktopNotice(ui::LPARAM lParam) {
  std::unique_ptr<DesktopNotice> notice = base::takeMessageObject<DesktopNotice>(lParam);
  if (notice) notifyDesktop(notice->summary, notice->body);
}

void CMainFrame::onDisplayChanged() {
  if (sessionPanel_) sessionPanel_->moveToCorner();
  approvals_.placeBox();
  if (fileRecvWindow_) fileRecvWindow_->moveToCorner();
}

}  // namespace app
