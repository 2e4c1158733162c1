// One accepted client of a link socket: reads and writes whole messages in
// the links' frame format (4-byte little-endian length 1..16 MiB, then the
// payload). Thread: the service's single I/O thread. Owner: shared pointers
// held by the LinkServer and by the connection's own pending operations.
#pragma once

#include <asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/ipc/ipc_frame.h"

namespace hostsvc {

inline constexpr uint32_t kMaxFrameSize = base::ipc::kMaxMessageSize;

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  using MessageHandler = std::function<void(const std::string& payload)>;
  using CloseHandler = std::function<void()>;

  FramedConnection(asio::local::stream_protocol::socket socket, std::string linkName);
  ~FramedConnection();

  // Starts reading. |onClose| runs once, when the peer leaves, on a read or
  // write error, or on a bad frame from the peer; not after close().
  void start(MessageHandler onMessage, CloseHandler onClose);
  // Queues one framed message; payloads outside 1..16 MiB are refused.
  bool sendFrame(std::string payload);
  // Queues bytes written as they are (test injection of broken streams).
  void sendRaw(std::string bytes);
  // Closes at once without calling the close handler.
  void close();
  bool isOpen() const { return socket_.is_open(); }
  const std::string& linkName() const { return linkName_; }

 private:
  void readHeader();
  void readBody(uint32_t size);
  void writeNext();
  void fail(const std::string& what);

  asio::local::stream_protocol::socket socket_;
  std::string linkName_;
  MessageHandler onMessage_;
  CloseHandler onClose_;
  uint8_t header_[base::ipc::kFrameHeaderSize] = {};
  std::string body_;
  std::deque<std::string> writeQueue_;
};

}  // namespace hostsvc
