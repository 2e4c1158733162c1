// The steps that take a controlling device into a PC's session once it knows
// where the PC is (the cloud look-up gives the broker, the client ids and the
// router):
//   1. zr-router hands out relay credentials (an empty key pool is asked
//      again until the step's time is up);
//   2. signalling over the broker: 100 with the host's copy of the relay
//      credentials, then 200 with the name the PC's user is shown and no
//      password material (the password is proved on the relay only); each
//      waits for its reply (101, 201) on this device's p2p topic;
//   3. the relay join, then the peer handshake with the PC's connection code
//      and the password (never logged);
//   4. the host's session states until it lets this device in (or says why
//      not); from then on the channel's payloads go to the listener.
// Every way this can fail ends in exactly one Listener::onFailed with a
// typed Failure; after onAdmitted the end is onLinkLost or a final host state.
//
// Used by the viewer's session (viewer_session.h) and by zr-controller's
// session mode, which prints each step.
//
// Thread: the io_context's thread; every call and every Listener call on it;
// libmosquitto's thread only posts to it. Owner: the caller; the Listener is
// borrowed and must outlive the pipeline, and must not destroy the pipeline
// from inside one of its calls (post that instead). Destruction or close()
// ends everything without further Listener calls.
#pragma once

#include <json/json.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "peer/peer_link.h"
#include "peer/relay_client.h"
#include "peer/router_client.h"
#include "peer/session_payload.h"
#include "proto/router_peer.pb.h"
#include "viewer/core/host_messages.h"
#include "viewer/core/viewer_session.h"

namespace viewer {

class MqttLink;

struct ConnectTarget {
  asio::ip::tcp::endpoint router;
  std::string brokerHost = "127.0.0.1";
  int brokerPort = 1883;
  std::string brokerUser;
  std::string brokerPassword;  // secret
  std::string clientId;        // this device's MQTT client id
  std::string pcClientId;      // the PC's
  std::string parentTopic = "Topic_remote";
  std::string sourceCode;  // this device's own code, in the signalling envelope
  std::string code;        // the PC's connection code: the router's host id, the SRP user name
  std::string password;    // secret; empty: anonymous
  std::string userName;    // "userN": the name the PC's user is shown
  std::string session;     // the signalling session id; empty: made up
  std::chrono::milliseconds stepTimeout{15000};
};

// "host:port" (an IP address; a name is resolved) as an endpoint; nullopt
// when it is not one.
std::optional<asio::ip::tcp::endpoint> parseHostPort(const std::string& text);

class ConnectPipeline : public peer::PeerLink::Listener {
 public:
  // Where a connection failed, for a caller that reports more than the kind.
  enum class Step { kRouter, kBroker, kSignalling, kRelay, kHandshake, kHostState };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onStage(Stage stage) = 0;
    // Single steps, for a caller that reports each (zr-controller).
    virtual void onOffer(const std::string& /*relay host:port*/) {}
    virtual void onSignalReply(int /*msgId*/, int /*err*/, const std::string& /*errMsg*/) {}
    virtual void onAuthenticated() {}
    // Every state text read, before the pipeline acts on it.
    virtual void onHostStateRead(const HostState& /*state*/) {}
    // The end before the PC let this device in, and the step it ended in.
    virtual void onFailed(const Failure& failure, Step step) = 0;
    // {"state":"admitted"}: the session is open; payloads follow.
    virtual void onAdmitted() = 0;
    // A desktop or file payload after admission (the tag byte removed), and
    // the whole payload's size.
    virtual void onPayload(peer::PayloadKind kind, std::string_view body, std::size_t bytes) = 0;
    // A state text after admission ("ended", "desktopUnavailable").
    virtual void onHostState(const HostState& state) = 0;
    // The link ended after admission without a final state.
    virtual void onLinkLost(const std::string& reason) = 0;
  };

  ConnectPipeline(asio::io_context& io, ConnectTarget target, Listener* listener);
  ~ConnectPipeline() override;
  ConnectPipeline(const ConnectPipeline&) = delete;
  ConnectPipeline& operator=(const ConnectPipeline&) = delete;

  void start();
  // Sends one channel payload once admitted; false otherwise.
  bool send(std::string_view payload);
  // Bytes queued on the channel and not yet written.
  std::size_t pendingWriteBytes() const;
  // Ends every step and the link; no Listener call follows.
  void close();
  bool admitted() const { return admitted_; }

 private:
  // peer::PeerLink::Listener
  void onLinkOpened(peer::PeerLink* link) override;
  void onLinkMessage(peer::PeerLink* link, std::string payload) override;
  void onLinkClosed(peer::PeerLink* link, const std::string& reason) override;

  void askRouter();
  void onRouterAnswer(std::error_code error, proto::ConnectionOffer offer);
  void connectBroker();
  void onBrokerEvent();
  void sendSignal(int msgId);
  void onSignal(const Json::Value& reply);
  void joinRelay();
  void onHostStateText(const HostState& state);
  void armStepTimer(std::chrono::milliseconds after, FailureKind kind, std::string detail);
  void fail(FailureKind kind, std::string detail, int attemptsLeft = -1, int retryAfterSeconds = -1);
  void stopSteps();

  asio::io_context& io_;
  ConnectTarget target_;
  Listener* listener_;
  std::unique_ptr<peer::RouterClient> router_;
  std::unique_ptr<peer::RelayClient> relay_;
  std::unique_ptr<MqttLink> mqtt_;
  std::shared_ptr<peer::PeerLink> link_;
  proto::RelayCredentials credentials_;
  asio::steady_timer stepTimer_;
  Step step_ = Step::kRouter;
  std::chrono::steady_clock::time_point routerDeadline_{};
  int awaitedReply_ = 0;  // 101 or 201 while waiting for it
  bool brokerConnected_ = false;
  bool admitted_ = false;
  bool finished_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viewer
