/*
 * Sends and receives messages over a local stream socket, each framed by a 4-byte little-endian
 * length. start stores the handlers and begins a loop that reads a header and then a body; every
 * callback holds a shared_ptr so the connection outlives its pending operations. Writes go through
 * a queue so only one async_write runs at a time. close clears the handlers before shutting the
 * socket, so fail calls the close handler only when the connection ends unplanned.
 */
#include "standins/host_service/framed_connection.h"

#include "base/logging.h"

namespace hostservice {

FramedConnection::FramedConnection(asio::local::stream_protocol::socket socket, std::string linkName)
    : socket_(std::move(socket)), linkName_(std::move(linkName)) {}

FramedConnection::~FramedConnection() { close(); }

void FramedConnection::start(MessageHandler onMessage, CloseHandler onClose) {
  onMessage_ = std::move(onMessage);
  onClose_ = std::move(onClose);
  readHeader();
}

bool FramedConnection::sendFrame(std::string payload) {
  if (payload.empty() || payload.size() > kMaxFrameSize) {
    LOG(WARNING) << "Not sending a message of " << payload.size() << " bytes on " << linkName_;
    return false;
  }
  const auto size = static_cast<uint32_t>(payload.size());
  std::string frame;
  frame.reserve(4 + payload.size());
  // The length goes out least significant byte first: a 300-byte payload gets the header bytes 2C
  // 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  frame += payload;
  sendRaw(std::move(frame));
  return true;
}

void FramedConnection::sendRaw(std::string bytes) {
  if (bytes.empty()) return;
  // Only an idle queue starts writeNext. Otherwise the running write chain picks this entry up, so
  // writes never overlap and keep their order.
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
    const uint32_t size =
        uint32_t(header_[0]) | uint32_t(header_[1]) << 8 | uint32_t(header_[2]) << 16 | uint32_t(header_[3]) << 24;
    if (size == 0 || size > kMaxFrameSize) return fail("bad frame length " + std::to_string(size));
    readBody(size);
  });
}

void FramedConnection::readBody(uint32_t size) {
  body_.resize(size);
  auto self = shared_from_this();
  asio::async_read(socket_, asio::buffer(body_), [this, self](std::error_code error, std::size_t) {
    if (error) return fail(error.message());
    if (onMessage_) onMessage_(body_);
    // The handler may have closed the connection, and in that case the read loop stops here.
    if (socket_.is_open()) readHeader();
  });
}

void FramedConnection::writeNext() {
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writeQueue_.front()), [this, self](std::error_code error, std::size_t) {
    if (error) return fail(error.message());
    writeQueue_.pop_front();
    if (!writeQueue_.empty()) writeNext();
  });
}

void FramedConnection::fail(const std::string& what) {
  if (!socket_.is_open()) return;  // closed on purpose; handlers end quietly
  LOG(INFO) << "Client of " << linkName_ << " gone: " << what;
  CloseHandler onClose = std::move(onClose_);
  close();
  if (onClose) onClose();
}

}  // namespace hostservice
