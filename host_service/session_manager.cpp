/*
 * Turns each controller stream into a PeerSession kept in sessions_ under a rising id, and carries
 * it through handshake, the local user's consent, admission with desktop and files, and its end.
 * Sessions report back through the Delegate calls (onPeerAuthenticated, onPeerEnded, onPeerFile),
 * while the session link drives onRequestResult and onKillSession. Every outcome reaches the
 * companion through links_, as a ServiceToUi protobuf or a JSON command. A waiting request is
 * found by its guid, which is set only while consent is pending. An ending session reports
 * disconnect_event once connected, and authenticator_state FAILED while its request still waits.
 */
#include "host_service/session_manager.h"

#include <random>

#include "base/json.h"
#include "base/logging.h"
#include "host_service/download_folder.h"
#include "proto/common.pb.h"
#include "proto/host_internal.pb.h"

namespace hostsvc {

namespace {

// request_result statuses from the session link; kWaitDeviceAgree also goes out as the status of
// every request_event.
constexpr int kConsent = 1;
constexpr int kRefuse = 2;
constexpr int kWaitDeviceAgree = 10;
constexpr int kWaitAgreeTimeout = 11;

// Wall-clock seconds since the epoch, stored as the connect info's "start_time".
uint64_t nowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A JSON object of the client's connect_info, or an empty one.
Json::Value connectInfo(const proto::ClientRequest& request) {
  Json::Value info;
  // A connect_info over 4096 bytes, unparsable, or not an object (an array, say) gives an empty
  // object, so later jsonString lookups fall back to their defaults.
  if (request.connect_info().size() > 4096 || !base::parseJson(request.connect_info(), &info) || !info.isObject()) {
    return Json::Value(Json::objectValue);
  }
  return info;
}

std::string versionText(const proto::SessionResponse& response) {
  // For version 1.2.3 this gives "1.2.3"; a response without a version gives "", which becomes
  // "app_ver".
  if (!response.has_version()) return {};
  const auto& v = response.version();
  return std::to_string(v.major()) + "." + std::to_string(v.minor()) + "." + std::to_string(v.patch());
}

}  // namespace

SessionManager::SessionManager(asio::io_context& io, LinkServer* links, const ServiceSettings* settings,
                               peer::LoginThrottle* throttle, SessionTimings timings, DesktopOptions desktop)
    : io_(io),
      links_(links),
      settings_(settings),
      throttle_(throttle),
      timings_(timings),
      desktop_(std::move(desktop)),
      agents_(DesktopSession::realAgents(io, desktop_)) {}

SessionManager::~SessionManager() { endAll(); }

uint32_t SessionManager::startSession(asio::ip::tcp::socket socket, SessionSignal signal) {
  // Read as the session starts: a change in the window applies to the next one.
  const SessionPolicy policy = settings_->sessionPolicy();
  // Handshake options are built fresh for each session, so a changed code or password applies only
  // to later sessions.
  peer::HostHandshake::Options options;
  options.connection_code = settings_->value("SecureSet", "Code", "");
  options.password = policy.password;
  options.password_required = policy.passwordRequired;
  options.challenge.set_session_types(proto::SESSION_TYPE_ALL);
  options.challenge.set_os_name("Linux");
  // Ids start at 1 and are never reused within a run.
  const uint32_t id = nextId_++;
  peer::PeerLinkTiming timing;
  timing.keep_alive = timings_.keepAliveInterval;
  auto session = std::make_shared<PeerSession>(id, std::move(socket), std::move(options), throttle_, timing, this);
  // The entry exists before start(), so any callback from the link finds it by id.
  Entry& entry = sessions_[id];
  entry.session = session;
  entry.policy = policy;
  entry.signal = std::move(signal);
  LOG(INFO) << "Session " << id << " for signalling session " << entry.signal.session << " from "
            << entry.signal.sourceCode << ": handshake";
  session->start();
  return id;
}

bool SessionManager::noteDisplayName(const std::string& session, const std::string& name) {
  // Only the first entry with that signalling session id is updated; describe uses the name only
  // when the handshake brought no computer_name.
  for (auto& [id, entry] : sessions_) {
    if (entry.signal.session == session) {
      entry.signal.displayName = name;
      return true;
    }
  }
  return false;
}

Json::Value SessionManager::describe(const Entry& entry) {
  const proto::ClientRequest& request = entry.session->clientRequest();
  const Json::Value connect = connectInfo(request);
  Json::Value info(Json::objectValue);
  // A fresh guid per description; only the consent path below keeps it in entry.guid.
  info["guid"] = newGuid();
  info["device_type"] = base::jsonString(connect, "device_type", "pc:win");
  info["local_connect_code"] = entry.signal.sourceCode;
  std::string name = request.session_response().computer_name();
  if (name.empty()) name = entry.signal.displayName;
  info["computer_name"] = name;
  info["public_ip"] = "";
  info["public_ip_address"] = "";
  info["session_type"] = static_cast<int>(request.session_type());
  info["app_ver"] = versionText(request.session_response());
  info["remark"] = base::jsonString(connect, "remark");
  info["local_verify_code"] = "";
  return info;
}

void SessionManager::onPeerAuthenticated(PeerSession* session) {
  auto it = sessions_.find(session->id());
  // A session already erased, such as one ended in between, is ignored.
  if (it == sessions_.end()) return;
  Entry& entry = it->second;
  // An anonymous handshake checked no password; only a checked one resets the run of wrong
  // passwords.
  entry.passwordChecked = !session->anonymous();
  if (entry.passwordChecked) failuresInARow_ = 0;
  entry.info = describe(entry);
  // Nobody gets in on a connection code alone: without a checked password
  // the local user decides, whatever the settings say.
  if (!entry.policy.consentRequired && entry.passwordChecked) {
    LOG(INFO) << "Session " << entry.session->id() << " authenticated; no consent asked";
    return connect(entry);
  }
  // Setting guid here, and clearing it in connect(), is what lets findByGuid match only requests
  // that still wait.
  entry.guid = base::jsonString(entry.info, "guid");
  entry.requestTimer = std::make_unique<asio::steady_timer>(io_, timings_.requestTimeout);
  const uint32_t id = entry.session->id();
  // The handler captures the id, not the entry, and endRequest looks it up again, since the entry
  // may be gone; resetting the timer cancels the wait, which arrives with an error and returns.
  entry.requestTimer->async_wait([this, id](std::error_code error) {
    if (error) return;
    LOG(INFO) << "Session " << id << ": the request was not answered in time";
    endRequest(id, "WAIT_AGREE_TIMEOUT");
  });
  LOG(INFO) << "Session " << id << " authenticated; asking the local user (request " << entry.guid << ")";
  session->waitForConsent();
  sendRequestEvent(entry);
}

void SessionManager::connect(Entry& entry) {
  // Clearing the timer, guid and shown makes this entry neither a pending request nor a shown one
  // from now on.
  entry.requestTimer.reset();
  entry.guid.clear();
  entry.shown = false;
  const uint32_t id = entry.session->id();
  // The Wayland check comes before admit(), so the controller is told "ended" without ever getting
  // input; updateInputGate runs because the erased entry may have been the shown request.
  if (desktop_.enabled && desktopAvailability(desktop_) == DesktopAvailability::kWayland) {
    LOG(WARNING) << "Session " << id << ": this is a Wayland session, whose desktop cannot be shown; ended";
    entry.session->end("wayland");
    sessions_.erase(id);
    updateInputGate();
    if (toldDesktopUnavailable_) return;
    toldDesktopUnavailable_ = true;
    Json::Value notice;
    notice["op"] = kDesktopUnavailableOp;
    notice["reason"] = "wayland";
    links_->sendCommand(Link::kSession, notice);
    return;
  }
  // connected is set first, so a later onPeerEnded reports disconnect_event instead of
  // authenticator_state.
  entry.connected = true;
  entry.info["start_time"] = Json::UInt64(nowSeconds());
  entry.session->admit();
  if (desktop_.enabled && !startDesktop(entry)) {
    // startDesktop already ended the session, so it is dropped with no connect_event.
    sessions_.erase(id);
    return;
  }
  // Files come with a session that may work the desktop, not with one that
  // only looks at it. Such a client is reported with the file-transfer bit
  // from the start: the companion treats a second report of a known client
  // as a repeat and drops it, and it keeps its received-files window while
  // a file-transfer client is connected.
  if (entry.session->clientRequest().session_type() & proto::SESSION_TYPE_DESKTOP_MANAGE) {
    entry.session->attachFiles(std::make_unique<FileReceiver>(
        id, [] { return findDownloadFolder(); }, entry.session.get()));
    // For instance, a session_type carrying the desktop-manage bit is reported with the
    // file-transfer bit ORed in as well.
    entry.info["session_type"] = base::jsonInt(entry.info, "session_type") | proto::SESSION_TYPE_FILE_TRANSFER;
  }
  LOG(INFO) << "Controller " << entry.session->id() << " connected";
  sendConnectEvent(entry);
}

void SessionManager::sendConnectEvent(const Entry& entry) {
  proto::internal::ServiceToUi message;
  message.mutable_connect_event()->set_id(entry.session->id());
  message.mutable_connect_event()->set_jsondata(base::writeStyledJson(entry.info));
  links_->send(Link::kSession, message.SerializeAsString(), "connect_event");
}

void SessionManager::onPeerFile(PeerSession* session, bool arrived, const std::filesystem::path& path) {
  auto it = sessions_.find(session->id());
  if (it == sessions_.end()) return;
  const Entry& entry = it->second;
  Json::Value device;
  device["remark"] = base::jsonString(entry.info, "remark");
  device["computer_name"] = base::jsonString(entry.info, "computer_name");
  device["guid"] = base::jsonString(entry.info, "guid");
  Json::Value command;
  command["op"] = kFileTransferInfoOp;
  command["control"] = arrived ? kFileArrived : kFileArriving;
  command["path"] = path.string();
  // dev_info goes as JSON text inside the command, not as a nested object.
  command["dev_info"] = base::writeStyledJson(device);
  links_->sendCommand(Link::kSession, command);
}

void SessionManager::endRequest(uint32_t id, const std::string& reason) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  // The guid is copied before erase() destroys the entry; refuse() clears the session's delegate,
  // so no onPeerEnded comes back for it.
  const std::string guid = it->second.guid;
  it->second.session->refuse(reason);
  sessions_.erase(it);
  updateInputGate();
  sendAuthenticatorFailed(guid);
}

bool SessionManager::startDesktop(Entry& entry) {
  PeerSession* session = entry.session.get();
  if (desktopAvailability(desktop_) == DesktopAvailability::kNoDisplay) {
    LOG(WARNING) << "Session " << session->id() << ": no X display (DISPLAY is not set): no desktop to show";
    session->tell("desktopUnavailable", "noDisplay");
    // Returns true: the session stays admitted, just without a desktop.
    return true;
  }
  // A new desktop takes input only when no request is on the user's screen at that moment.
  auto desktop = std::make_unique<DesktopSession>(io_, session->id(), session, agents_, !requestShown());
  std::string error;
  if (!desktop->start(&error)) {
    // Told at once: the controller has nothing to look at.
    LOG(WARNING) << "Session " << session->id() << ": the desktop agent cannot start: " << error;
    session->end("desktopAgent");
    return false;
  }
  session->attachDesktop(std::move(desktop));
  return true;
}

bool SessionManager::requestShown() const {
  for (const auto& [id, entry] : sessions_) {
    if (entry.shown) return true;
  }
  return false;
}

void SessionManager::updateInputGate() {
  const bool allowed = !requestShown();
  for (auto& [id, entry] : sessions_) {
    if (DesktopSession* desktop = entry.session->desktop()) desktop->setInputAllowed(allowed);
  }
}

SessionManager::Entry* SessionManager::findByGuid(const std::string& guid) {
  // An empty guid, from unparsable jsonData or a missing "guid", never matches, even though
  // connected entries hold an empty guid.
  if (guid.empty()) return nullptr;
  for (auto& [id, entry] : sessions_) {
    if (entry.guid == guid) return &entry;
  }
  return nullptr;
}

void SessionManager::onRequestResult(int status, const std::string& jsonData) {
  Json::Value info;
  const std::string guid = base::parseJson(jsonData, &info) ? base::jsonString(info, "guid") : std::string();
  Entry* entry = findByGuid(guid);
  if (!entry) {
    LOG(WARNING) << "request_result " << status << " matches no pending request";
    return;
  }
  switch (status) {
    case kWaitDeviceAgree:
      LOG(INFO) << "Request " << guid << " is shown to the user; remote input is ignored until it is answered";
      // From here remote input stops in every session's desktop until this request is answered or
      // ended.
      entry->shown = true;
      return updateInputGate();
    case kConsent:
      LOG(INFO) << "Request " << guid << " accepted";
      return connect(*entry);
    case kRefuse:
    case kWaitAgreeTimeout:
      LOG(INFO) << "Request " << guid << (status == kRefuse ? " refused" : " timed out in the window");
      return endRequest(entry->session->id(), status == kRefuse ? "REFUSE" : "WAIT_AGREE_TIMEOUT");
    // Unknown statuses are only logged; the request keeps waiting for its timer.
    default:
      LOG(WARNING) << "request_result with unexpected status " << status << " for " << guid;
  }
}

void SessionManager::onKillSession(uint32_t id) {
  auto it = sessions_.find(id);
  // Only connected sessions can be killed; a pending request counts as unknown here.
  if (it == sessions_.end() || !it->second.connected) {
    LOG(WARNING) << "kill_session for unknown client " << id;
    return;
  }
  LOG(INFO) << "Ending session " << id << " on the UI's request";
  // end() never calls the delegate, so the disconnect_event is sent here instead.
  it->second.session->end("killed");
  sessions_.erase(it);
  sendDisconnect(id);
}

void SessionManager::onPeerEnded(PeerSession* session, peer::HandshakeError error, const std::string& why) {
  const uint32_t id = session->id();
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  // Moving the entry out keeps its shared_ptr, and so the session that is calling, alive until
  // this call returns.
  Entry entry = std::move(it->second);
  sessions_.erase(it);
  // A failed handshake has logged its reason already (one line per wrong
  // password, never the password).
  if (error == peer::HandshakeError::kNone) {
    LOG(INFO) << "Session " << id << " ended: " << why;
  } else {
    LOG(INFO) << "Session " << id << " ended in the handshake";
  }
  // Only wrong passwords count; other handshake errors leave the run unchanged.
  if (error == peer::HandshakeError::kWrongPassword) notePasswordFailure();
  if (entry.shown) updateInputGate();
  if (entry.connected) return sendDisconnect(id);
  // A controller that gives up while the user is asked withdraws its request.
  if (!entry.guid.empty()) sendAuthenticatorFailed(entry.guid);
}

void SessionManager::notePasswordFailure() {
  ++failuresInARow_;
  // From the third failure in a row, each further failure sends another notice; without a throttle
  // retryAfter is 0.
  if (failuresInARow_ < kFailuresBeforeNotice) return;
  Json::Value notice;
  notice["op"] = kPasswordFailuresOp;
  notice["failures"] = failuresInARow_;
  notice["retryAfter"] = throttle_ ? throttle_->retryAfterSeconds() : 0;
  links_->sendCommand(Link::kSession, notice);
}

void SessionManager::endAll() {
  // close() clears each session's delegate first, so clearing the map triggers no callbacks into
  // this manager.
  for (auto& [id, entry] : sessions_) entry.session->close();
  sessions_.clear();
}

void SessionManager::sendRequestEvent(const Entry& entry) {
  proto::internal::ServiceToUi message;
  message.mutable_request_event()->set_status(static_cast<proto::internal::RequestStatus>(kWaitDeviceAgree));
  message.mutable_request_event()->set_request_info(base::writeStyledJson(entry.info));
  links_->send(Link::kSession, message.SerializeAsString(), "request_event");
}

void SessionManager::sendAuthenticatorFailed(const std::string& guid) {
  Json::Value info;
  info["guid"] = guid;
  proto::internal::ServiceToUi message;
  message.mutable_authenticator_state()->set_state(proto::internal::AuthenticatorState_State_FAILED);
  message.mutable_authenticator_state()->set_authenticator_info_json(base::writeStyledJson(info));
  links_->send(Link::kSession, message.SerializeAsString(), "authenticator_state");
}

void SessionManager::sendDisconnect(uint32_t id) {
  proto::internal::ServiceToUi message;
  message.mutable_disconnect_event()->set_id(id);
  LOG(INFO) << "Controller " << id << " disconnected";
  links_->send(Link::kSession, message.SerializeAsString(), "disconnect_event");
}

std::string SessionManager::newGuid() {
  // Each session has a guid of its own, so one controller can hold several.
  std::random_device device;
  char text[40];
  // Formats random_device output as a version-4 style UUID: the third group starts with 4, and the
  // fourth is forced into 0x8000–0xBFFF; 36 characters fit in the 40-byte buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%04x%08x", device(), device() & 0xFFFF, device() & 0xFFF,
                (device() & 0x3FFF) | 0x8000, device() & 0xFFFF, device());
  return text;
}

}  // namespace hostsvc
