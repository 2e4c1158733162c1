#include "host_service/peer_session.h"

#include <json/json.h>

#include "base/json.h"
#include "base/logging.h"
#include "peer/session_payload.h"

namespace hostsvc {

PeerSession::PeerSession(uint32_t id, asio::ip::tcp::socket socket, peer::HostHandshake::Options options,
                         peer::LoginThrottle* throttle, peer::PeerLinkTiming timing, Delegate* delegate)
    : id_(id),
      delegate_(delegate),
      socket_(std::move(socket)),
      options_(std::move(options)),
      throttle_(throttle),
      timing_(timing) {}

PeerSession::~PeerSession() { close(); }

void PeerSession::start() {
  if (link_) return;
  link_ = peer::PeerLink::startHost(std::move(socket_), std::move(options_), throttle_, this, timing_);
}

bool PeerSession::anonymous() const { return link_ && link_->hostHandshake()->anonymous(); }

const proto::ClientRequest& PeerSession::clientRequest() const {
  static const proto::ClientRequest kNone;
  return link_ ? link_->hostHandshake()->clientRequest() : kNone;
}

void PeerSession::close() {
  delegate_ = nullptr;
  desktop_.reset();
  files_.reset();
  if (link_ && !linkDone_) link_->close();
  detach();
}

void PeerSession::detach() {
  delegate_ = nullptr;
  linkDone_ = true;
}

void PeerSession::onLinkOpened(peer::PeerLink*) {
  authenticated_ = true;
  if (delegate_) delegate_->onPeerAuthenticated(this);
}

void PeerSession::onLinkMessage(peer::PeerLink*, std::string payload) {
  if (!inputAllowed_) {
    // Nothing from the controller counts before the local user agreed.
    if (droppedBeforeConsent_++ == 0) LOG(WARNING) << "Session " << id_ << ": input before consent dropped";
    return;
  }
  const peer::SessionPayload read = peer::readSessionPayload(payload);
  if (read.kind == peer::PayloadKind::kDesktop && desktop_) return desktop_->onControllerMessage(read.body);
  if (read.kind == peer::PayloadKind::kFileTransfer && files_) {
    // Each file request is answered: a controller that sends without ever
    // reading would grow the queue of answers without bound.
    if (controllerBacklog() > kMaxFileReplyBacklog) {
      if (!loggedUnreadReplies_)
        LOG(WARNING) << "Session " << id_ << ": file requests dropped: the controller reads no answers";
      loggedUnreadReplies_ = true;
      return;
    }
    return files_->onRequest(read.body);
  }
  if (loggedForeignPayload_) return;
  loggedForeignPayload_ = true;
  const char* lacking = read.kind == peer::PayloadKind::kDesktop        ? " (no desktop)"
                        : read.kind == peer::PayloadKind::kFileTransfer ? " (no file transfer in this session)"
                                                                        : "";
  LOG(WARNING) << "Session " << id_ << ": a " << peer::describePayloadKind(read.kind) << " payload of "
               << payload.size() << " bytes dropped" << lacking << "; logged once";
}

void PeerSession::onLinkClosed(peer::PeerLink* link, const std::string& reason) {
  // A failed handshake's link still sends the refusal on its own: the session
  // may be dropped in the delegate's call without cutting it short.
  peer::HandshakeError error = peer::HandshakeError::kNone;
  if (!authenticated_) {
    error = link->hostHandshake()->error();
    // The stream broke or went quiet before the handshake was done.
    if (error == peer::HandshakeError::kNone) error = peer::HandshakeError::kMalformed;
  }
  Delegate* delegate = delegate_;
  detach();
  // A file cut off by the lost link must not stay half-written.
  files_.reset();
  if (delegate) delegate->onPeerEnded(this, error, reason);
}

void PeerSession::waitForConsent() { sendState("waitConsent"); }

void PeerSession::admit() {
  inputAllowed_ = true;
  sendState("admitted");
}

void PeerSession::refuse(const std::string& reason) { finish(inputAllowed_ ? "ended" : "refused", reason); }

void PeerSession::end(const std::string& reason) { finish("ended", reason); }

bool PeerSession::sendToController(const std::string& payload) {
  return link_ && !linkDone_ && link_->open() && link_->send(payload);
}

std::size_t PeerSession::controllerBacklog() const { return link_ ? link_->pendingWriteBytes() : 0; }

void PeerSession::onDesktopEnded(const std::string& reason) {
  Delegate* delegate = delegate_;
  end(reason);
  // Last: the delegate may drop this session.
  if (delegate) delegate->onPeerEnded(this, peer::HandshakeError::kNone, "desktop ended: " + reason);
}

void PeerSession::onFileStarted(const std::filesystem::path& path) {
  if (delegate_) delegate_->onPeerFile(this, false, path);
}

void PeerSession::onFileReceived(const std::filesystem::path& path) {
  if (delegate_) delegate_->onPeerFile(this, true, path);
}

void PeerSession::finish(const std::string& state, const std::string& reason) {
  delegate_ = nullptr;
  // The agent stops (and lets go of held keys) whatever happens to the link.
  desktop_.reset();
  files_.reset();
  if (!link_ || linkDone_) return;
  sendState(state, reason);
  inputAllowed_ = false;
  if (linkDone_) return;
  link_->closeAfterFlush();
  detach();
}

void PeerSession::sendState(const std::string& state, const std::string& reason) {
  if (!link_ || !link_->open()) return;
  Json::Value text;
  text["state"] = state;
  if (!reason.empty()) text["reason"] = reason;
  if (link_->send(base::writeCompactJson(text))) return;
  LOG(WARNING) << "Session " << id_ << ": the channel cannot seal";
  Delegate* delegate = delegate_;
  link_->close();
  detach();
  if (delegate) delegate->onPeerEnded(this, peer::HandshakeError::kNone, "the channel cannot seal");
}

}  // namespace hostsvc
