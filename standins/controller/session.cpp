#include "standins/controller/session.h"

#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "base/json.h"
#include "peer/peer_link.h"
#include "peer/relay_client.h"
#include "peer/relay_token.h"
#include "peer/router_client.h"
#include "standins/controller/mqtt_link.h"
#include "standins/controller/session_events.h"

namespace controller {

namespace {

constexpr int kExitOpened = 0;
constexpr int kExitTimedOut = 1;
constexpr int kExitUnreachable = 3;
constexpr int kExitRefused = 4;

// How long to wait before asking again while the router's pool is empty: a
// relay that has just started registers its keys within a moment.
constexpr auto kPoolRetry = std::chrono::milliseconds(200);

void emit(const Json::Value& event) { std::cout << base::writeCompactJson(event) << std::endl; }

void emitError(const std::string& stage, const std::string& what) {
  Json::Value event;
  event["event"] = "error";
  event["stage"] = stage;
  event["what"] = what;
  emit(event);
}

std::string madeUpSession() {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string id = "zrc-";
  for (int i = 0; i < 16; ++i) id += kHex[random() % 16];
  return id;
}

std::string thisComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "zr-controller";
  return name;
}

// Runs |io|'s handlers on this thread until |done| holds or nothing is left.
void runUntil(asio::io_context& io, const bool& done) {
  io.restart();
  while (!done && io.run_one()) {
  }
}

// Sends one signalling request and waits for its reply (msgId + 1) on the
// controller's topic; the reply's inner message, or null on time-out.
Json::Value signal(MqttLink& link, const Options& options, const std::string& topic, Json::Value inner) {
  const int msgId = inner["msgId"].asInt();
  Json::Value envelope;
  envelope["clientId"] = options.clientId;
  envelope["msgType"] = 1100;
  envelope["sourceCode"] = options.sourceCode;
  envelope["message"] = base::writeCompactJson(inner);
  if (!link.publish(topic, base::writeCompactJson(envelope))) return Json::Value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  std::string payload;
  while (link.next(deadline, &payload)) {
    Json::Value replyEnvelope, reply;
    std::string replyText;
    if (!base::parseJson(payload, &replyEnvelope) || !base::readJsonString(replyEnvelope, "message", &replyText) ||
        !base::parseJson(replyText, &reply) || !reply.isObject()) {
      std::cerr << "zr-controller: ignoring an unreadable message (" << payload.size() << " bytes)" << std::endl;
      continue;
    }
    int32_t replyId = 0;
    std::string session;
    if (base::readJsonInt(reply, "msgId", &replyId) && replyId == msgId + 1 &&
        base::readJsonString(reply, "session", &session) && session == inner["session"].asString()) {
      return reply;
    }
  }
  return Json::Value();
}

// Follows the peer link: turns the handshake's outcome and the host's
// session states into events. Main thread (the io_context runs there); owned
// by runSession, which outlives the link's handlers.
class SessionWatcher : public peer::PeerLink::Listener {
 public:
  void onLinkOpened(peer::PeerLink*) override {
    Json::Value event;
    event["event"] = "authenticated";
    emit(event);
  }

  void onLinkMessage(peer::PeerLink* link, std::string payload) override {
    // Anything but a state text is the session's own data, not followed here.
    const std::optional<HostStateEvent> state = readHostState(payload);
    if (!state) return;
    if (state->opened) opened_ = true;
    emit(state->event);
    if (state->final) end(link, state->refused ? kExitRefused : kExitOpened);
  }

  void onLinkClosed(peer::PeerLink* link, const std::string& reason) override {
    if (finished_) return;
    finished_ = true;
    Json::Value event;
    const peer::ClientHandshake* handshake = link->clientHandshake();
    if (!opened_ && handshake && handshake->status() == peer::HandshakeStatus::kFailed) {
      event["event"] = "refused";
      switch (handshake->error()) {
        case peer::HandshakeError::kWrongPassword:
          event["reason"] = "wrongPassword";
          if (handshake->attemptsLeft() >= 0) event["attemptsLeft"] = handshake->attemptsLeft();
          break;
        case peer::HandshakeError::kLocked:
          event["reason"] = "locked";
          break;
        default:
          event["reason"] = peer::describeHandshakeError(handshake->error());
          break;
      }
      if (handshake->retryAfterSeconds() >= 0) event["retryAfterSeconds"] = handshake->retryAfterSeconds();
      exitCode_ = kExitRefused;
    } else {
      event["event"] = "closed";
      event["reason"] = reason;
      exitCode_ = opened_ ? kExitOpened : kExitTimedOut;
    }
    emit(event);
  }

  // The hold time is over: leave the session.
  void holdElapsed(peer::PeerLink* link) {
    if (finished_) return;
    Json::Value event;
    event["event"] = "closed";
    event["reason"] = "hold time over";
    emit(event);
    end(link, opened_ ? kExitOpened : kExitTimedOut);
  }

  bool finished() const { return finished_; }
  int exitCode() const { return exitCode_; }

 private:
  void end(peer::PeerLink* link, int exitCode) {
    finished_ = true;
    exitCode_ = exitCode;
    link->close();
  }

  bool opened_ = false;
  bool finished_ = false;
  int exitCode_ = kExitTimedOut;
};

}  // namespace

int runSession(const Options& options) {
  asio::io_context io;
  std::error_code parseError;
  asio::ip::tcp::endpoint router;
  {
    const auto colon = options.router.rfind(':');
    const std::string host = colon == std::string::npos ? "" : options.router.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : options.router.substr(colon + 1);
    const auto address = asio::ip::make_address(
        host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host, parseError);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (parseError || port.empty() || *end != '\0' || number <= 0 || number > 65535) {
      std::cerr << "zr-controller: --router takes IP:PORT, not \"" << options.router << "\"" << std::endl;
      return 2;
    }
    router = asio::ip::tcp::endpoint(address, static_cast<uint16_t>(number));
  }
  uint64_t hostId = 0;
  for (char c : options.code) {
    if (c >= '0' && c <= '9') hostId = hostId * 10 + static_cast<uint64_t>(c - '0');
  }

  // 1. Relay credentials from the router.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  proto::ConnectionOffer offer;
  std::string routerProblem;
  {
    peer::RouterClient client(io, router, std::chrono::milliseconds(options.timeoutMs));
    for (;;) {
      bool answered = false;
      std::error_code error;
      client.requestConnection(hostId, [&](std::error_code e, proto::ConnectionOffer o) {
        error = e;
        offer = std::move(o);
        answered = true;
      });
      runUntil(io, answered);
      if (error) {
        routerProblem = error.message();
      } else if (offer.error_code() == proto::ConnectionOffer::SUCCESS) {
        break;
      } else {
        routerProblem = proto::ConnectionOffer::ErrorCode_Name(offer.error_code());
      }
      // An empty pool fills once a relay has registered; anything else is final.
      if (error || offer.error_code() != proto::ConnectionOffer::KEY_POOL_EMPTY ||
          std::chrono::steady_clock::now() + kPoolRetry >= deadline) {
        emitError("router", routerProblem);
        return kExitUnreachable;
      }
      std::this_thread::sleep_for(kPoolRetry);
    }
  }
  {
    Json::Value event;
    event["event"] = "offer";
    event["relay"] = offer.relay_credentials().host() + ":" + std::to_string(offer.relay_credentials().port());
    emit(event);
  }

  // 2 and 3. Signalling over the broker.
  const std::string host = options.brokerHost.empty() ? "127.0.0.1" : options.brokerHost;
  const int port = options.brokerPort > 0 ? options.brokerPort : 1883;
  const std::string parent = options.parentTopic.empty() ? "Topic_remote" : options.parentTopic;
  MqttLink link(options.clientId);
  const int connected =
      link.connect(host, port, options.user, options.password, std::chrono::milliseconds(options.timeoutMs));
  if (connected != 0) {
    emitError("broker", connected < 0 ? "unreachable" : "refused (code " + std::to_string(connected) + ")");
    return kExitUnreachable;
  }
  const std::string topic = parent + "/p2p/" + options.pcClientId;
  const std::string session = options.session.empty() ? madeUpSession() : options.session;
  const std::string userName = options.userName.empty() ? thisComputerName() : options.userName;

  Json::Value start;
  start["msgId"] = 100;
  start["session"] = session;
  start["type"] = "remote";
  start["relayVer"] = 2;
  start["networkConnectionType"] = 0;
  peer::writeRelaySignal(offer.relay_credentials(), &start);
  Json::Value account;
  account["msgId"] = 200;
  account["session"] = session;
  account["type"] = "remote";
  // No password material over the broker: the password is proved on the relay.
  account["userN"] = userName;
  account["userS"] = "";
  account["userV"] = "";
  for (const Json::Value& request : {start, account}) {
    const Json::Value reply = signal(link, options, topic, request);
    Json::Value event;
    event["event"] = "signal";
    event["msgId"] = request["msgId"].asInt() + 1;
    if (reply.isNull()) {
      event["err"] = "no reply";
      emit(event);
      return kExitTimedOut;
    }
    int32_t err = -1;
    base::readJsonInt(reply, "err", &err);
    event["err"] = err;
    if (reply.isMember("errMsg")) event["errMsg"] = base::jsonString(reply, "errMsg");
    emit(event);
    if (err != 0) return kExitRefused;
  }

  // 4. The relay, then the handshake and the session.
  peer::RelayClient relay(io);
  std::error_code joinError;
  asio::ip::tcp::socket socket(io);
  bool joined = false;
  relay.join(offer.relay_credentials(), [&](std::error_code error, asio::ip::tcp::socket paired) {
    joinError = error;
    socket = std::move(paired);
    joined = true;
  });
  runUntil(io, joined);
  if (!joined || joinError) {
    emitError("relay", joined ? joinError.message() : "no answer");
    return kExitUnreachable;
  }

  peer::ClientHandshake::Options handshake;
  handshake.connection_code = options.code;
  handshake.password = options.sessionPassword;
  handshake.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
  handshake.response.set_os_name("Linux");
  handshake.response.set_computer_name(userName);
  handshake.response.set_cpu_cores(std::thread::hardware_concurrency());
  handshake.response.mutable_version()->set_major(1);
  SessionWatcher watcher;
  auto peerLink = peer::PeerLink::startClient(std::move(socket), std::move(handshake), &watcher);
  asio::steady_timer hold(io);
  if (options.holdMs > 0) {
    hold.expires_after(std::chrono::milliseconds(options.holdMs));
    hold.async_wait([&](std::error_code error) {
      if (!error) watcher.holdElapsed(peerLink.get());
    });
  }
  io.restart();
  while (!watcher.finished() && io.run_one()) {
  }
  hold.cancel();
  peerLink->close();
  peerLink.reset();
  // Let the closed link's pending handlers run down before the watcher goes.
  io.restart();
  io.poll();
  return watcher.exitCode();
}

}  // namespace controller
