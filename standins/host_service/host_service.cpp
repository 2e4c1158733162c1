#include "standins/host_service/host_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>

#include "base/json.h"
#include "base/logging.h"
#include "platform/file_locations.h"
#include "proto/host_internal.pb.h"

namespace hostservice {

using hostsvc::linkName;
namespace fs = std::filesystem;
using asio::local::stream_protocol;

namespace {

// Control lines may carry a whole frame as hex.
constexpr std::size_t kMaxControlLine = 2 * hostsvc::kMaxFrameSize + 1024;
// record drops the oldest entry once this many are held, so history stays at most 2000 events
// long.
constexpr std::size_t kMaxHistory = 2000;

// Status values read from request_result; kWaitDeviceAgree is also the status sent in each
// request_event, and kAuthenticatorFailed is the state sent when a request times out or is
// withdrawn.
constexpr int kConsent = 1;
constexpr int kRefuse = 2;
constexpr int kWaitDeviceAgree = 10;
constexpr int kWaitAgreeTimeout = 11;
constexpr int kAuthenticatorFailed = 2;

// Two hex digits of either case make one byte, so "0aFF" gives 0x0A 0xFF. An odd length or any
// non-hex character returns false, and an empty string gives no bytes and true.
bool hexToBytes(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

// Two random_device draws printed as hex without padding, so the token length can vary.
std::string randomToken() {
  std::random_device device;
  std::ostringstream out;
  out << std::hex << device() << device();
  return out.str();
}

uint64_t nowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Splits "word rest-of-line".
std::pair<std::string, std::string> splitWord(const std::string& line) {
  // Only spaces separate words, so "  status  a b" gives {"status", "a b"}. Trailing spaces stay
  // in the rest, and an empty or all-space line gives two empty strings.
  const auto start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const auto end = line.find(' ', start);
  if (end == std::string::npos) return {line.substr(start), {}};
  const auto rest = line.find_first_not_of(' ', end);
  return {line.substr(start, end - start), rest == std::string::npos ? std::string() : line.substr(rest)};
}

bool parseId(const std::string& word, uint32_t* id) {
  // The length check keeps stoull from overflowing. It accepts 1 to 10 decimal digits only, so
  // signs and spaces fail, while "0" is accepted.
  if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::stoull(word);
  // Ten digits can still exceed 32 bits, so "4294967296" is rejected here.
  if (value > 0xFFFFFFFFull) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// One client of the control socket: reads lines, answers each with one line.
class ControlSession : public std::enable_shared_from_this<ControlSession> {
 public:
  ControlSession(stream_protocol::socket socket, HostService* service)
      : socket_(std::move(socket)), service_(service), buffer_(kMaxControlLine) {}

  void readLine() {
    auto self = shared_from_this();
    // Nothing but the captured self owns the session, so it is destroyed once a read or write
    // fails and no further operation is started.
    asio::async_read_until(socket_, buffer_, '\n', [this, self](std::error_code error, std::size_t length) {
      if (error) return;  // client gone or line too long: drop the connection
      std::string line(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + length);
      // Only the line's bytes are consumed; anything already read past the newline stays in
      // buffer_ for the next read.
      buffer_.consume(length);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // reply_ is a member so its bytes outlive the async write. The next line is read only after
      // the reply is written, so replies come back in request order.
      reply_ = service_->handleControl(line) + "\n";
      asio::async_write(socket_, asio::buffer(reply_), [this, self](std::error_code writeError, std::size_t) {
        if (!writeError) readLine();
      });
    });
  }

 private:
  stream_protocol::socket socket_;
  HostService* service_;
  asio::streambuf buffer_;
  std::string reply_;
};

}  // namespace

HostService::HostService(asio::io_context& io, fs::path programDir)
    : io_(io),
      programDir_(std::move(programDir)),
      links_(io, platform::fileLocations(programDir_), this),
      settings_(programDir_) {}

HostService::~HostService() { stop(); }

bool HostService::start() {
  // The control socket is opened in the links' socket directory only if the links started; on
  // either failure stop undoes whatever did start.
  if (links_.start()) controlListener_ = hostsvc::openUnixListener(io_, links_.socketDir() / kControlSocketName);
  if (!controlListener_) {
    stop();
    return false;
  }
  LOG(INFO) << "Host service serving " << links_.socketDir();
  acceptControl();
  return true;
}

void HostService::stop() {
  links_.stop();
  if (controlListener_) {
    std::error_code ignored;
    controlListener_->close(ignored);
    // The socket file is removed so its path does not stay behind for the next start.
    fs::remove(links_.socketDir() / kControlSocketName, ignored);
    controlListener_.reset();
  }
}

void HostService::onLinkConnected(Link link) {
  Json::Value event;
  event["link"] = linkName(link);
  event["kind"] = "client_connected";
  record(event);
}

void HostService::onLinkLeft(Link link) {
  Json::Value event;
  event["link"] = linkName(link);
  event["kind"] = "client_left";
  record(event);
}

void HostService::onLinkMessage(Link link, const std::string& payload) {
  // Every link other than the session link is handled as the console.
  link == Link::kSession ? onSessionMessage(payload) : onConsoleMessage(payload);
}

void HostService::acceptControl() {
  if (!controlListener_) return;
  controlListener_->async_accept([this](std::error_code error, stream_protocol::socket socket) {
    // operation_aborted means the listener was closed, which ends the accept loop. Any other
    // error, or a peer refused by peerAllowed, only skips that connection before accepting again.
    if (error == asio::error::operation_aborted) return;
    if (!error && hostsvc::peerAllowed(socket, kControlSocketName)) {
      std::make_shared<ControlSession>(std::move(socket), this)->readLine();
    }
    acceptControl();
  });
}

void HostService::record(Json::Value event) {
  if (history_.size() >= kMaxHistory) {
    Json::Value removed;
    history_.removeIndex(0, &removed);
  }
  history_.append(std::move(event));
}

bool HostService::sendToLink(Link link, const std::string& payload, const char* what) {
  return links_.send(link, payload, what);
}

void HostService::sendCommand(Link link, const Json::Value& command) { links_.sendCommand(link, command); }

// ---- session link -------------------------------------------------------

void HostService::onSessionMessage(const std::string& payload) {
  // One message may carry several of kill_session, request_result and common_commands. Each one
  // present is recorded and handled in that order, and only a message with none of them is
  // recorded as unhandled.
  proto::internal::UiToService message;
  Json::Value event;
  event["link"] = "ipc_ui_sos";
  if (!message.ParseFromString(payload)) {
    LOG(ERROR) << "Invalid message from the UI on ipc_ui_sos (" << payload.size() << " bytes)";
    event["kind"] = "invalid";
    return record(event);
  }
  if (message.has_kill_session()) {
    event["kind"] = "kill_session";
    event["id"] = message.kill_session().id();
    record(event);
    onKillSession(message.kill_session().id());
  }
  if (message.has_request_result()) {
    const int status = static_cast<int>(message.request_result().status());
    event["kind"] = "request_result";
    event["status"] = status;
    event["json"] = message.request_result().json_data();
    record(event);
    onRequestResult(status, message.request_result().json_data());
  }
  if (message.has_common_commands()) {
    Json::Value command;
    // The op is read even when the JSON did not parse; parsed changes only the warning text, and
    // only SettingPath has an effect.
    const bool parsed = static_cast<bool>(base::parseJson(message.common_commands().commands_json(), &command));
    const std::string op = base::jsonString(command, "op");
    event["kind"] = "common_commands";
    event["op"] = op;
    if (op == "SettingPath") {
      const std::string path = base::jsonString(command, "path");
      event["path"] = path;
      settings_.applySettingPath(path);
    } else {
      LOG(WARNING) << "Unknown command on ipc_ui_sos: " << (parsed ? op : "(not JSON)");
    }
    record(event);
  }
  if (!message.has_kill_session() && !message.has_request_result() && !message.has_common_commands()) {
    LOG(WARNING) << "Unhandled message from the UI on ipc_ui_sos";
    event["kind"] = "unhandled";
    record(event);
  }
}

void HostService::onKillSession(uint32_t id) {
  // The id is looked up first, so an unknown id only logs and sends no disconnect_event.
  for (const auto& controller : controllers_) {
    if (controller.id == id) {
      LOG(INFO) << "Ending session " << id << " on the UI's request";
      return disconnectController(id);
    }
  }
  LOG(WARNING) << "kill_session for unknown client " << id;
}

void HostService::onRequestResult(int status, const std::string& jsonData) {
  Json::Value info;
  // The guid inside the result's JSON ties it to a pending request; JSON that does not parse
  // yields an empty guid, which is rejected below.
  const std::string guid = base::parseJson(jsonData, &info) ? base::jsonString(info, "guid") : std::string();
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& r) { return r.guid == guid; });
  if (guid.empty() || it == pending_.end()) {
    LOG(WARNING) << "request_result " << status << " matches no pending request";
    return;
  }
  switch (status) {
    case kWaitDeviceAgree:
      LOG(INFO) << "Request " << guid << " is waiting for the user";
      // The timer keeps running, so the request still times out unless the user answers first.
      it->acknowledged = true;
      return;
    case kConsent: {
      LOG(INFO) << "Request " << guid << " accepted";
      // The info is copied first because forgetRequest erases the entry that `it` points to.
      Json::Value accepted = it->info;
      forgetRequest(guid);
      connectController(accepted);
      return;
    }
    case kRefuse:
    case kWaitAgreeTimeout:
      // The UI answered (its box is gone): nothing to withdraw.
      LOG(INFO) << "Request " << guid << (status == kRefuse ? " refused" : " timed out");
      forgetRequest(guid);
      return;
    default:
      LOG(WARNING) << "request_result with unexpected status " << status << " for " << guid;
  }
}

std::string HostService::startRequest(Json::Value info) {
  // A request without a guid is still shown to the UI, but it is not tracked, gets no timeout and
  // returns an empty guid. With a guid, an earlier pending request with the same guid is replaced.
  if (!info.isObject()) info = Json::Value(Json::objectValue);
  const std::string guid = base::jsonString(info, "guid");
  if (!guid.empty()) {
    forgetRequest(guid);
    auto timer = std::make_shared<asio::steady_timer>(io_, requestTimeout_);
    // The pending entry owns the timer and the callback holds it only weakly; a cancelled timer
    // ends with an error, and onRequestTimedOut also returns if the guid is no longer pending.
    timer->async_wait([this, guid, weak = std::weak_ptr<asio::steady_timer>(timer)](std::error_code error) {
      if (!error && !weak.expired()) onRequestTimedOut(guid);
    });
    pending_.push_back({guid, info, false, std::move(timer)});
  }
  proto::internal::ServiceToUi message;
  auto* request = message.mutable_request_event();
  request->set_status(static_cast<proto::internal::RequestStatus>(kWaitDeviceAgree));
  request->set_request_info(base::writeStyledJson(info));
  LOG(INFO) << "Control request from " << (guid.empty() ? "(no guid)" : guid);
  sendToLink(Link::kSession, message.SerializeAsString(), "request_event");
  return guid;
}

uint32_t HostService::connectController(Json::Value info, uint32_t id) {
  if (!info.isObject()) info = Json::Value(Json::objectValue);
  // Id 0 takes the next counter value. An explicit id moves the counter past it: after id 7 with
  // the counter at 3, the next automatic id is 8.
  if (id == 0) id = nextClientId_++;
  if (id >= nextClientId_) nextClientId_ = id + 1;
  if (!info.isMember("start_time")) info["start_time"] = Json::UInt64(nowSeconds());
  // A controller already holding this id is replaced, so the list keeps one entry per id, and the
  // UI gets a fresh connect_event.
  std::erase_if(controllers_, [&](const auto& c) { return c.id == id; });
  controllers_.push_back({id, info});
  proto::internal::ServiceToUi message;
  message.mutable_connect_event()->set_id(id);
  message.mutable_connect_event()->set_jsondata(base::writeStyledJson(info));
  LOG(INFO) << "Controller " << id << " connected";
  sendToLink(Link::kSession, message.SerializeAsString(), "connect_event");
  return id;
}

void HostService::disconnectController(uint32_t id) {
  // A disconnect_event goes to the UI even when no controller has this id.
  std::erase_if(controllers_, [&](const auto& c) { return c.id == id; });
  proto::internal::ServiceToUi message;
  message.mutable_disconnect_event()->set_id(id);
  LOG(INFO) << "Controller " << id << " disconnected";
  sendToLink(Link::kSession, message.SerializeAsString(), "disconnect_event");
}

bool HostService::forgetRequest(const std::string& guid) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& r) { return r.guid == guid; });
  if (it == pending_.end()) return false;
  // Cancelling makes the pending wait end with an error before the entry is erased, so the timeout
  // handler does nothing.
  if (it->timeout) it->timeout->cancel();
  pending_.erase(it);
  return true;
}

void HostService::onRequestTimedOut(const std::string& guid) {
  // A request already answered, withdrawn or replaced is no longer pending, so a late timer
  // reports nothing.
  if (!forgetRequest(guid)) return;
  LOG(INFO) << "Request " << guid << " was not answered in time";
  Json::Value event;
  event["link"] = "ipc_ui_sos";
  event["kind"] = "request_timed_out";
  event["guid"] = guid;
  record(event);
  sendRequestFailed(guid);
}

void HostService::withdrawRequest(const std::string& guid) {
  // The UI is told the request failed even if the guid was not pending.
  forgetRequest(guid);
  LOG(INFO) << "Request " << guid << " withdrawn";
  sendRequestFailed(guid);
}

std::string HostService::newGuid() {
  // Each session a controller opens has a guid of its own, as with a real
  // service; a counter keeps them apart even if the random source repeats.
  std::random_device device;
  char text[40];
  // Produces 36 characters shaped like a version-4 UUID: the third group starts with 4 followed by
  // the counter's low 12 bits, and the fourth group has its top two bits set to binary 10.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%04x%08x", device(), device() & 0xFFFF, nextGuid_++ & 0xFFF,
                (device() & 0x3FFF) | 0x8000, device() & 0xFFFF, device());
  return text;
}

void HostService::sendRequestFailed(const std::string& guid) {
  Json::Value info;
  info["guid"] = guid;
  proto::internal::ServiceToUi message;
  message.mutable_authenticator_state()->set_state(
      static_cast<proto::internal::AuthenticatorState_State>(kAuthenticatorFailed));
  message.mutable_authenticator_state()->set_authenticator_info_json(base::writeStyledJson(info));
  sendToLink(Link::kSession, message.SerializeAsString(), "authenticator_state");
}

void HostService::sendFileTransfer(const std::string& path) {
  Json::Value device = profile_;
  // The device described is the most recently connected controller, or the profile when none is
  // connected. The same FileTransferInfo command then goes out twice, with control 1 and then 2.
  if (!controllers_.empty()) device = controllers_.back().info;
  Json::Value devInfo;
  devInfo["remark"] = base::jsonString(device, "remark");
  devInfo["computer_name"] = base::jsonString(device, "computer_name");
  devInfo["guid"] = base::jsonString(device, "guid");
  for (int control : {1, 2}) {
    Json::Value command;
    command["op"] = "FileTransferInfo";
    command["control"] = control;
    command["path"] = path;
    command["dev_info"] = base::writeStyledJson(devInfo);
    sendCommand(Link::kSession, command);
  }
}

// ---- console link -------------------------------------------------------

void HostService::onConsoleMessage(const std::string& payload) {
  proto::internal::UiToService message;
  Json::Value event;
  event["link"] = "ipc_console";
  // A payload that does not parse, or has no common_commands, is recorded as unhandled and not
  // acted on.
  if (!message.ParseFromString(payload) || !message.has_common_commands()) {
    LOG(WARNING) << "Unhandled message from the UI on ipc_console (" << payload.size() << " bytes)";
    event["kind"] = "unhandled";
    return record(event);
  }
  Json::Value command;
  base::parseJson(message.common_commands().commands_json(), &command);
  const std::string op = base::jsonString(command, "op");
  event["kind"] = "common_commands";
  event["op"] = op;
  // Only values that are not secrets go into the log and the history.
  event["session"] = base::jsonString(command, "session");
  event["sourceCode"] = base::jsonString(command, "sourceCode");
  event["clientId"] = base::jsonString(command, "clientId");
  event["connect_code"] = message.common_commands().connect_code();
  if (op == "MqttState") {
    mqttState_ = hostsvc::mqttStateOf(command);
    event["state"] = mqttState_;
    LOG(INFO) << "MqttState " << base::writeCompactJson(mqttState_);
    record(event);
  } else if (op == "loginRelay") {
    record(event);
    answerLoginRelay(command);
  } else if (op == "connectRelay") {
    record(event);
    answerConnectRelay(command);
  } else if (op == "reconnectRelay") {
    record(event);
    answerReconnectRelay(command);
  } else {
    LOG(WARNING) << "Unknown command on ipc_console: " << op;
    record(event);
  }
}

void HostService::answerLoginRelay(const Json::Value& command) {
  LOG(INFO) << "loginRelay session " << base::jsonString(command, "session") << " from "
            << base::jsonString(command, "sourceCode");
  Json::Value answer;
  answer["op"] = "loginRelay";
  answer["err"] = loginRelayAnswer_.err;
  answer["errMsg"] = loginRelayAnswer_.errMsg;
  answer["session"] = base::jsonString(command, "session");
  answer["sourceCode"] = base::jsonString(command, "sourceCode");
  answer["clientId"] = base::jsonString(command, "clientId");
  answer["relayIp"] = base::jsonString(command, "relayIp");
  answer["relayPort"] = base::jsonString(command, "relayPort");
  uint32_t port = 0;
  // A non-zero err set by relay-answer makes the answer carry that error with an empty remoteToken
  // and remotePort 0. Otherwise remotePort echoes relayPort when it is a plain decimal number.
  const bool ok = loginRelayAnswer_.err == 0;
  answer["remoteToken"] = ok ? randomToken() : std::string();
  answer["remotePort"] =
      ok && parseId(base::jsonString(command, "relayPort"), &port) ? Json::Int64(port) : Json::Int64(0);
  // networkConnectionType is echoed only when it is an int; anything else becomes 0.
  answer["networkConnectionType"] =
      command.isMember("networkConnectionType") && command["networkConnectionType"].isInt()
          ? command["networkConnectionType"].asInt()
          : 0;
  sendCommand(Link::kConsole, answer);
}

// The password decides the answer; consent is asked whenever it is switched
// on or no password was checked, so a controller never gets in with neither.
void HostService::answerConnectRelay(const Json::Value& command) {
  const hostsvc::SessionPolicy policy = settings_.sessionPolicy();
  bool passwordOk = true;
  if (policy.passwordRequired) {
    // An empty stored password matches nothing: no password means no way in by password.
    passwordOk = !policy.password.empty() && base::jsonString(command, "userV") == policy.password;
  }
  const std::string sourceCode = base::jsonString(command, "sourceCode");
  LOG(INFO) << "connectRelay session " << base::jsonString(command, "session") << " from " << sourceCode << ": "
            << (passwordOk ? "accepted" : "wrong password");
  Json::Value answer;
  answer["op"] = "connectRelay";
  // A wrong password gets errCode 5 and nothing happens after the answer is sent. A correct one
  // goes on to build the controller's info.
  answer["errCode"] = passwordOk ? 0 : 5;
  answer["errMsg"] = passwordOk ? "" : "verify code error";
  answer["session"] = base::jsonString(command, "session");
  answer["sourceCode"] = sourceCode;
  answer["clientId"] = base::jsonString(command, "clientId");
  sendCommand(Link::kConsole, answer);
  if (!passwordOk) return;

  Json::Value info(Json::objectValue);
  info["guid"] = newGuid();
  info["device_type"] = "pc:win";
  info["local_connect_code"] = sourceCode;
  info["computer_name"] =
      base::jsonString(command, "userN").empty() ? "Controller " + sourceCode : base::jsonString(command, "userN");
  info["public_ip"] = "127.0.0.1";
  info["public_ip_address"] = "";
  info["session_type"] = sessionType_;
  info["app_ver"] = "1.0.0";
  // Profile keys are copied last, so they override every default above, guid included.
  for (const auto& key : profile_.getMemberNames()) info[key] = profile_[key];
  if (policy.consentRequired) {
    startRequest(info);
  } else {
    connectController(info);
  }
}

void HostService::answerReconnectRelay(const Json::Value& command) {
  LOG(INFO) << "reconnectRelay session " << base::jsonString(command, "session");
  Json::Value answer;
  answer["op"] = "reconnectRelay";
  // The error fields appear only for a non-zero err, so a successful answer carries no err key at
  // all.
  if (reconnectRelayAnswer_.err != 0) {
    answer["err"] = reconnectRelayAnswer_.err;
    answer["errMsg"] = reconnectRelayAnswer_.errMsg;
  }
  answer["session"] = base::jsonString(command, "session");
  answer["sourceCode"] = base::jsonString(command, "sourceCode");
  answer["clientId"] = base::jsonString(command, "clientId");
  sendCommand(Link::kConsole, answer);
}

// ---- control ------------------------------------------------------------

Json::Value HostService::statusJson() const {
  Json::Value status;
  status["session"] = links_.connected(Link::kSession);
  status["console"] = links_.connected(Link::kConsole);
  status["settingPath"] = settings_.settingPath().string();
  status["mqttState"] = mqttState_;
  status["clients"] = Json::Value(Json::arrayValue);
  // Client ids and pending guids are listed in the order their entries were added.
  for (const auto& controller : controllers_) status["clients"].append(controller.id);
  status["pending"] = Json::Value(Json::arrayValue);
  for (const auto& request : pending_) status["pending"].append(request.guid);
  status["pid"] = static_cast<int>(::getpid());
  return status;
}

std::string HostService::handleControl(const std::string& line) {
  // The verb is the first word and rest is everything after it, with leading spaces removed and
  // trailing ones kept. Each branch returns a single line starting with "ok" or "error".
  auto [verb, rest] = splitWord(line);
  auto jsonArgument = [](const std::string& argument, Json::Value* out) {
    // An empty argument counts as an empty object; anything else must parse as a JSON object.
    if (argument.empty()) {
      *out = Json::Value(Json::objectValue);
      return true;
    }
    return base::parseJson(argument, out) && out->isObject();
  };
  auto linkArgument = [](const std::string& word, Link* link) {
    // Each link is named either by its short word or by its link name.
    if (word == "session" || word == "ipc_ui_sos")
      *link = Link::kSession;
    else if (word == "console" || word == "ipc_console")
      *link = Link::kConsole;
    else
      return false;
    return true;
  };

  if (verb == "status") return "ok " + base::writeCompactJson(statusJson());
  if (verb == "history") return "ok " + base::writeCompactJson(history_);
  if (verb == "clear-history") {
    history_ = Json::Value(Json::arrayValue);
    return "ok";
  }
  if (verb == "profile") {
    Json::Value profile;
    if (!jsonArgument(rest, &profile)) return "error profile needs a JSON object";
    profile_ = profile;
    return "ok";
  }
  if (verb == "request") {
    Json::Value info;
    if (!jsonArgument(rest, &info)) return "error request needs a JSON object";
    // Without an argument, the request is built from profile_ with a fresh guid and defaults for
    // missing keys. A given object is sent as it is, so one without a guid is not tracked.
    if (rest.empty()) {
      info = profile_;
      info["guid"] = newGuid();
      if (!info.isMember("device_type")) info["device_type"] = "pc:win";
      if (!info.isMember("computer_name")) info["computer_name"] = "Controller";
      if (!info.isMember("local_connect_code")) info["local_connect_code"] = "123456789";
      if (!info.isMember("session_type")) info["session_type"] = sessionType_;
    }
    return "ok " + startRequest(info);
  }
  if (verb == "session-type") {
    uint32_t type = 0;
    // The cap at 0x7FFFFFFF keeps the cast to int non-negative.
    if (!parseId(rest, &type) || type > 0x7FFFFFFF) return "error session-type needs a number";
    sessionType_ = static_cast<int>(type);
    return "ok";
  }
  if (verb == "request-timeout") {
    uint32_t ms = 0;
    // Zero is refused. Each timer takes the value when its request starts, so a change affects
    // only later requests.
    if (!parseId(rest, &ms) || ms == 0) return "error request-timeout needs milliseconds";
    requestTimeout_ = std::chrono::milliseconds(ms);
    return "ok";
  }
  if (verb == "relay-answer") {
    // Expects "OP ERR [MESSAGE]": "loginRelay 3 busy" sets err 3 and errMsg "busy", and an err of
    // 0 clears the message.
    auto [op, afterOp] = splitWord(rest);
    auto [errWord, errMsg] = splitWord(afterOp);
    RelayAnswer* target = op == "loginRelay"       ? &loginRelayAnswer_
                          : op == "reconnectRelay" ? &reconnectRelayAnswer_
                                                   : nullptr;
    if (!target) return "error relay-answer needs loginRelay|reconnectRelay";
    int err = 0;
    try {
      std::size_t used = 0;
      // used must cover the whole word, so "3x" is rejected. An empty or out-of-range word throws
      // and is rejected as well.
      err = std::stoi(errWord, &used);
      if (used != errWord.size()) return "error relay-answer needs an integer err";
    } catch (const std::exception&) {
      return "error relay-answer needs an integer err";
    }
    *target = RelayAnswer{err, err == 0 ? std::string() : errMsg};
    return "ok";
  }
  if (verb == "withdraw") {
    if (rest.empty()) return "error withdraw needs a guid";
    withdrawRequest(rest);
    return "ok";
  }
  if (verb == "connect") {
    uint32_t id = 0;
    auto [first, afterFirst] = splitWord(rest);
    std::string json = rest;
    // "5 {...}" gives id 5, while "{...}" or an empty rest gives id 0, so the next id is taken. A
    // first word that is not a number and does not start with '{' fails, and so does "0", since id
    // stays 0.
    if (parseId(first, &id)) json = afterFirst;
    if (id == 0 && !first.empty() && first[0] != '{') return "error connect needs [id] JSON";
    Json::Value info;
    if (!jsonArgument(json, &info)) return "error connect needs a JSON object";
    return "ok " + std::to_string(connectController(info, id));
  }
  if (verb == "disconnect") {
    uint32_t id = 0;
    // Any 32-bit id is accepted, known or not.
    if (!parseId(rest, &id)) return "error disconnect needs a client id";
    disconnectController(id);
    return "ok";
  }
  if (verb == "file") {
    if (rest.empty()) return "error file needs a path";
    sendFileTransfer(rest);
    return "ok";
  }
  if (verb == "credentials") {
    proto::internal::ServiceToUi message;
    message.mutable_credentials()->set_host_id(1);
    // The rest of the line, even when empty, becomes the password, with host_id 1.
    message.mutable_credentials()->set_password(rest);
    sendToLink(Link::kSession, message.SerializeAsString(), "credentials");
    return "ok";
  }
  if (verb == "router") {
    auto [stateWord, host] = splitWord(rest);
    uint32_t state = 0;
    // The state is range-checked before the enum cast; the host name is the rest of the line and
    // may be empty.
    if (!parseId(stateWord, &state) || state > 4) return "error router needs a state number 0..4";
    proto::internal::ServiceToUi message;
    message.mutable_router_state()->set_state(static_cast<proto::internal::RouterState_State>(state));
    message.mutable_router_state()->set_host_name(host);
    sendToLink(Link::kSession, message.SerializeAsString(), "router_state");
    return "ok";
  }
  if (verb == "command") {
    auto [linkWord, json] = splitWord(rest);
    Link link;
    if (!linkArgument(linkWord, &link)) return "error command needs session|console";
    proto::internal::ServiceToUi message;
    // The JSON text is not parsed here and goes to the chosen link as given.
    message.mutable_common_commands()->set_commands_json(json);
    sendToLink(link, message.SerializeAsString(), "command");
    return "ok";
  }
  if (verb == "raw" || verb == "frame") {
    auto [linkWord, hex] = splitWord(rest);
    Link link;
    std::string bytes;
    if (!linkArgument(linkWord, &link)) return "error " + verb + " needs session|console";
    if (!hexToBytes(hex, &bytes)) return "error " + verb + " needs hex bytes";
    hostsvc::FramedConnection* connection = links_.client(link);
    if (!connection) return "error no client on " + std::string(linkName(link));
    // raw writes the bytes with no length header, and empty bytes are dropped by sendRaw yet still
    // answered ok. frame adds the header and refuses an empty or oversize payload.
    if (verb == "raw") {
      connection->sendRaw(std::move(bytes));
    } else if (!connection->sendFrame(std::move(bytes))) {
      return "error frame size out of range";
    }
    return "ok";
  }
  if (verb == "close") {
    Link link;
    if (!linkArgument(rest, &link)) return "error close needs session|console";
    // Dropping the client the way a crashing peer would; accept the next one.
    if (!links_.dropClient(link)) return "error no client on " + std::string(linkName(link));
    return "ok";
  }
  return "error unknown command '" + verb + "'";
}

}  // namespace hostservice
