// Length-prefixed messages over a TCP stream, for the links of the router and
// the relay: each message is one frame of peer/framing.h (a 4-byte big-endian
// length and that many bytes), its body a serialised protocol-buffer message.
// The length is checked against the caller's cap before a byte of the body is
// read, so a peer cannot make us hold more than the cap.
//
// Thread: the io_context thread that runs the socket; every call and every
// handler on that thread. Owner: shared (std::make_shared only): the object
// that runs the link holds one reference and every operation in flight holds
// another, so closing and dropping a stream with reads or writes outstanding
// is safe.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "peer/framing.h"

namespace peer {

// The frame of one message: length prefix and body.
std::string frameMessage(std::string_view body);

// Errors of the frame layer (category "peer.message").
enum class MessageError {
  kTooLarge = 1,  // the announced length exceeds the cap
  kMalformed,     // the body does not parse as the expected message
  kTimedOut,      // the other side did not answer in time
  kRefused,       // the other side said no (or closed before saying yes)
};
const std::error_category& messageErrorCategory();
std::error_code make_error_code(MessageError error);

class MessageStream : public std::enable_shared_from_this<MessageStream> {
 public:
  using ReadHandler = std::function<void(std::error_code, std::string body)>;
  using WriteHandler = std::function<void(std::error_code)>;

  explicit MessageStream(asio::ip::tcp::socket socket);
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  // Reads one message of at most |max_body| bytes. One read at a time.
  void read(std::size_t max_body, ReadHandler handler);
  // Queues one message; writes go out in order. |handler| may be empty.
  void write(std::string body, WriteHandler handler = {});
  // Bytes queued and not yet written.
  std::size_t pendingWriteBytes() const { return queued_bytes_; }

  asio::ip::tcp::socket& socket() { return socket_; }
  // Hands the socket over (e.g. when a relay link turns into a byte stream);
  // the stream must have no operation outstanding.
  asio::ip::tcp::socket releaseSocket() { return std::move(socket_); }
  void close();

 private:
  void writeNext();

  asio::ip::tcp::socket socket_;
  unsigned char header_[kFrameHeaderSize] = {};
  std::string body_;
  std::deque<std::pair<std::string, WriteHandler>> writes_;
  std::size_t queued_bytes_ = 0;
};

}  // namespace peer

namespace std {
template <>
struct is_error_code_enum<peer::MessageError> : true_type {};
}  // namespace std
