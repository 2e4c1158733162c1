/*
 * Reads a fixed-size length header, checks the length against the caller's cap, then reads exactly
 * that many body bytes. Writes are framed and queued in a deque so that only one async_write is in
 * flight, each started by the previous one's completion. Every completion lambda captures
 * shared_from_this(), so the stream stays alive while an operation is pending.
 */
#include "peer/message_stream.h"

#include <utility>

namespace peer {

namespace {

class MessageCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "peer.message"; }
  std::string message(int value) const override {
    switch (static_cast<MessageError>(value)) {
      case MessageError::kTooLarge:
        return "message too large";
      case MessageError::kMalformed:
        return "malformed message";
      case MessageError::kTimedOut:
        return "timed out";
      case MessageError::kRefused:
        return "refused";
    }
    return "unknown message error";
  }
};

}  // namespace

const std::error_category& messageErrorCategory() {
  static const MessageCategory category;
  return category;
}

// Together with the is_error_code_enum specialisation, this lets a MessageError be passed where a
// std::error_code is expected, as read() does with kTooLarge.
std::error_code make_error_code(MessageError error) { return {static_cast<int>(error), messageErrorCategory()}; }

std::string frameMessage(std::string_view body) {
  std::string frame;
  frame.reserve(kFrameHeaderSize + body.size());
  appendFrame(body, &frame);
  return frame;
}

MessageStream::MessageStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void MessageStream::read(std::size_t max_body, ReadHandler handler) {
  asio::async_read(socket_, asio::buffer(header_),
                   [this, self = shared_from_this(), max_body, handler = std::move(handler)](std::error_code error,
                                                                                             std::size_t) mutable {
                     if (error) return handler(error, {});
                     const uint32_t length = decodeFrameLength(header_);
                     // The check runs before any body buffer is sized, so a header announcing
                     // close to 4 GB allocates nothing.
                     if (length > max_body) return handler(MessageError::kTooLarge, {});
                     // body_ is a member so the buffer lives while the second read is pending; it
                     // is moved out to the handler, and assign() sizes it again on the next read.
                     body_.assign(length, '\0');
                     asio::async_read(socket_, asio::buffer(body_),
                                      [this, self, handler = std::move(handler)](std::error_code error, std::size_t) {
                                        if (error) return handler(error, {});
                                        handler({}, std::move(body_));
                                      });
                   });
}

void MessageStream::write(std::string body, WriteHandler handler) {
  // Counts body bytes only; the completion subtracts the framed size minus the header, so the two
  // sums match.
  queued_bytes_ += body.size();
  writes_.emplace_back(frameMessage(body), std::move(handler));
  // Starts the chain only when the queue was empty; otherwise the running write's completion picks
  // this one up.
  if (writes_.size() == 1) writeNext();
}

void MessageStream::writeNext() {
  asio::async_write(socket_, asio::buffer(writes_.front().first),
                    [this, self = shared_from_this()](std::error_code error, std::size_t) {
                      if (writes_.empty()) return;  // closed meanwhile
                      auto handler = std::move(writes_.front().second);
                      queued_bytes_ -= writes_.front().first.size() - kFrameHeaderSize;
                      writes_.pop_front();
                      if (error) {
                        // On an error, every write still queued is dropped and its handler is
                        // never called; only the handler of the failed write hears of it.
                        writes_.clear();
                        queued_bytes_ = 0;
                      } else if (!writes_.empty()) {
                        writeNext();
                      }
                      if (handler) handler(error);
                    });
}

void MessageStream::close() {
  std::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace peer
