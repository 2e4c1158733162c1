// The host service stand-in: serves the companion's session link
// (<D>/run/kelpa.ipc_ui_sos) and console link (<D>/run/kelpa.ipc_console),
// one client each at a time, answers the relay commands and plays the
// controller's side of a session. A third socket, <D>/run/zr-host-control,
// takes one-line text commands from tests and the run script (README.md).
// For an installed D the sockets live in the user's socket folder instead of
// <D>/run, and the settings are the user's (platform/file_locations.h).
//
// Everything runs on the single thread that runs the io_context given at
// construction; the object is owned by main().
#pragma once

#include <json/json.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_service/links/link_server.h"
#include "host_service/links/service_settings.h"

namespace hostservice {

using hostsvc::Link;
inline constexpr char kControlSocketName[] = "zr-host-control";
// A pending request nobody answers ends after this long; the UI's own
// countdown (60 s) normally answers first.
inline constexpr int64_t kDefaultRequestTimeoutMs = 90'000;

class HostService : public hostsvc::LinkServer::Delegate {
 public:
  HostService(asio::io_context& io, std::filesystem::path programDir);
  ~HostService() override;

  // Creates the socket folder (0700) and the three sockets (0600). False, with a log
  // line, when a socket cannot be made or another service already serves it.
  bool start();
  // Closes every client and listener and removes the socket files.
  void stop();

  // One control command line; returns the one-line reply ("ok ..." or
  // "error ...").
  std::string handleControl(const std::string& line);

 private:
  struct PendingRequest {
    std::string guid;
    Json::Value info;
    bool acknowledged = false;
    // Ends the request as a real service does when nobody answers in time.
    std::shared_ptr<asio::steady_timer> timeout;
  };
  // How a relay command is answered: err 0 is success.
  struct RelayAnswer {
    int err = 0;
    std::string errMsg;
  };
  struct Controller {
    uint32_t id = 0;
    Json::Value info;
  };

  // hostsvc::LinkServer::Delegate
  void onLinkConnected(Link link) override;
  void onLinkLeft(Link link) override;
  void onLinkMessage(Link link, const std::string& payload) override;

  void acceptControl();

  void onSessionMessage(const std::string& payload);
  void onConsoleMessage(const std::string& payload);
  void onRequestResult(int status, const std::string& jsonData);
  void onKillSession(uint32_t id);
  void answerLoginRelay(const Json::Value& command);
  void answerConnectRelay(const Json::Value& command);
  void answerReconnectRelay(const Json::Value& command);

  // Session-side plays.
  std::string startRequest(Json::Value info);
  uint32_t connectController(Json::Value info, uint32_t id = 0);
  void disconnectController(uint32_t id);
  void withdrawRequest(const std::string& guid);
  // Drops the pending request |guid| (stopping its timer); false when unknown.
  bool forgetRequest(const std::string& guid);
  void sendRequestFailed(const std::string& guid);
  void onRequestTimedOut(const std::string& guid);
  std::string newGuid();
  void sendFileTransfer(const std::string& path);

  bool sendToLink(Link link, const std::string& payload, const char* what);
  void sendCommand(Link link, const Json::Value& command);
  void record(Json::Value event);
  Json::Value statusJson() const;

  asio::io_context& io_;
  std::filesystem::path programDir_;
  hostsvc::LinkServer links_;
  hostsvc::ServiceSettings settings_;
  std::unique_ptr<asio::local::stream_protocol::acceptor> controlListener_;

  Json::Value mqttState_;  // null until "MqttState" arrives
  Json::Value profile_{Json::objectValue};
  std::vector<PendingRequest> pending_;
  std::vector<Controller> controllers_;
  uint32_t nextClientId_ = 1;
  uint32_t nextGuid_ = 1;
  // Session type of the controllers connectRelay and "request" play.
  int sessionType_ = 1;
  std::chrono::milliseconds requestTimeout_{kDefaultRequestTimeoutMs};
  RelayAnswer loginRelayAnswer_;
  RelayAnswer reconnectRelayAnswer_;
  Json::Value history_{Json::arrayValue};
};

}  // namespace hostservice
