// The host service: serves the companion's session and console links
// (host_service/links), joins the relay that a controller's "loginRelay"
// names, and runs each controller's session (session_manager.h).
//
// Console commands and their answers (the console turns each answer into the
// controller's signalling reply):
//   "MqttState"      recorded; no answer
//   "loginRelay"     the relay credentials ("relayIp", "relayPort",
//                    "relayToken") are read and the host starts joining the
//                    relay; answered at once with "err" 0 (or 1 and "errMsg"
//                    for unreadable credentials, 2 when too many joins wait)
//   "connectRelay"   "userN" names the controller; "errCode" 0 when the host
//                    knows the signalling session, 1 otherwise. The
//                    password's verdict travels over the relay, never here.
//   "reconnectRelay" answered with "session" and "clientId"
//
// Thread: the single I/O thread that runs the io_context given at
// construction; every call on it. Owner: main(), or a test.
#pragma once

#include <asio.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host_service/links/link_server.h"
#include "host_service/links/service_settings.h"
#include "host_service/session_manager.h"
#include "peer/login_throttle.h"
#include "peer/relay_client.h"

namespace hostsvc {

struct HostServiceOptions {
  SessionTimings timings;
  // The throttle's clock; tests step it.
  peer::LoginThrottle::Clock clock = &std::chrono::steady_clock::now;
  // Relay joins that may wait at once for their other peer.
  std::size_t maxPendingJoins = 8;
  // The controllers' desktop: the agent the service starts for each.
  DesktopOptions desktop;
};

class HostService : public LinkServer::Delegate {
 public:
  HostService(asio::io_context& io, std::filesystem::path programDir, HostServiceOptions options = {});
  ~HostService() override;

  // Makes both sockets. False, with a log line, when they cannot be made or
  // another service already serves them.
  bool start();
  // Ends every session, closes both links and removes the sockets.
  void stop();

  // A stream to a controller, as a relay join ends: the session starts.
  uint32_t startSession(asio::ip::tcp::socket socket, SessionSignal signal) {
    return sessions_.startSession(std::move(socket), std::move(signal));
  }
  const ServiceSettings& settings() const { return settings_; }
  SessionManager& sessions() { return sessions_; }

 private:
  // LinkServer::Delegate
  void onLinkConnected(Link link) override;
  void onLinkLeft(Link link) override;
  void onLinkMessage(Link link, const std::string& payload) override;

  void onSessionMessage(const std::string& payload);
  void onConsoleMessage(const std::string& payload);
  void answerLoginRelay(const Json::Value& command);
  void answerConnectRelay(const Json::Value& command);
  void answerReconnectRelay(const Json::Value& command);

  asio::io_context& io_;
  HostServiceOptions options_;
  ServiceSettings settings_;
  LinkServer links_;
  peer::LoginThrottle throttle_;
  SessionManager sessions_;
  std::unique_ptr<peer::RelayClient> relay_;
  // Signalling sessions whose relay join waits, with the controller's name
  // when message 200 gave one.
  std::map<std::string, std::string> joining_;
  Json::Value mqttState_;
};

}  // namespace hostsvc
