/*
 * Drives one connection attempt through its steps on one asio io_context. It asks the relay router
 * for an offer, connects to the MQTT broker, and exchanges signalling messages 100/101 and then
 * 200/201 with the PC through it. It then joins the relay with the offered credentials, runs a
 * client handshake over a PeerLink and waits for the host to admit it. Each step owns its client
 * object, all steps share one step timer, and stopSteps drops them together. Every callback holds
 * a weak_ptr to alive_ and does nothing once close sets it false or the pipeline is gone, and
 * finished_ makes fail report only once.
 */
#include "viewer/core/connect_pipeline.h"

#include <thread>

#include "base/json.h"
#include "base/logging.h"
#include "peer/crypto.h"
#include "peer/relay_token.h"
#include "viewer/core/mqtt_link.h"

namespace viewer {

namespace {

// How long to wait before asking again while the router's pool is empty: a
// relay that has just started registers its keys within a moment.
constexpr auto kPoolRetry = std::chrono::milliseconds(200);
constexpr int kSignallingMessageType = 1100;

// Used when the target gives no session: the prefix followed by 16 lowercase hex digits from 8
// random bytes, each byte split into its high and low nibble.
std::string madeUpSession() {
  static const char kHex[] = "0123456789abcdef";
  std::string id = "zrv-";
  for (unsigned char byte : peer::randomBytes(8)) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xf];
  }
  return id;
}

// Keeps only the digit characters of the code and reads them as one decimal number, so formatting
// is skipped; e.g. "123 456 789" gives 123456789.
uint64_t hostIdOf(const std::string& code) {
  uint64_t id = 0;
  for (char c : code) {
    if (c >= '0' && c <= '9') id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id;
}

}  // namespace

// Splits at the last colon, so an IPv6 literal has to be bracketed: [::1]:4000 gives host ::1 once
// the brackets are stripped, and port 4000. A leading colon, or a port that is empty, not all
// digits or outside 1 to 65535, returns nullopt. A literal address is used directly; anything else
// is resolved synchronously on a private io_context, blocking the caller, and the first result is
// taken.
std::optional<asio::ip::tcp::endpoint> parseHostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number <= 0 || number > 65535) return std::nullopt;
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (!error) return asio::ip::tcp::endpoint(address, static_cast<uint16_t>(number));
  // A name: resolved once, here (the router is asked once per connection).
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, port, error);
  if (error || results.empty()) return std::nullopt;
  return results.begin()->endpoint();
}

// Fills in defaults for an empty session and parent topic; onSignal requires this session id in
// every reply.
ConnectPipeline::ConnectPipeline(asio::io_context& io, ConnectTarget target, Listener* listener)
    : io_(io), target_(std::move(target)), listener_(listener), stepTimer_(io) {
  if (target_.session.empty()) target_.session = madeUpSession();
  if (target_.parentTopic.empty()) target_.parentTopic = "Topic_remote";
}

ConnectPipeline::~ConnectPipeline() { close(); }

// Sets alive_ to false before anything else, so callbacks already queued on io_ find it false and
// return. Nothing is reported to the listener.
void ConnectPipeline::close() {
  finished_ = true;
  *alive_ = false;
  stopSteps();
  if (link_) {
    link_->close();
    link_.reset();
  }
}

// Cancelling the timer completes its pending wait with an error, and every handler here ignores a
// wait that ends with an error.
void ConnectPipeline::stopSteps() {
  stepTimer_.cancel();
  router_.reset();
  relay_.reset();
  // Joins libmosquitto's thread; its notifier only posts, so it never waits
  // for this thread.
  mqtt_.reset();
}

// Announces signalling, then gives the router one step timeout from now; routerDeadline_ also
// bounds the retries while the key pool is empty.
void ConnectPipeline::start() {
  listener_->onStage(Stage::kSignalling);
  router_ = std::make_unique<peer::RouterClient>(io_, target_.router, target_.stepTimeout);
  routerDeadline_ = std::chrono::steady_clock::now() + target_.stepTimeout;
  askRouter();
}

// Runs again from the retry timer; each call is one more request on the same RouterClient.
void ConnectPipeline::askRouter() {
  router_->requestConnection(hostIdOf(target_.code), [this, alive = std::weak_ptr<bool>(alive_)](
                                                         std::error_code error, proto::ConnectionOffer offer) {
    if (auto live = alive.lock(); live && *live) onRouterAnswer(error, std::move(offer));
  });
}

// An empty pool is retried after kPoolRetry only while that wait still ends before
// routerDeadline_; e.g. with a 5 s step timeout no retry is scheduled once more than 4.8 s have
// passed, and the empty pool then fails the SUCCESS check below as kRelayUnreachable.
void ConnectPipeline::onRouterAnswer(std::error_code error, proto::ConnectionOffer offer) {
  if (error) return fail(FailureKind::kRelayUnreachable, "the router did not answer: " + error.message());
  if (offer.error_code() == proto::ConnectionOffer::KEY_POOL_EMPTY &&
      std::chrono::steady_clock::now() + kPoolRetry < routerDeadline_) {
    // A relay registers its keys shortly after it starts.
    stepTimer_.expires_after(kPoolRetry);
    stepTimer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](std::error_code e) {
      if (auto live = alive.lock(); !e && live && *live) askRouter();
    });
    return;
  }
  if (offer.error_code() != proto::ConnectionOffer::SUCCESS) {
    return fail(FailureKind::kRelayUnreachable,
                "the router has no relay: " + proto::ConnectionOffer::ErrorCode_Name(offer.error_code()));
  }
  // credentials_ are kept for message 100 and for joining the relay; the router client is no
  // longer needed.
  credentials_ = offer.relay_credentials();
  router_.reset();
  listener_->onOffer(credentials_.host() + ":" + std::to_string(credentials_.port()));
  connectBroker();
}

void ConnectPipeline::connectBroker() {
  step_ = Step::kBroker;
  // startConnect only begins the connection; its result arrives through the notifier. The step
  // timer armed below bounds the whole connect, and sendSignal re-arms it once the broker accepts.
  mqtt_ = std::make_unique<MqttLink>(target_.clientId);
  // Called on libmosquitto's thread: hand over to this one.
  mqtt_->setNotifier([this, alive = std::weak_ptr<bool>(alive_)] {
    asio::post(io_, [this, alive] {
      if (auto live = alive.lock(); live && *live) onBrokerEvent();
    });
  });
  if (!mqtt_->startConnect(target_.brokerHost, target_.brokerPort, target_.brokerUser, target_.brokerPassword)) {
    return fail(FailureKind::kBrokerUnreachable, "the broker at " + target_.brokerHost + ":" +
                                                     std::to_string(target_.brokerPort) + " cannot be reached");
  }
  armStepTimer(target_.stepTimeout, FailureKind::kBrokerUnreachable,
               "the broker at " + target_.brokerHost + ":" + std::to_string(target_.brokerPort) + " did not answer");
}

// One notification may stand for several events, so the connect result is settled first and then
// every queued message is drained. A connectResult below zero is not known yet and waits for a
// later notification; zero starts signalling with 100. The loop rechecks mqtt_ and finished_ each
// round because onSignal can fail or join the relay, and both reset mqtt_.
void ConnectPipeline::onBrokerEvent() {
  if (finished_ || !mqtt_) return;
  if (!brokerConnected_) {
    const int result = mqtt_->connectResult();
    if (result < 0) return;
    if (result != 0)
      return fail(FailureKind::kBrokerUnreachable, "the broker refused (code " + std::to_string(result) + ")");
    brokerConnected_ = true;
    step_ = Step::kSignalling;
    sendSignal(100);
  }
  while (mqtt_ && !finished_) {
    std::optional<std::string> payload = mqtt_->take();
    if (!payload) break;
    Json::Value envelope, reply;
    std::string text;
    // The outer envelope's message field is itself JSON text: both layers must parse and the inner
    // one must be an object.
    if (!base::parseJson(*payload, &envelope) || !base::readJsonString(envelope, "message", &text) ||
        !base::parseJson(text, &reply) || !reply.isObject()) {
      LOG(WARNING) << "Signalling: an unreadable message of " << payload->size() << " bytes dropped";
      continue;
    }
    onSignal(reply);
  }
}

// Message 100 carries the relay credentials written by writeRelaySignal; 200 carries the user name
// with empty userS and userV. The inner object is serialized into the envelope's message field,
// the same two layers that onBrokerEvent reads back. The topic is the parent topic, /p2p/ and the
// PC's client id.
void ConnectPipeline::sendSignal(int msgId) {
  Json::Value inner;
  inner["msgId"] = msgId;
  inner["session"] = target_.session;
  inner["type"] = "remote";
  if (msgId == 100) {
    inner["relayVer"] = 2;
    inner["networkConnectionType"] = 0;
    peer::writeRelaySignal(credentials_, &inner);
  } else {
    // No password material over the broker: it is proved on the relay.
    inner["userN"] = target_.userName;
    inner["userS"] = "";
    inner["userV"] = "";
  }
  Json::Value envelope;
  envelope["clientId"] = target_.clientId;
  envelope["msgType"] = kSignallingMessageType;
  envelope["sourceCode"] = target_.sourceCode;
  envelope["message"] = base::writeCompactJson(inner);
  if (!mqtt_->publish(target_.parentTopic + "/p2p/" + target_.pcClientId, base::writeCompactJson(envelope))) {
    return fail(FailureKind::kBrokerUnreachable, "publishing signalling " + std::to_string(msgId) + " failed");
  }
  // The awaited reply is always msgId + 1. Re-arming the step timer replaces the broker's deadline
  // or the previous signal's.
  awaitedReply_ = msgId + 1;
  // No 101 in time: nothing answers for the PC. A 201 that does not come
  // after a 101 is the PC's fault as much.
  armStepTimer(target_.stepTimeout, FailureKind::kPcOffline,
               "no reply " + std::to_string(awaitedReply_) + " from the PC in time");
}

// Only the awaited reply for this session gets through. err starts at -1, so a reply whose err is
// not read as 0 ends the attempt. errMsg is cut to 256 bytes before it is passed on. Reply 101
// leads to 200; reply 201 clears the awaited id, stops the timer and moves on to the relay.
void ConnectPipeline::onSignal(const Json::Value& reply) {
  int32_t msgId = 0;
  std::string session;
  if (!base::readJsonInt(reply, "msgId", &msgId) || msgId != awaitedReply_ ||
      !base::readJsonString(reply, "session", &session) || session != target_.session) {
    return;  // another session's or a repeated reply
  }
  int32_t err = -1;
  base::readJsonInt(reply, "err", &err);
  std::string errMsg;
  base::readJsonString(reply, "errMsg", &errMsg);
  if (errMsg.size() > 256) errMsg.resize(256);
  listener_->onSignalReply(msgId, err, errMsg);
  if (err != 0) {
    return fail(FailureKind::kProtocolError, "the PC answered " + std::to_string(msgId) + " with error " +
                                                 std::to_string(err) + (errMsg.empty() ? "" : " (" + errMsg + ")"));
  }
  if (msgId == 101) return sendSignal(200);
  awaitedReply_ = 0;
  stepTimer_.cancel();
  joinRelay();
}

// Joins with the offered credentials. On success the socket carries a client handshake with the
// code and password, and the link reports back to this object through onLinkOpened, onLinkMessage
// and onLinkClosed.
void ConnectPipeline::joinRelay() {
  step_ = Step::kRelay;
  listener_->onStage(Stage::kJoiningRelay);
  // The host joined the relay when it took 100; signalling is done.
  mqtt_.reset();
  relay_ = std::make_unique<peer::RelayClient>(io_, target_.stepTimeout);
  relay_->join(credentials_,
               [this, alive = std::weak_ptr<bool>(alive_)](std::error_code error, asio::ip::tcp::socket socket) {
                 auto live = alive.lock();
                 if (!live || !*live) return;
                 if (error) return fail(FailureKind::kRelayUnreachable, "joining the relay failed: " + error.message());
                 relay_.reset();
                 step_ = Step::kHandshake;
                 listener_->onStage(Stage::kHandshake);
                 peer::ClientHandshake::Options handshake;
                 handshake.connection_code = target_.code;
                 handshake.password = target_.password;
                 handshake.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
                 handshake.response.set_os_name("Linux");
                 handshake.response.set_computer_name(target_.userName);
                 // std::thread::hardware_concurrency returns 0 when the count is not known.
                 handshake.response.set_cpu_cores(std::thread::hardware_concurrency());
                 handshake.response.mutable_version()->set_major(1);
                 peer::PeerLink::Timing timing;
                 timing.handshake = target_.stepTimeout;
                 link_ = peer::PeerLink::startClient(std::move(socket), std::move(handshake), this, timing);
               });
}

// Only authentication is done here; admission comes later as a session-state payload.
void ConnectPipeline::onLinkOpened(peer::PeerLink*) { listener_->onAuthenticated(); }

// Session-state payloads are handled both before and after admission. Other payloads are dropped
// until admission, and payloads of unknown kind are dropped even after it. The listener sees each
// state as read, and onHostStateText then acts on it unless the listener's call has finished the
// attempt.
void ConnectPipeline::onLinkMessage(peer::PeerLink*, std::string payload) {
  if (finished_) return;
  const peer::SessionPayload read = peer::readSessionPayload(payload);
  if (read.kind == peer::PayloadKind::kSessionState) {
    const std::optional<HostState> state = readHostState(read.body);
    if (!state) {
      LOG(WARNING) << "Session: a state text that does not read dropped (" << read.body.size() << " bytes)";
      return;
    }
    step_ = Step::kHostState;
    listener_->onHostStateRead(*state);
    if (!finished_) onHostStateText(*state);
    return;
  }
  if (!admitted_) {
    LOG(WARNING) << "Session: a " << peer::describePayloadKind(read.kind) << " payload before admission dropped";
    return;
  }
  if (read.kind == peer::PayloadKind::kUnknown) {
    LOG(WARNING) << "Session: a payload of no known kind dropped (" << payload.size() << " bytes)";
    return;
  }
  listener_->onPayload(read.kind, read.body, payload.size());
}

// After admission every state goes to the listener unchanged. Before it, a state either advances
// the attempt or ends it: kEnded maps wayland to kWaylandHost, desktopAgent and desktopFailed to
// kNoDesktop, and any other reason to a refusal.
void ConnectPipeline::onHostStateText(const HostState& state) {
  if (admitted_) return listener_->onHostState(state);
  switch (state.kind) {
    case HostStateKind::kWaitConsent:
      return listener_->onStage(Stage::kWaitingForConsent);
    case HostStateKind::kAdmitted:
      admitted_ = true;
      return listener_->onAdmitted();
    case HostStateKind::kRefused:
      // The PC's user did not answer in time: not a refusal.
      return fail(state.reason == "WAIT_AGREE_TIMEOUT" ? FailureKind::kNoAnswerFromUser : FailureKind::kRefusedByUser,
                  "the PC refused: " + state.reason);
    case HostStateKind::kEnded:
      if (state.reason == "wayland") return fail(FailureKind::kWaylandHost, "the PC runs a Wayland session");
      if (state.reason == "desktopAgent" || state.reason == "desktopFailed") {
        return fail(FailureKind::kNoDesktop, "the PC's desktop cannot be shown: " + state.reason);
      }
      return fail(FailureKind::kRefusedByUser, "the PC ended the session before letting us in: " + state.reason);
    case HostStateKind::kDesktopUnavailable:
      return fail(FailureKind::kNoDesktop, "the PC has no desktop: " + state.reason);
  }
}

// After admission a close is a lost link, not a failure: the steps stop and onLinkLost is called
// instead of onFailed. Before it, a failed handshake maps to a wrong password (with attempts left
// and a retry delay), a lockout (a retry delay only, attempts -1) or a protocol error. Any other
// close counts as relay trouble.
void ConnectPipeline::onLinkClosed(peer::PeerLink* link, const std::string& reason) {
  if (finished_) return;
  if (admitted_) {
    finished_ = true;
    stopSteps();
    return listener_->onLinkLost(reason);
  }
  const peer::ClientHandshake* handshake = link->clientHandshake();
  if (handshake && handshake->status() == peer::HandshakeStatus::kFailed) {
    switch (handshake->error()) {
      case peer::HandshakeError::kWrongPassword:
        return fail(FailureKind::kWrongPassword, "wrong password", handshake->attemptsLeft(),
                    handshake->retryAfterSeconds());
      case peer::HandshakeError::kLocked:
        return fail(FailureKind::kLockedOut, "locked after wrong passwords", -1, handshake->retryAfterSeconds());
      default:
        return fail(FailureKind::kProtocolError,
                    std::string("the handshake failed: ") + peer::describeHandshakeError(handshake->error()));
    }
  }
  fail(FailureKind::kRelayUnreachable, "the link closed before the PC let us in: " + reason);
}

// Returns false before admission or when there is no link, so nothing is sent to the host before
// it lets the viewer in.
bool ConnectPipeline::send(std::string_view payload) { return admitted_ && link_ && link_->send(payload); }

std::size_t ConnectPipeline::pendingWriteBytes() const { return link_ ? link_->pendingWriteBytes() : 0; }

// Re-arming replaces the earlier deadline, because expires_after cancels the wait already pending.
// The detail is moved into the handler and used only if the wait completes without error while the
// pipeline is alive.
void ConnectPipeline::armStepTimer(std::chrono::milliseconds after, FailureKind kind, std::string detail) {
  stepTimer_.expires_after(after);
  stepTimer_.async_wait(
      [this, kind, detail = std::move(detail), alive = std::weak_ptr<bool>(alive_)](std::error_code error) {
        if (auto live = alive.lock(); !error && live && *live) fail(kind, detail);
      });
}

// Reports only once, because finished_ blocks later calls and stops the message handlers. Every
// step is stopped and the link closed before onFailed, and step_ tells the listener which step the
// attempt was in.
void ConnectPipeline::fail(FailureKind kind, std::string detail, int attemptsLeft, int retryAfterSeconds) {
  if (finished_) return;
  finished_ = true;
  stopSteps();
  if (link_) {
    link_->close();
    link_.reset();
  }
  Failure failure{kind, attemptsLeft, retryAfterSeconds, std::move(detail)};
  LOG(INFO) << "Connecting failed: " << failure.detail;
  listener_->onFailed(failure, step_);
}

}  // namespace viewer
