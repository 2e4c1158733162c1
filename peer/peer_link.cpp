/*
 * Drives one handshake object (client or host) from frames read off the socket, then switches to
 * the SecureChannel it hands over, which seals outgoing payloads and opens incoming ones.
 * readMore() loops reads and drains every complete frame from the FrameReader; writes go through a
 * deque with one async_write in flight. closed_ is the stop flag every callback checks. The idle
 * timer first bounds the handshake, then the silence of an open link, then the final flush.
 */
#include "peer/peer_link.h"

#include "base/logging.h"

namespace peer {

std::shared_ptr<PeerLink> PeerLink::startClient(asio::ip::tcp::socket socket, ClientHandshake::Options options,
                                                Listener* listener, Timing timing) {
  // Uses new rather than make_shared because the constructor is private; the shared_ptr must exist
  // before begin(), since the callbacks take shared_from_this().
  std::shared_ptr<PeerLink> link(new PeerLink(std::move(socket), listener, timing));
  link->client_ = std::make_unique<ClientHandshake>(std::move(options));
  // The client speaks first: start() yields the opening frames, which begin() queues.
  link->begin(link->client_->start());
  return link;
}

std::shared_ptr<PeerLink> PeerLink::startHost(asio::ip::tcp::socket socket, HostHandshake::Options options,
                                              LoginThrottle* throttle, Listener* listener, Timing timing) {
  std::shared_ptr<PeerLink> link(new PeerLink(std::move(socket), listener, timing));
  link->host_ = std::make_unique<HostHandshake>(std::move(options), throttle);
  // The host sends nothing until the client's first frame arrives.
  link->begin({});
  return link;
}

PeerLink::PeerLink(asio::ip::tcp::socket socket, Listener* listener, Timing timing)
    : socket_(std::move(socket)),
      listener_(listener),
      timing_(timing),
      keep_alive_timer_(socket_.get_executor()),
      idle_timer_(socket_.get_executor()) {}

PeerLink::~PeerLink() = default;

void PeerLink::begin(HandshakeStep first) {
  armIdle(timing_.handshake);
  for (auto& frame : first.frames) queue(std::move(frame));
  readMore();
}

void PeerLink::readMore() {
  socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](std::error_code error, size_t size) {
    if (self->closed_) return;
    // EOF is reported as the peer closing and any other error by its message; fail() tells the
    // listener once.
    if (error) return self->fail(error == asio::error::eof ? "peer closed the connection" : error.message());
    self->reader_.feed(std::string_view(self->read_buffer_.data(), size));
    std::string body;
    // One read may carry several frames or only part of one; the loop drains the complete frames
    // and stops at kNeedMore, leaving the rest buffered.
    for (;;) {
      const auto status = self->reader_.next(&body);
      if (status == FrameReader::Status::kTooLarge) return self->fail("frame above the size cap");
      if (status == FrameReader::Status::kNeedMore) break;
      self->onFrame(body);
      // A frame can close the link (a failed handshake or a bad channel frame), so the loop stops
      // instead of reading on.
      if (self->closed_) return;
    }
    self->readMore();
  });
}

void PeerLink::onFrame(const std::string& body) {
  if (!channel_) {
    // Until a channel exists, frames are handshake messages; exactly one of client_ and host_ is
    // set.
    onHandshakeStep(client_ ? client_->onFrame(body) : host_->onFrame(body));
    return;
  }
  // Every frame received resets the idle timer, keep-alives included, before the two are told
  // apart.
  armIdle(timing_.idle);
  std::string payload;
  const auto result = channel_->open(body, &payload);
  if (result == SecureChannel::OpenResult::kKeepAlive) return;
  if (result != SecureChannel::OpenResult::kData) return fail(SecureChannel::describe(result));
  listener_->onLinkMessage(this, std::move(payload));
}

void PeerLink::onHandshakeStep(HandshakeStep step) {
  for (auto& frame : step.frames) queue(std::move(frame));
  if (step.status == HandshakeStatus::kInProgress) return;
  if (step.status == HandshakeStatus::kFailed) {
    const auto error = client_ ? client_->error() : host_->error();
    // The refusal (if any) is queued; let it go out before the socket closes.
    closed_ = true;
    flushThenClose();
    listener_->onLinkClosed(this, std::string("handshake failed: ") + describeHandshakeError(error));
    return;
  }
  channel_ = client_ ? client_->takeChannel() : host_->takeChannel();
  // Raises the frame cap from the handshake limit to the channel's, since only sealed channel
  // frames follow.
  reader_.setMaxBody(kMaxChannelFrame);
  armIdle(timing_.idle);
  armKeepAlive();
  listener_->onLinkOpened(this);
}

bool PeerLink::send(std::string_view payload) {
  if (!open()) return false;
  std::string frame;
  if (!channel_->seal(payload, &frame)) return false;
  queue(std::move(frame));
  // Sending anything pushes the keep-alive back, so keep-alives go out only while the link is
  // quiet.
  armKeepAlive();
  return true;
}

void PeerLink::queue(std::string frame_body) {
  std::string framed;
  framed.reserve(kFrameHeaderSize + frame_body.size());
  appendFrame(frame_body, &framed);
  queued_bytes_ += framed.size();
  writes_.push_back(std::move(framed));
  if (writes_.size() == 1) writeNext();
}

void PeerLink::writeNext() {
  asio::async_write(socket_, asio::buffer(writes_.front()), [self = shared_from_this()](std::error_code error, size_t) {
    if (self->writes_.empty()) return;
    // queued_bytes_ counts framed sizes, so the whole frame just written is subtracted.
    self->queued_bytes_ -= self->writes_.front().size();
    self->writes_.pop_front();
    if (error) {
      self->writes_.clear();
      self->queued_bytes_ = 0;
      // A closing link has no listener to tell; the socket still has to go.
      if (self->closed_) return self->close();
      return self->fail(error.message());
    }
    if (!self->writes_.empty()) return self->writeNext();
    // The last frames of a closing link went out: now the socket may close.
    if (self->closed_) self->close();
  });
}

void PeerLink::armKeepAlive() {
  if (closed_ || !channel_) return;
  keep_alive_timer_.expires_after(timing_.keep_alive);
  keep_alive_timer_.async_wait([self = shared_from_this()](std::error_code error) {
    if (error || self->closed_) return;
    std::string frame;
    if (!self->channel_->sealKeepAlive(&frame)) return self->fail("keep-alive could not be sealed");
    self->queue(std::move(frame));
    self->armKeepAlive();
  });
}

void PeerLink::armIdle(std::chrono::milliseconds after) {
  idle_timer_.expires_after(after);
  idle_timer_.async_wait([self = shared_from_this()](std::error_code error) {
    if (error || self->closed_) return;
    self->fail(self->channel_ ? "peer silent too long" : "handshake took too long");
  });
}

void PeerLink::fail(const std::string& reason) {
  if (closed_) return;
  LOG(WARNING) << "Peer link closed: " << reason;
  close();
  listener_->onLinkClosed(this, reason);
}

void PeerLink::closeAfterFlush() {
  if (closed_) return;
  closed_ = true;
  flushThenClose();
}

void PeerLink::flushThenClose() {
  keep_alive_timer_.cancel();
  if (writes_.empty()) return close();
  // The idle timer is free now that nothing is read any more; writeNext()
  // closes as soon as the queue is empty, and close() cancels this wait.
  idle_timer_.expires_after(timing_.flush);
  idle_timer_.async_wait([self = shared_from_this()](std::error_code error) {
    if (error) return;
    LOG(WARNING) << "Peer link closed: the peer did not take the last frames in time";
    self->close();
  });
}

// Can run more than once; cancelling the timers completes their pending waits with an error, which
// their handlers treat as a stop.
void PeerLink::close() {
  closed_ = true;
  keep_alive_timer_.cancel();
  idle_timer_.cancel();
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace peer
