/*
 * Serves one accepted Unix-socket client as length-prefixed frames. start stores the handlers and
 * calls readHeader, which chains to readBody and back for each frame. Sends are queued and
 * writeNext drains them one write at a time. Each pending operation holds a shared_from_this
 * pointer, so the object outlives its owner's reset until its handlers finish.
 */
#include "host_service/links/framed_connection.h"

#include "base/logging.h"

namespace hostsvc {

FramedConnection::FramedConnection(asio::local::stream_protocol::socket socket, std::string linkName)
    : socket_(std::move(socket)), linkName_(std::move(linkName)) {}

FramedConnection::~FramedConnection() { close(); }

void FramedConnection::start(MessageHandler onMessage, CloseHandler onClose) {
  onMessage_ = std::move(onMessage);
  onClose_ = std::move(onClose);
  readHeader();
}

bool FramedConnection::sendFrame(std::string payload) {
  base::ByteBuffer frame;
  // An out-of-range payload is refused here and nothing is queued.
  if (!base::ipc::appendFrame(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &frame)) {
    LOG(WARNING) << "Not sending a message of " << payload.size() << " bytes on " << linkName_;
    return false;
  }
  sendRaw(std::string(frame.begin(), frame.end()));
  return true;
}

void FramedConnection::sendRaw(std::string bytes) {
  if (bytes.empty()) return;
  // Only one async_write is in flight. A new write starts only when the queue was empty; otherwise
  // the completion handler chains to it.
  const bool idle = writeQueue_.empty();
  writeQueue_.push_back(std::move(bytes));
  if (idle) writeNext();
}

void FramedConnection::close() {
  onClose_ = nullptr;
  onMessage_ = nullptr;
  std::error_code ignored;
  if (socket_.is_open()) {
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
  }
}

void FramedConnection::readHeader() {
  auto self = shared_from_this();
  asio::async_read(socket_, asio::buffer(header_), [this, self](std::error_code error, std::size_t) {
    if (error) return fail(error == asio::error::eof ? "peer left" : error.message());
    const uint32_t size = base::ipc::decodeFrameHeader(header_);
    // The length is checked before body_ is resized, so a bad header never causes a large
    // allocation.
    if (!base::ipc::isValidMessageSize(size)) return fail("bad frame length " + std::to_string(size));
    readBody(size);
  });
}

void FramedConnection::readBody(uint32_t size) {
  body_.resize(size);
  auto self = shared_from_this();
  asio::async_read(socket_, asio::buffer(body_), [this, self](std::error_code error, std::size_t) {
    if (error) return fail(error.message());
    // The handler may close this connection, so the next read is armed only while the socket is
    // still open.
    if (onMessage_) onMessage_(body_);
    if (socket_.is_open()) readHeader();
  });
}

void FramedConnection::writeNext() {
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writeQueue_.front()), [this, self](std::error_code error, std::size_t) {
    if (error) return fail(error.message());
    // The front entry is popped only after its write completes, because the write's buffer points
    // into it.
    writeQueue_.pop_front();
    if (!writeQueue_.empty()) writeNext();
  });
}

void FramedConnection::fail(const std::string& what) {
  if (!socket_.is_open()) return;  // closed on purpose; handlers end quietly
  LOG(INFO) << "Client of " << linkName_ << " gone: " << what;
  // The handler is moved out before close() clears onClose_, so it still runs once. Later failures
  // of other pending operations return at the socket check.
  CloseHandler onClose = std::move(onClose_);
  close();
  if (onClose) onClose();
}

}  // namespace hostsvc
