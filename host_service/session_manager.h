// The controllers' sessions on this PC and the local user's say over them:
//
//   authenticated  → (consent asked) request_event on the session link, the
//                    controller is told to wait; a request waits up to the
//                    request time-out (60 s), keep-alives keep it alive
//                  → (no consent asked) connect_event, the controller is in
//   request_result CONSENT            → connect_event, the controller is in
//   REFUSE / WAIT_AGREE_TIMEOUT       → authenticator_state FAILED {"guid"},
//   time-out / the controller left      the controller is out
//   kill_session <id>                 → the session ends at once, disconnect_event
//   the controller left (connected)   → disconnect_event
//
// An admitted session gets its desktop (desktop_session.h) when the service
// has one to show: in a Wayland session the controller is told
// {"state":"ended","reason":"wayland"} instead and the companion gets one
// "DesktopUnavailable" notice per service run; without an X display
// (DISPLAY unset) the session stays without a desktop and the controller is
// told {"state":"desktopUnavailable","reason":"noDisplay"}. Remote input is
// ignored in every session from the moment a request is reported shown
// (WAIT_DEVICE_AGREE) until its final answer.
//
// An admitted desktop-manage session also takes files from its controller
// (file_receiver.h) into the download folder's "ZentriRemoteLite" folder
// (download_folder.h). Files keep flowing while another controller's request
// waits: they cannot touch the screen, so they cannot answer the approval
// box, and nothing reaches the disk before this session's own admission. The
// companion hears "FileTransferInfo" {"control" 1 as a file starts, 2 once it
// has arrived, "path" its full final path, "dev_info" the JSON text of the
// controller's "remark", "computer_name" (the name the user was shown) and
// "guid"}; with a session's first file its client gets the
// SESSION_TYPE_FILE_TRANSFER bit and connect_event reports it again, so the
// companion's received-files window stays while that controller is there.
//
// Consent is asked when [sys] Agree_Verify is on and always when no password
// is asked, so nobody gets in on a connection code alone; the settings are
// read as each session starts. Wrong passwords are counted by the borrowed
// LoginThrottle (the handshake consults it); from the third failure in a row
// the user is told with a "PasswordFailures" notice on the session link.
//
// Thread: the service's I/O thread; every call on it. Owner: the host
// service; the link server, settings and throttle are borrowed and outlive it.
#pragma once

#include <json/json.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host_service/links/link_server.h"
#include "host_service/links/service_settings.h"
#include "host_service/peer_session.h"
#include "peer/login_throttle.h"

namespace hostsvc {

// What signalling told about a controller before its stream arrived.
struct SessionSignal {
  std::string session;      // the signalling session id
  std::string sourceCode;   // the controller's connection code
  std::string clientId;     // the controller's MQTT client id
  std::string displayName;  // "userN" of message 200, when it came
};

struct SessionTimings {
  std::chrono::milliseconds requestTimeout{60'000};
  std::chrono::milliseconds keepAliveInterval{10'000};
};

// The session-link notice after repeated wrong passwords (an addition to the
// links' commands: "op" "PasswordFailures", "failures", "retryAfter").
inline constexpr char kPasswordFailuresOp[] = "PasswordFailures";
inline constexpr int kFailuresBeforeNotice = 3;
// The session-link command that lists a file a controller sends ("op"
// "FileTransferInfo", "control" kFileArriving or kFileArrived, "path",
// "dev_info").
inline constexpr char kFileTransferInfoOp[] = "FileTransferInfo";
inline constexpr int kFileArriving = 1;
inline constexpr int kFileArrived = 2;
// The session-link notice that this desktop cannot be shown to controllers
// ("op" "DesktopUnavailable", "reason" "wayland"), once per service run.
inline constexpr char kDesktopUnavailableOp[] = "DesktopUnavailable";

class SessionManager : public PeerSession::Delegate {
 public:
  SessionManager(asio::io_context& io, LinkServer* links, const ServiceSettings* settings,
                 peer::LoginThrottle* throttle, SessionTimings timings = {}, DesktopOptions desktop = {});
  ~SessionManager() override;

  // A stream to a controller (the relay's paired connection): the handshake
  // starts at once. Returns the session's id.
  uint32_t startSession(asio::ip::tcp::socket socket, SessionSignal signal);
  // "userN" of message 200 for a session signalling named; false when no
  // session of that name is known.
  bool noteDisplayName(const std::string& session, const std::string& name);

  // From the session link.
  void onRequestResult(int status, const std::string& jsonData);
  void onKillSession(uint32_t id);

  // Ends every session (the service stops).
  void endAll();
  std::size_t sessionCount() const { return sessions_.size(); }

 private:
  struct Entry {
    std::shared_ptr<PeerSession> session;
    SessionSignal signal;
    SessionPolicy policy;  // as the session started
    bool passwordChecked = false;
    Json::Value info;  // the request/connect JSON once authenticated
    std::string guid;  // set while a request waits
    bool connected = false;
    bool shown = false;  // the request is on the user's screen (WAIT_DEVICE_AGREE)
    std::unique_ptr<asio::steady_timer> requestTimer;
  };

  // PeerSession::Delegate
  void onPeerAuthenticated(PeerSession* session) override;
  void onPeerEnded(PeerSession* session, peer::HandshakeError error, const std::string& why) override;
  void onPeerFile(PeerSession* session, bool arrived, const std::filesystem::path& path) override;

  Entry* findByGuid(const std::string& guid);
  Json::Value describe(const Entry& entry);
  void connect(Entry& entry);
  void endRequest(uint32_t id, const std::string& reason);
  void sendRequestEvent(const Entry& entry);
  void sendAuthenticatorFailed(const std::string& guid);
  void sendDisconnect(uint32_t id);
  void sendConnectEvent(const Entry& entry);
  void notePasswordFailure();
  // Starts the admitted session's desktop; false when the session ended.
  bool startDesktop(Entry& entry);
  // Tells every session whether remote input counts now.
  void updateInputGate();
  bool requestShown() const;
  std::string newGuid();

  asio::io_context& io_;
  LinkServer* links_;
  const ServiceSettings* settings_;
  peer::LoginThrottle* throttle_;
  SessionTimings timings_;
  std::map<uint32_t, Entry> sessions_;
  uint32_t nextId_ = 1;
  int failuresInARow_ = 0;
  DesktopOptions desktop_;
  DesktopSession::AgentStarter agents_;
  bool toldDesktopUnavailable_ = false;
};

}  // namespace hostsvc
