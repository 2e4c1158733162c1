/*
 * Implements both directions on the one socket. Sending serializes each message behind its frame
 * header into a queue, and flush writes from the queue's front with sendmsg until the kernel would
 * block, then parks on a write wait that resumes flushing. Reading waits for readability;
 * onReadable then calls readSome again and again, filling first the 4-byte header and then a
 * payload sized from it, and hands each whole message with its descriptor to the delegate. Every
 * deferred handler checks the shared alive flag and closed_ first.
 */
#include "desktop/agent_channel.h"

#include <fcntl.h>
#include <google/protobuf/message_lite.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "base/ipc/ipc_frame.h"
#include "base/logging.h"

namespace desktop {
namespace {

// Messages handled per wake-up before the loop gets a turn for other work.
constexpr int kMessagesPerWakeUp = 32;
// Room for a few descriptors, so a sender that puts in more has them
// received (and closed by us) instead of silently truncated.
constexpr size_t kMaxFdsPerRead = 8;

}  // namespace

AgentChannel::AgentChannel(asio::io_context& io, platform::ScopedFd socket, Delegate* delegate)
    : socket_(io), delegate_(delegate) {
  int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags >= 0) ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  std::error_code error;
  socket_.assign(socket.release(), error);
  // A failed assign leaves the channel closed from the start, so start does nothing, send returns
  // false and the delegate never hears of it.
  if (error) closed_ = true;
}

AgentChannel::~AgentChannel() {
  *alive_ = false;
  std::error_code ignored;
  socket_.close(ignored);
}

void AgentChannel::start() {
  if (closed_) return;
  waitReadable();
}

void AgentChannel::close() {
  if (closed_) return;
  closed_ = true;
  std::error_code ignored;
  socket_.close(ignored);
  queue_.clear();
  queuedBytes_ = 0;
}

void AgentChannel::fail(const std::string& why) {
  if (closed_) return;
  close();
  // The channel closes before the delegate hears of it, because the delegate may destroy the
  // channel; nothing here runs after this call.
  delegate_->onChannelClosed(why);
}

bool AgentChannel::send(const google::protobuf::MessageLite& message, int fd) {
  if (closed_) return false;
  const size_t size = message.ByteSizeLong();
  if (!base::ipc::isValidMessageSize(size)) {
    LOG(ERROR) << "desktop agent channel: a message of " << size << " bytes cannot be sent";
    return false;
  }
  // The limit covers queued frames, headers included. Overflow is taken as a peer that stopped
  // reading and ends the channel with a callback. For example, 60 MiB waiting plus a 5 MiB message
  // passes 64 MiB.
  if (queuedBytes_ + size > kMaxQueuedBytes) {
    fail("the other end stopped reading (" + std::to_string(queuedBytes_) + " bytes waiting)");
    return false;
  }
  Outgoing out;
  out.bytes.resize(base::ipc::kFrameHeaderSize + size);
  base::ipc::encodeFrameHeader(static_cast<uint32_t>(size), reinterpret_cast<uint8_t*>(out.bytes.data()));
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.bytes.data()) + base::ipc::kFrameHeaderSize);
  if (fd >= 0) {
    // A close-on-exec duplicate, so the caller keeps its own descriptor; the queue entry holds the
    // copy until it is written.
    out.fd.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!out.fd.valid()) {
      PLOG(ERROR) << "desktop agent channel: cannot duplicate the descriptor to send";
      return false;
    }
  }
  queuedBytes_ += out.bytes.size();
  queue_.push_back(std::move(out));
  // While a write wait is pending, flushing would only hit EAGAIN again, so the message waits for
  // that handler's flush.
  if (!writing_) flush();
  // flush may have failed and closed the channel, so the result is read again.
  return !closed_;
}

void AgentChannel::flush() {
  while (!closed_ && !queue_.empty()) {
    Outgoing& out = queue_.front();
    iovec iov{out.bytes.data() + out.offset, out.bytes.size() - out.offset};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Control data rides only on a message's first write; a partial write resumes at offset
    // without it.
    if (out.offset == 0 && out.fd.valid()) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int));
      int fd = out.fd.get();
      std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    }
    ssize_t sent = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        writing_ = true;
        socket_.async_wait(asio::posix::stream_descriptor::wait_write, [this, alive = alive_](std::error_code error) {
          if (!*alive || closed_) return;
          writing_ = false;
          if (error) return fail("write wait failed: " + error.message());
          flush();
        });
        return;
      }
      return fail(std::string("write failed: ") + std::strerror(errno));
    }
    // The descriptor went with the first bytes.
    out.fd.reset();
    out.offset += static_cast<size_t>(sent);
    if (out.offset == out.bytes.size()) {
      // The byte count drops only once a whole entry has been written.
      queuedBytes_ -= out.bytes.size();
      queue_.pop_front();
    }
  }
}

void AgentChannel::waitReadable() {
  socket_.async_wait(asio::posix::stream_descriptor::wait_read, [this, alive = alive_](std::error_code error) {
    if (!*alive || closed_) return;
    if (error) return fail("read wait failed: " + error.message());
    onReadable();
  });
}

void AgentChannel::onReadable() {
  std::shared_ptr<bool> alive = alive_;
  // The count is of loop turns, not messages: a turn that reads only part of a header or payload
  // counts too, as does an EINTR retry.
  for (int handled = 0; handled < kMessagesPerWakeUp; ++handled) {
    bool wouldBlock = false;
    if (!readSome(&wouldBlock)) return;
    if (wouldBlock) return waitReadable();
    if (headerRead_ < base::ipc::kFrameHeaderSize || payloadRead_ < payload_.size()) continue;

    // One whole message.
    std::string payload = std::move(payload_);
    platform::ScopedFd fd = std::move(receivedFd_);
    payload_.clear();
    headerRead_ = 0;
    payloadRead_ = 0;
    delegate_->onChannelMessage(std::move(payload), std::move(fd));
    // The delegate may have closed or destroyed the channel; the local copy of alive keeps the
    // flag readable even if this object is gone.
    if (!*alive || closed_) return;
  }
  // Others get a turn; the socket may well still be readable.
  asio::post(socket_.get_executor(), [this, alive] {
    if (*alive && !closed_) onReadable();
  });
}

bool AgentChannel::readSome(bool* wouldBlock) {
  const bool inHeader = headerRead_ < base::ipc::kFrameHeaderSize;
  char* into = inHeader ? reinterpret_cast<char*>(header_) + headerRead_ : payload_.data() + payloadRead_;
  // With 2 header bytes read, 2 more are asked for; once the header says 1000, reads ask for 1000
  // minus what the payload already holds.
  size_t want = inHeader ? base::ipc::kFrameHeaderSize - headerRead_ : payload_.size() - payloadRead_;
  iovec iov{into, want};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  // MSG_CMSG_CLOEXEC sets close-on-exec on received descriptors atomically.
  ssize_t got = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got < 0) {
    if (errno == EINTR) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *wouldBlock = true;
      return true;
    }
    fail(std::string("read failed: ") + std::strerror(errno));
    return false;
  }

  int extra = 0;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
    // The number of descriptors is the control message's length past its header, divided by the
    // size of an int.
    const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
      // receivedFd_ lasts until the message is complete, so any descriptor after the first one, in
      // this read or a later read of the same message, is closed.
      if (!receivedFd_.valid()) {
        receivedFd_.reset(fd);
      } else {
        ::close(fd);
        ++extra;
      }
    }
  }
  // MSG_CTRUNC means the kernel dropped descriptors beyond the room for eight.
  if (extra > 0 || (msg.msg_flags & MSG_CTRUNC)) {
    LOG(WARNING) << "desktop agent channel: more than one descriptor with a message; the extra ones are closed";
  }
  if (got == 0) {
    // A header count of zero tells a close between messages apart from one partway through a
    // message.
    fail(headerRead_ == 0 ? "the other end closed the socket" : "the other end closed the socket inside a message");
    return false;
  }

  if (inHeader) {
    headerRead_ += static_cast<size_t>(got);
    if (headerRead_ == base::ipc::kFrameHeaderSize) {
      uint32_t size = base::ipc::decodeFrameHeader(header_);
      // A bad length cannot be skipped on a stream, so it ends the channel.
      if (!base::ipc::isValidMessageSize(size)) {
        fail("a message length of " + std::to_string(size) + " bytes is out of range");
        return false;
      }
      payload_.resize(size);
      payloadRead_ = 0;
    }
  } else {
    payloadRead_ += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace desktop
