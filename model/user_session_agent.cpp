/*
 * Keeps the UI's link to the host service and the list of controllers the service reports.
 * UserSessionAgent opens an IpcChannel on the loop that start() runs on. It decodes each
 * ServiceToUi into changes to clients_ or into reports, and hands every report to
 * UserSessionWindowProxy, which posts a copy to the window's runner. UserSessionAgentProxy::Impl
 * posts each UI request to the agent's runner and destroys the agent there. When the channel fails
 * to open or breaks, the agent retries through reconnect_ until connectChannel() succeeds, and the
 * DCHECKs tie its entry points to the thread recorded by start().
 */
#include "model/user_session_agent.h"

#include <unistd.h>

#include "base/json.h"
#include "base/logging.h"
#include "base/threading/message_loop.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"

namespace host {

namespace {

constexpr char16_t kChannelId[] = u"ipc_ui_sos";
// Every incoming session type gets this bit in onConnectEvent, so two types that differ only in
// this bit count as the same kind of session.
constexpr int32_t kQuickSessionBit = 0x20;

}  // namespace

// ---- UserSessionAgent::Client ------------------------------------------

UserSessionAgent::Client UserSessionAgent::Client::fromConnectEvent(uint32_t id, const std::string& jsonData) {
  Client client;
  client.id = id;
  Json::Value root;
  // On a parse failure the client keeps only its id, and every other field keeps the struct's
  // default, including device_type.
  if (base::JsonReadResult read = base::parseJson(jsonData, &root); !read) {
    LOG(WARNING) << "Connect event " << id << " carries " << read.describe() << "; only its id is kept";
    return client;
  }
  base::readJsonString(root, "computer_name", &client.computer_name);
  base::readJsonInt(root, "session_type", &client.session_type);
  base::readJsonString(root, "guid", &client.guid);
  base::readJsonString(root, "app_ver", &client.app_ver);
  base::readJsonString(root, "local_verify_code", &client.local_verify_code);
  base::readJsonString(root, "local_connect_code", &client.local_connect_code);
  base::readJsonString(root, "remark", &client.remark);
  base::readJsonString(root, "device_type", &client.device_type);
  base::readJsonString(root, "public_ip", &client.public_ip);
  base::readJsonString(root, "public_ip_address", &client.public_ip_address);
  base::readJsonUInt64(root, "start_time", &client.start_time);
  return client;
}

// ---- UserSessionAgent ----------------------------------------------------

UserSessionAgent::UserSessionAgent(std::shared_ptr<UserSessionWindowProxy> windowProxy)
    : windowProxy_(std::move(windowProxy)) {
  // Every report goes through the proxy with no null test, so a missing proxy is stopped here
  // rather than at the first status change.
  CHECK(windowProxy_);
}

UserSessionAgent::~UserSessionAgent() {
  // The timer is stopped before the channel goes, so a scheduled attempt cannot call
  // connectChannel() on an agent being destroyed.
  reconnect_.stop();
  if (channel_) channel_->disconnect();
}

// Before start() sets runner_ there is no owning thread yet, so any caller passes.
bool UserSessionAgent::onAgentThread() const { return !runner_ || runner_->belongsToCurrentThread(); }

void UserSessionAgent::start() {
  LOG(INFO) << "Starting user session agent:" << ::gettid();
  // With no current loop, runner_ stays null and onAgentThread() goes on accepting every thread.
  if (base::MessageLoop* loop = base::MessageLoop::current()) runner_ = loop->taskRunner();
  if (connectChannel()) return;
  // Only this first failure is reported; the retries started below report nothing until one of
  // them succeeds.
  windowProxy_->onStatusChanged(SERVICE_CONNECT_FAILED);
  scheduleReconnect();
}

bool UserSessionAgent::connectChannel() {
  // Each attempt builds a fresh channel and drops the previous one, so a broken channel is
  // destroyed by the next attempt.
  channel_ = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_CURRENT_THREAD);
  channel_->setListener(this);
  if (!channel_->connect(kChannelId)) return false;
  windowProxy_->onStatusChanged(CONNECTED_TO_SERVICE);
  // The connected status is handed to the proxy before reading resumes, so it is queued ahead of
  // any message from this channel.
  channel_->resume();
  return true;
}

// Without a loop of its own (the agent was never started on one) the agent
// has nothing to retry on, and stays down.
void UserSessionAgent::scheduleReconnect() {
  // The closure captures this; the destructor stops reconnect_ so that it never outlives the
  // agent.
  reconnect_.schedule([this] {
    if (!connectChannel()) scheduleReconnect();
  });
}

void UserSessionAgent::sendMessage(proto::internal::UiToService message) {
  DCHECK(onAgentThread());
  LOG(INFO) << "UiToServer ";
  // outgoing_ is reused for every send: it is cleared first so that fields from an earlier message
  // or kill request do not carry over.
  outgoing_.Clear();
  outgoing_.MergeFrom(message);
  sendOutgoing("message");
}

void UserSessionAgent::killClient(uint32_t clientId) {
  DCHECK(onAgentThread());
  LOG(INFO) << "Kill client request: " << clientId;
  outgoing_.Clear();
  outgoing_.mutable_kill_session()->set_id(clientId);
  sendOutgoing("kill request");
}

void UserSessionAgent::sendOutgoing(const char* what) {
  if (!channel_ || !channel_->isConnected()) {
    // The service is not there to hear it; the link's own loss (if any) was
    // reported when it happened.
    LOG(WARNING) << "Session link to the service is down; " << what << " dropped";
    return;
  }
  // Serialization happens only once the link is known to be up, so a dropped message costs nothing
  // beyond the log line.
  const std::string bytes = outgoing_.SerializeAsString();
  channel_->send(base::ByteBuffer(bytes.begin(), bytes.end()));
}

void UserSessionAgent::onIpcDisconnected() {
  DCHECK(onAgentThread());
  // On a break the status is reported straight away, but the retries scheduled below report
  // nothing until one connects.
  windowProxy_->onStatusChanged(SERVICE_CONNECTION_LOST);
  // The sessions lived in the service: a restarted one has none of them, and
  // will neither end them nor report their end. Once cleared, the window
  // leaves its "being controlled" state, and a controller that comes back
  // with its guid is a new session, not a repeat.
  if (!clients_.empty()) {
    // Clearing an already empty list would report nothing new, so the report is sent only when
    // someone was listed.
    clients_.clear();
    windowProxy_->onClientListChanged(clients_);
  }
  // The broken channel is replaced by the next attempt, never inside its own
  // callback.
  scheduleReconnect();
}

void UserSessionAgent::onIpcMessageReceived(const base::ByteBuffer& buffer) {
  DCHECK(onAgentThread());
  // incoming_ is reused, and the branches below read it after parsing; onConnectEvent and
  // onDisconnectEvent also forward it to the window.
  incoming_.Clear();
  if (!incoming_.ParseFromArray(buffer.data(), static_cast<int>(buffer.size()))) {
    LOG(ERROR) << "Invalid message from service";
    return;
  }
  // Only the first field found is handled, in this order; for example, a message carrying both a
  // connect event and credentials reaches only onConnectEvent.
  if (incoming_.has_connect_event()) {
    onConnectEvent();
  } else if (incoming_.has_disconnect_event()) {
    onDisconnectEvent();
  } else if (incoming_.has_credentials()) {
    windowProxy_->onCredentialsChanged(incoming_.credentials());
  } else if (incoming_.has_router_state()) {
    windowProxy_->onRouterStateChanged(incoming_.router_state());
  } else if (incoming_.has_request_event() || incoming_.has_server_request_info() ||
             incoming_.has_current_path_request() || incoming_.has_authenticator_state() ||
             incoming_.has_clipboard_file_event() || incoming_.has_common_commands()) {
    windowProxy_->onServiceMessage(incoming_);
  } else {
    LOG(ERROR) << "Unhandled message from service";
  }
}

void UserSessionAgent::onConnectEvent() {
  LOG(INFO) << "Connect event received";
  const auto& event = incoming_.connect_event();
  std::string connectCode;
  std::string guid;
  int32_t sessionType = 0;
  Json::Value root;
  // If the JSON does not parse, connectCode and guid stay empty and sessionType stays 0, so it
  // becomes exactly kQuickSessionBit.
  if (base::parseJson(event.jsondata(), &root)) {
    base::readJsonString(root, "local_connect_code", &connectCode);
    base::readJsonInt(root, "session_type", &sessionType);
    base::readJsonString(root, "guid", &guid);
  }
  sessionType |= kQuickSessionBit;

  // A repeat of a known controller adds nothing; the same peer code opening
  // the same kind of session again (quick or not) replaces its older session.
  for (const Client& client : clients_) {
    if (client.guid == guid) return;
    // Both sides carry the quick bit here, so for example a listed type of 1 against an incoming
    // type of 0x21 matches, because 1 | 0x20 equals 0x21.
    if (client.local_connect_code == connectCode && (client.session_type | kQuickSessionBit) == sessionType) {
      // The older client is not removed here; it leaves clients_ only when the service sends its
      // disconnect event.
      killClient(client.id);
      break;
    }
  }
  // The list keeps the event's own session_type, without the quick bit added above.
  clients_.push_back(Client::fromConnectEvent(event.id(), event.jsondata()));
  windowProxy_->onClientListChanged(clients_);
  windowProxy_->onServiceMessage(incoming_);
}

void UserSessionAgent::onDisconnectEvent() {
  LOG(INFO) << "Disconnect event received";
  const uint32_t id = incoming_.disconnect_event().id();
  // An id that is not listed removes nothing, yet the list is still reported and the event is
  // still forwarded below.
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->id == id) {
      clients_.erase(it);
      break;
    }
  }
  windowProxy_->onClientListChanged(clients_);
  windowProxy_->onServiceMessage(incoming_);
}

// ---- UserSessionWindowProxy --------------------------------------------

UserSessionWindowProxy::UserSessionWindowProxy(std::shared_ptr<base::TaskRunner> runner, UserSessionWindow* window)
    : runner_(std::move(runner)), window_(window) {}

void UserSessionWindowProxy::onStatusChanged(UserSessionAgent::Status status) {
  // Capturing shared_from_this() keeps the proxy alive until the posted task has run, even if the
  // agent has released its pointer.
  base::runOnRunner(*runner_, [self = shared_from_this(), status] {
    if (self->window_) self->window_->onStatusChanged(status);
  });
}

void UserSessionWindowProxy::onClientListChanged(const std::vector<UserSessionAgent::Client>& clients) {
  base::runOnRunner(*runner_, [self = shared_from_this(), clients] {
    if (self->window_) self->window_->onClientListChanged(clients);
  });
}

void UserSessionWindowProxy::onCredentialsChanged(const proto::internal::Credentials& credentials) {
  base::runOnRunner(*runner_, [self = shared_from_this(), credentials] {
    if (self->window_) self->window_->onCredentialsChanged(credentials);
  });
}

void UserSessionWindowProxy::onRouterStateChanged(const proto::internal::RouterState& routerState) {
  base::runOnRunner(*runner_, [self = shared_from_this(), routerState] {
    if (self->window_) self->window_->onRouterStateChanged(routerState);
  });
}

void UserSessionWindowProxy::onServiceMessage(const proto::internal::ServiceToUi& message) {
  base::runOnRunner(*runner_, [self = shared_from_this(), message] {
    if (self->window_) self->window_->onServiceMessage(message);
  });
}

// ---- UserSessionAgentProxy ----------------------------------------------

class UserSessionAgentProxy::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(std::shared_ptr<base::TaskRunner> runner, std::unique_ptr<UserSessionAgent> agent)
      : runner_(std::move(runner)), agent_(std::move(agent)) {}

  void start() {
    base::runOnRunner(*runner_, [self = shared_from_this()] {
      // agent_ is null once stop() has run, so a request that arrives after that does nothing.
      if (self->agent_) self->agent_->start();
    });
  }

  void sendMessage(proto::internal::UiToService message) {
    // The message is moved into the task and then into the agent, so the agent receives the
    // caller's message without a copy being made.
    base::runOnRunner(*runner_, [self = shared_from_this(), message = std::move(message)]() mutable {
      if (self->agent_) self->agent_->sendMessage(std::move(message));
    });
  }

  void killClient(uint32_t clientId) {
    base::runOnRunner(*runner_, [self = shared_from_this(), clientId] {
      if (self->agent_) self->agent_->killClient(clientId);
    });
  }

  // The agent is destroyed on its own thread.
  void stop() {
    // Resetting agent_ inside the task runs the agent's destructor, which stops the timer and
    // disconnects the channel on the agent's runner.
    base::runOnRunner(*runner_, [self = shared_from_this()] { self->agent_.reset(); });
  }

 private:
  std::shared_ptr<base::TaskRunner> runner_;
  std::unique_ptr<UserSessionAgent> agent_;
};

UserSessionAgentProxy::UserSessionAgentProxy(std::shared_ptr<base::TaskRunner> agentRunner,
                                             std::unique_ptr<UserSessionAgent> agent)
    : impl_(std::make_shared<Impl>(std::move(agentRunner), std::move(agent))) {}

// The destructor only posts the stop; the task's own reference keeps Impl and the agent alive
// until it runs.
UserSessionAgentProxy::~UserSessionAgentProxy() { impl_->stop(); }

void UserSessionAgentProxy::start() { impl_->start(); }

void UserSessionAgentProxy::sendMessage(proto::internal::UiToService message) {
  impl_->sendMessage(std::move(message));
}

void UserSessionAgentProxy::killClient(uint32_t clientId) { impl_->killClient(clientId); }

}  // namespace host
