// One controller's session on this PC, over a stream that reaches the
// controller (the relay's paired connection): the host side of a peer link
// (peer/peer_link.h: handshake, encrypted channel, keep-alives, idle time)
// that waits for the decision of the session manager (the local user's
// consent).
//
// Until admit() the session takes no input from the controller: data frames
// that arrive before are dropped, so a controller cannot act before the local
// user agreed. While it waits the link's keep-alives keep the session alive
// for the relay and the controller (the user may take a minute).
//
// The host tells the controller where its session stands with one JSON text
// per data frame: {"state":"waitConsent"}, {"state":"admitted"},
// {"state":"refused","reason":...} or {"state":"ended","reason":...}. Once
// admitted, the session may carry a desktop (desktop_session.h) and a file
// receiver (file_receiver.h): the controller's desktop payloads
// (peer/session_payload.h) go to the one, its file payloads to the other;
// payloads of other kinds, or of a part the session lacks, are dropped with
// a log line. The session's end, however it comes, drops the file receiver,
// which removes a file that has not arrived whole.
//
// Thread: the service's I/O thread; every call and every delegate call on
// it. Owner: the SessionManager; the session owns a reference to its link,
// whose pending I/O holds the others. After close() or refuse() the delegate
// is never called again, and the session may go at once: a refused link
// finishes its last frames on its own.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host_service/desktop_session.h"
#include "host_service/file_receiver.h"
#include "peer/host_handshake.h"
#include "peer/login_throttle.h"
#include "peer/peer_link.h"

namespace hostsvc {

// Unwritten bytes to the controller above which its file requests are
// dropped: far above what acknowledgements and video ever hold back.
inline constexpr std::size_t kMaxFileReplyBacklog = 16u << 20;

class PeerSession : public peer::PeerLink::Listener, public DesktopSession::Controller, public FileReceiver::Client {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The handshake is done: the controller knew the password (or none was
    // needed) and its session request is in clientRequest().
    virtual void onPeerAuthenticated(PeerSession* session) = 0;
    // The session is over (the handshake failed, the controller left, the
    // channel broke). |error| is the handshake's error when it never got done.
    virtual void onPeerEnded(PeerSession* session, peer::HandshakeError error, const std::string& why) = 0;
    // A file from the controller starts arriving (|arrived| false) or has
    // arrived whole at |path|.
    virtual void onPeerFile(PeerSession* session, bool arrived, const std::filesystem::path& path) = 0;
  };

  PeerSession(uint32_t id, asio::ip::tcp::socket socket, peer::HostHandshake::Options options,
              peer::LoginThrottle* throttle, peer::PeerLinkTiming timing, Delegate* delegate);
  ~PeerSession() override;
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Starts the handshake.
  void start();
  uint32_t id() const { return id_; }
  bool authenticated() const { return authenticated_; }
  bool anonymous() const;
  const proto::ClientRequest& clientRequest() const;

  // Tells the controller it waits for the local user.
  void waitForConsent();
  // The local user agreed (or no consent is asked): input is taken from now.
  void admit();
  bool inputAllowed() const { return inputAllowed_; }
  // The session's desktop from now on (after admit()); started by the caller.
  void attachDesktop(std::unique_ptr<DesktopSession> desktop) { desktop_ = std::move(desktop); }
  DesktopSession* desktop() const { return desktop_.get(); }
  // Takes the controller's files from now on (after admit()).
  void attachFiles(std::unique_ptr<FileReceiver> files) { files_ = std::move(files); }
  FileReceiver* files() const { return files_.get(); }
  // Tells the controller a state that does not end the session.
  void tell(const std::string& state, const std::string& reason) { sendState(state, reason); }
  // Tells the controller why it is out ("refused" before admit(), "ended"
  // after), then closes once that is written. The delegate is not called.
  void refuse(const std::string& reason);
  // The same, always as "ended".
  void end(const std::string& reason);
  // Closes at once; the delegate is not called.
  void close();

 private:
  // peer::PeerLink::Listener
  void onLinkOpened(peer::PeerLink* link) override;
  void onLinkMessage(peer::PeerLink* link, std::string payload) override;
  void onLinkClosed(peer::PeerLink* link, const std::string& reason) override;

  // DesktopSession::Controller
  bool sendToController(const std::string& payload) override;
  std::size_t controllerBacklog() const override;
  void onDesktopEnded(const std::string& reason) override;

  // FileReceiver::Client
  bool sendFileReply(const std::string& payload) override { return sendToController(payload); }
  void onFileStarted(const std::filesystem::path& path) override;
  void onFileReceived(const std::filesystem::path& path) override;

  void finish(const std::string& state, const std::string& reason);
  void sendState(const std::string& state, const std::string& reason = {});
  // Lets go of the link: it calls this session no more.
  void detach();

  uint32_t id_;
  Delegate* delegate_;
  // Held until start() hands them to the link.
  asio::ip::tcp::socket socket_;
  peer::HostHandshake::Options options_;
  peer::LoginThrottle* throttle_;
  peer::PeerLinkTiming timing_;
  std::shared_ptr<peer::PeerLink> link_;
  bool linkDone_ = false;  // the link ended or closes on its own
  bool authenticated_ = false;
  bool inputAllowed_ = false;
  uint64_t droppedBeforeConsent_ = 0;
  bool loggedForeignPayload_ = false;
  bool loggedUnreadReplies_ = false;
  std::unique_ptr<FileReceiver> files_;
  // Declared last: it goes first, while the link is still there.
  std::unique_ptr<DesktopSession> desktop_;
};

}  // namespace hostsvc
