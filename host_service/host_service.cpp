/*
 * Connects the two UI links to the session manager and to relay joins. Link messages arrive
 * through the LinkServer delegate and are parsed as UiToService messages. Session-link fields go
 * to SessionManager or ServiceSettings, and console-link JSON commands are answered on the console
 * link. A loginRelay is answered at once while its relay join runs asynchronously. joining_, keyed
 * by signalling session, lets a later connectRelay attach a display name before the join ends, and
 * the join's completion hands the socket to SessionManager.
 */
#include "host_service/host_service.h"

#include "base/json.h"
#include "base/logging.h"
#include "peer/relay_token.h"
#include "proto/host_internal.pb.h"

namespace hostsvc {

namespace fs = std::filesystem;

namespace {

// The agent executable resolved once: without one, sessions carry no desktop.
DesktopOptions desktopOptions(DesktopOptions options) {
  // Disabled options come back unchanged, without an agent lookup.
  if (!options.enabled) return options;
  // The agent is searched for only when no path was given; a configured path is kept as it is.
  if (options.agentExecutable.empty()) options.agentExecutable = findAgentExecutable();
  if (options.agentExecutable.empty()) {
    LOG(WARNING) << "No desktop agent (ZentriRemoteLite) beside the service: sessions carry no desktop";
    options.enabled = false;
  }
  return options;
}

}  // namespace

// Members are built in header order, so settings_, links_ and throttle_ exist before sessions_
// receives pointers to them. links_ only stores this here; delegate calls begin after start() arms
// the accepts.
HostService::HostService(asio::io_context& io, fs::path programDir, HostServiceOptions options)
    : io_(io),
      options_(std::move(options)),
      settings_(programDir),
      links_(io, platform::fileLocations(programDir), this),
      throttle_(options_.clock),
      sessions_(io, &links_, &settings_, &throttle_, options_.timings, desktopOptions(options_.desktop)),
      relay_(std::make_unique<peer::RelayClient>(io)) {}

HostService::~HostService() { stop(); }

bool HostService::start() {
  // LinkServer has already logged why when this fails, including another service holding a socket.
  if (!links_.start()) return false;
  LOG(INFO) << "Host service serving " << links_.socketDir();
  return true;
}

void HostService::stop() {
  relay_.reset();  // abandons the joins still waiting
  joining_.clear();
  sessions_.endAll();
  links_.stop();
}

// Nothing is kept per link client, so connects and departures need no bookkeeping here.
void HostService::onLinkConnected(Link) {}

void HostService::onLinkLeft(Link) {}

void HostService::onLinkMessage(Link link, const std::string& payload) {
  // Every link other than kSession is treated as the console link.
  link == Link::kSession ? onSessionMessage(payload) : onConsoleMessage(payload);
}

void HostService::onSessionMessage(const std::string& payload) {
  proto::internal::UiToService message;
  // An unreadable payload is dropped and the link stays open.
  if (!message.ParseFromString(payload)) {
    LOG(ERROR) << "Invalid message from the UI on ipc_ui_sos (" << payload.size() << " bytes)";
    return;
  }
  // One message may carry several fields. Each present one is handled, in the order kill, request
  // result, commands, and handled records whether any was seen.
  bool handled = false;
  if (message.has_kill_session()) {
    handled = true;
    sessions_.onKillSession(message.kill_session().id());
  }
  if (message.has_request_result()) {
    handled = true;
    // The status enum is passed to SessionManager as a plain int.
    sessions_.onRequestResult(static_cast<int>(message.request_result().status()),
                              message.request_result().json_data());
  }
  if (message.has_common_commands()) {
    handled = true;
    Json::Value command;
    base::parseJson(message.common_commands().commands_json(), &command);
    const std::string op = base::jsonString(command, "op");
    // SettingPath is the only command known on this link; applySettingPath itself rejects anything
    // that is not a directory.
    if (op == "SettingPath") {
      settings_.applySettingPath(base::jsonString(command, "path"));
    } else {
      LOG(WARNING) << "Unknown command on ipc_ui_sos: " << op;
    }
  }
  // An unknown op still counts as handled, so this warning fires only when no known field was
  // present.
  if (!handled) LOG(WARNING) << "Unhandled message from the UI on ipc_ui_sos";
}

void HostService::onConsoleMessage(const std::string& payload) {
  proto::internal::UiToService message;
  // Only common_commands is accepted here; a kill_session or request_result on this link is logged
  // and dropped.
  if (!message.ParseFromString(payload) || !message.has_common_commands()) {
    LOG(WARNING) << "Unhandled message from the UI on ipc_console (" << payload.size() << " bytes)";
    return;
  }
  Json::Value command;
  base::parseJson(message.common_commands().commands_json(), &command);
  const std::string op = base::jsonString(command, "op");
  if (op == "MqttState") {
    // No answer is sent; mqttState_ keeps the boolean "state" or a null value.
    mqttState_ = mqttStateOf(command);
    LOG(INFO) << "MqttState " << base::writeCompactJson(mqttState_);
  } else if (op == "loginRelay") {
    answerLoginRelay(command);
  } else if (op == "connectRelay") {
    answerConnectRelay(command);
  } else if (op == "reconnectRelay") {
    answerReconnectRelay(command);
  } else {
    LOG(WARNING) << "Unknown command on ipc_console: " << op;
  }
}

void HostService::answerLoginRelay(const Json::Value& command) {
  SessionSignal signal;
  // The display name stays empty until the join's callback copies it from joining_.
  signal.session = base::jsonString(command, "session");
  signal.sourceCode = base::jsonString(command, "sourceCode");
  signal.clientId = base::jsonString(command, "clientId");
  const std::string relayPort = base::jsonString(command, "relayPort");
  Json::Value answer;
  answer["op"] = "loginRelay";
  answer["session"] = signal.session;
  answer["sourceCode"] = signal.sourceCode;
  answer["clientId"] = signal.clientId;
  answer["relayIp"] = base::jsonString(command, "relayIp");
  answer["relayPort"] = relayPort;
  // The credentials are the controller's own; there is nothing to hand back.
  answer["remoteToken"] = "";
  answer["networkConnectionType"] = base::jsonInt(command, "networkConnectionType");
  int port = 0;
  // "7000" gives 7000, and "8080x" gives 8080 because stoi reads the leading digits. "abc" and ""
  // throw and leave 0, and "123456" skips the parse by length.
  try {
    port = relayPort.size() <= 5 ? std::stoi(relayPort) : 0;
  } catch (const std::exception&) {
  }
  answer["remotePort"] = port;

  const auto credentials = peer::readRelaySignal(command);
  if (!credentials) {
    // The token itself is a secret: it stays out of the log.
    LOG(WARNING) << "loginRelay session " << signal.session << ": unreadable relay credentials";
    answer["err"] = 1;
    answer["errMsg"] = "bad relay credentials";
    links_.sendCommand(Link::kConsole, answer);
    return;
  }
  // A session already waiting is refused even below the limit, so one session never has two joins.
  // With maxPendingJoins 8 and eight joins waiting, a ninth gets err 2.
  if (joining_.size() >= options_.maxPendingJoins || joining_.count(signal.session)) {
    LOG(WARNING) << "loginRelay session " << signal.session << ": refused, "
                 << (joining_.count(signal.session) ? "already joining" : "too many joins waiting");
    answer["err"] = 2;
    answer["errMsg"] = "busy";
    links_.sendCommand(Link::kConsole, answer);
    return;
  }
  LOG(INFO) << "loginRelay session " << signal.session << " from " << signal.sourceCode << ": joining relay "
            << base::jsonString(command, "relayIp") << ":" << relayPort;
  // The entry exists before the join starts, so a connectRelay arriving meanwhile finds it and
  // stores the name.
  joining_[signal.session] = std::string();
  // The callback copies signal and is mutable so it can set displayName on that copy. The entry is
  // erased on success and failure alike, freeing its slot.
  relay_->join(*credentials, [this, signal](std::error_code error, asio::ip::tcp::socket socket) mutable {
    // When stop() has already cleared joining_, the name stays empty.
    if (auto it = joining_.find(signal.session); it != joining_.end()) {
      signal.displayName = it->second;
      joining_.erase(it);
    }
    // A failed join is only logged; the console was already told err 0.
    if (error) {
      LOG(WARNING) << "Relay join for session " << signal.session << " failed: " << error.message();
      return;
    }
    sessions_.startSession(std::move(socket), signal);
  });
  // err 0 only means the join was started, not that it succeeded.
  answer["err"] = 0;
  answer["errMsg"] = "";
  links_.sendCommand(Link::kConsole, answer);
}

void HostService::answerConnectRelay(const Json::Value& command) {
  const std::string session = base::jsonString(command, "session");
  // "userS" and "userV" carry nothing here: the password is proved on the
  // relay, where no offline guess can be made from what passes.
  const std::string name = base::jsonString(command, "userN");
  // A session is known when a running session takes the name or a join for it is still waiting. In
  // the waiting case the name goes into joining_ for the callback.
  bool known = sessions_.noteDisplayName(session, name);
  if (auto it = joining_.find(session); it != joining_.end()) {
    it->second = name;
    known = true;
  }
  LOG(INFO) << "connectRelay session " << session << ": " << (known ? "taken" : "unknown session");
  Json::Value answer;
  answer["op"] = "connectRelay";
  // This answer uses "errCode", where loginRelay uses "err".
  answer["errCode"] = known ? 0 : 1;
  answer["errMsg"] = known ? "" : "unknown session";
  answer["session"] = session;
  answer["sourceCode"] = base::jsonString(command, "sourceCode");
  answer["clientId"] = base::jsonString(command, "clientId");
  links_.sendCommand(Link::kConsole, answer);
}

void HostService::answerReconnectRelay(const Json::Value& command) {
  // The command is only echoed back; no session or join state is touched.
  LOG(INFO) << "reconnectRelay session " << base::jsonString(command, "session");
  Json::Value answer;
  answer["op"] = "reconnectRelay";
  answer["session"] = base::jsonString(command, "session");
  answer["sourceCode"] = base::jsonString(command, "sourceCode");
  answer["clientId"] = base::jsonString(command, "clientId");
  links_.sendCommand(Link::kConsole, answer);
}

}  // namespace hostsvc
