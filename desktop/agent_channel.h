// The socket between the host service and its desktop agent, either end:
// framed messages (base/ipc/ipc_frame.h: 4-byte little-endian length, then
// 1..16 MiB of payload) over an AF_UNIX stream socket, and at most one file
// descriptor per message (SCM_RIGHTS; the agent's shared frame buffer).
//
// A descriptor is sent with the first bytes of its message, and the
// receiving side reads header and payload of one message at a time (never
// across a message's end), so a descriptor always arrives with a read of the
// message it belongs to. Extra descriptors are closed with a log line.
//
// Thread: the io_context's one thread; every call and callback on it.
// Owner: the agent (DesktopAgent) or the service's DesktopAgentLink; the
// delegate outlives the channel. The channel may be destroyed from inside a
// delegate callback.
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/scoped_fd.h"

namespace google::protobuf {
class MessageLite;
}

namespace desktop {

class AgentChannel {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // One whole message; |fd| is the descriptor that came with it, if any.
    virtual void onChannelMessage(std::string payload, platform::ScopedFd fd) = 0;
    // The other end closed, an I/O error, or a bad length: nothing more
    // arrives and nothing more is sent.
    virtual void onChannelClosed(const std::string& why) = 0;
  };

  // Messages queued but not yet written beyond this close the channel: the
  // other end stopped reading.
  static constexpr size_t kMaxQueuedBytes = 64u << 20;

  // Takes |socket| over (made non-blocking). Reading starts with start().
  AgentChannel(asio::io_context& io, platform::ScopedFd socket, Delegate* delegate);
  ~AgentChannel();
  AgentChannel(const AgentChannel&) = delete;
  AgentChannel& operator=(const AgentChannel&) = delete;

  void start();
  // Queues |message| and, when |fd| >= 0, a duplicate of |fd| to go with it.
  // False (after a log line) when the message cannot be sent: too large,
  // channel closed, or the queue overflowed (which closes the channel).
  bool send(const google::protobuf::MessageLite& message, int fd = -1);
  // Stops both directions at once; no callback follows.
  void close();
  bool closed() const { return closed_; }

 private:
  struct Outgoing {
    std::string bytes;  // header + payload
    platform::ScopedFd fd;
    size_t offset = 0;
  };

  void waitReadable();
  void onReadable();
  // Reads what is there into the current message; false when the channel
  // ended (the delegate was told, |this| may be gone).
  bool readSome(bool* wouldBlock);
  void flush();
  void fail(const std::string& why);

  asio::posix::stream_descriptor socket_;
  Delegate* delegate_;
  bool closed_ = false;
  bool writing_ = false;
  // Shared with pending handlers so they can tell that |this| is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The message being read: first its header, then its payload.
  uint8_t header_[4] = {};
  size_t headerRead_ = 0;
  std::string payload_;
  size_t payloadRead_ = 0;
  platform::ScopedFd receivedFd_;

  std::deque<Outgoing> queue_;
  size_t queuedBytes_ = 0;
};

}  // namespace desktop
