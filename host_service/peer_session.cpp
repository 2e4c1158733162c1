#include "host_service/peer_session.h"

#include <json/json.h>

#include "base/json.h"
#include "base/logging.h"

namespace hostsvc {

PeerSession::PeerSession(uint32_t id, asio::ip::tcp::socket socket, peer::HostHandshake::Options options,
                         peer::LoginThrottle* throttle, std::chrono::milliseconds keepAliveInterval, Delegate* delegate)
    : id_(id),
      socket_(std::move(socket)),
      keepAlive_(socket_.get_executor()),
      keepAliveInterval_(keepAliveInterval),
      delegate_(delegate),
      handshake_(std::make_unique<peer::HostHandshake>(std::move(options), throttle)),
      // One cap for the whole stream: the channel's frames are the larger,
      // and the handshake refuses oversize messages itself.
      reader_(peer::kMaxChannelFrame) {}

PeerSession::~PeerSession() { close(); }

void PeerSession::start() { readMore(); }

void PeerSession::close() {
  delegate_ = nullptr;
  std::error_code ignored;
  keepAlive_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

void PeerSession::finish(peer::HandshakeError error, const std::string& why) {
  Delegate* delegate = delegate_;
  close();
  if (delegate) delegate->onPeerEnded(this, error, why);
}

void PeerSession::readMore() {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(readBuffer_), [this, self](std::error_code error, std::size_t size) {
    if (!socket_.is_open()) return;
    if (error) {
      return finish(channel_ ? peer::HandshakeError::kNone : peer::HandshakeError::kMalformed,
                    error == asio::error::eof ? "the controller left" : error.message());
    }
    onBytes(size);
    if (socket_.is_open() && !closeAfterWrites_) readMore();
  });
}

void PeerSession::onBytes(std::size_t size) {
  reader_.feed(std::string_view(readBuffer_.data(), size));
  std::string body;
  for (;;) {
    const auto status = reader_.next(&body);
    if (status == peer::FrameReader::Status::kNeedMore) return;
    if (status == peer::FrameReader::Status::kTooLarge) {
      return finish(channel_ ? peer::HandshakeError::kNone : peer::HandshakeError::kMalformed,
                    "a frame above the size cap");
    }
    channel_ ? onChannelFrame(body) : onHandshakeFrame(body);
    if (!socket_.is_open() || closeAfterWrites_) return;
  }
}

void PeerSession::onHandshakeFrame(const std::string& body) {
  peer::HandshakeStep step = handshake_->onFrame(body);
  for (const auto& frame : step.frames) queueFrame(frame);
  if (step.status == peer::HandshakeStatus::kFailed) {
    // The refusal goes out first; the peer learns why before the close.
    Delegate* delegate = delegate_;
    delegate_ = nullptr;
    closeAfterWrites_ = true;
    if (writes_.empty()) close();
    if (delegate) delegate->onPeerEnded(this, handshake_->error(), peer::describeHandshakeError(handshake_->error()));
    return;
  }
  if (step.status == peer::HandshakeStatus::kDone) {
    channel_ = handshake_->takeChannel();
    clientRequest_ = handshake_->clientRequest();
    if (!channel_) return finish(peer::HandshakeError::kInternal, "no channel after the handshake");
    armKeepAlive();
    if (delegate_) delegate_->onPeerAuthenticated(this);
  }
}

void PeerSession::onChannelFrame(const std::string& body) {
  std::string payload;
  const auto result = channel_->open(body, &payload);
  switch (result) {
    case peer::SecureChannel::OpenResult::kKeepAlive:
      return;
    case peer::SecureChannel::OpenResult::kData:
      if (!inputAllowed_) {
        // Nothing from the controller counts before the local user agreed.
        if (droppedBeforeConsent_++ == 0) LOG(WARNING) << "Session " << id_ << ": input before consent dropped";
        return;
      }
      // The desktop protocol takes the session's messages from here on.
      return;
    default:
      LOG(WARNING) << "Session " << id_ << ": channel frame refused: " << peer::SecureChannel::describe(result);
      return finish(peer::HandshakeError::kNone, peer::SecureChannel::describe(result));
  }
}

void PeerSession::waitForConsent() { sendState("waitConsent"); }

void PeerSession::admit() {
  inputAllowed_ = true;
  sendState("admitted");
}

void PeerSession::refuse(const std::string& reason) {
  delegate_ = nullptr;
  if (!socket_.is_open()) return;
  sendState(inputAllowed_ ? "ended" : "refused", reason);
  inputAllowed_ = false;
  closeAfterWrites_ = true;
  keepAlive_.cancel();
  if (writes_.empty()) close();
}

void PeerSession::sendState(const std::string& state, const std::string& reason) {
  if (!channel_ || !socket_.is_open() || closeAfterWrites_) return;
  Json::Value text;
  text["state"] = state;
  if (!reason.empty()) text["reason"] = reason;
  std::string body;
  if (!channel_->seal(base::writeCompactJson(text), &body)) {
    return finish(peer::HandshakeError::kNone, "the channel cannot seal");
  }
  queueFrame(body);
}

void PeerSession::armKeepAlive() {
  keepAlive_.expires_after(keepAliveInterval_);
  auto self = shared_from_this();
  keepAlive_.async_wait([this, self](std::error_code error) {
    if (error || !socket_.is_open() || closeAfterWrites_ || !channel_) return;
    std::string body;
    if (!channel_->sealKeepAlive(&body)) return finish(peer::HandshakeError::kNone, "the channel cannot seal");
    queueFrame(body);
    armKeepAlive();
  });
}

void PeerSession::queueFrame(const std::string& body) {
  std::string frame;
  peer::appendFrame(body, &frame);
  const bool idle = writes_.empty();
  writes_.push_back(std::move(frame));
  if (idle) writeNext();
}

void PeerSession::writeNext() {
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writes_.front()), [this, self](std::error_code error, std::size_t) {
    if (!socket_.is_open()) return;
    if (error) return finish(peer::HandshakeError::kNone, error.message());
    writes_.pop_front();
    if (!writes_.empty()) return writeNext();
    if (closeAfterWrites_) close();
  });
}

}  // namespace hostsvc
