// The client end of one host-service link: a local stream socket carrying
// whole messages in frames (base/ipc/ipc_frame.h).
//
// The Windows named pipe "\\.\pipe\kelpa.<id>" is the socket
// <D>/run/kelpa.<id> below the program directory D (platform/local_socket.h);
// that socket path is what the channel calls its pipe name and logs. A server
// is trusted only when it runs as root or as this process's own user; any
// other is refused at connect (a foreign user could otherwise pose as the
// host service).
//
// Threading: constructed on any thread, then used only on the thread of the
// loop its kind names; every completion and every listener call happens
// there. Owned by one agent of the host link (the session agent or the console client). Nothing is
// locked.
//
//   channel.setListener(this);
//   if (channel.connect(u"ipc_console")) channel.resume();
//   channel.send(std::move(bytes));
//
// Linux meanings of the Windows error codes in the "Error in IPC channel" line:
// a length outside 1..16 MiB is EMSGSIZE (90, "Message too long") where
// Windows gives 10040; the server closing its end is EPIPE (32, "Broken
// pipe"); cancelled I/O after disconnect() is ECANCELED and stays silent.
//
// Two limits of our own keep a misbehaving peer from hurting the program:
// - a server that stops reading cannot make the write queue grow without
//   bound: a send() that would queue more than kMaxQueuedBytes is refused
//   with ENOBUFS (105, "No buffer space available"), reported like any write
//   error (one WARNING, disconnect, onIpcDisconnected once);
// - a channel is used for one connection only: once disconnected (by
//   disconnect() or an error) connect() refuses it with a WARNING, so an
//   owner that wants to try again makes a new channel.
#pragma once

#include <sys/types.h>

#include <asio/local/stream_protocol.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ipc/ipc_frame.h"

namespace base {

class MessageLoop;

class IpcChannel {
 public:
  // The most bytes of messages waiting to be written (the one being written
  // included) before the channel gives up on a peer that does not read.
  static constexpr size_t kMaxQueuedBytes = size_t{64} * 1024 * 1024;

  // Called on the channel's loop thread.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The channel broke; at most once per channel.
    virtual void onIpcDisconnected() = 0;
    // One whole message. The buffer is the channel's and is reused for the
    // next message: copy what you keep.
    virtual void onIpcMessageReceived(const ByteBuffer& buffer) = 0;
  };

  // Which loop carries the channel's I/O and listener calls.
  enum Kind : int {
    KIND_CURRENT_THREAD = 0,   // MessageLoop::current() of the constructing thread
    KIND_FIRST_WORKER = 1,     // ThreadManager's first worker thread
    KIND_CALLBACK_WORKER = 2,  // the callback worker thread
    KIND_IPC_WORKER = 3,       // the IPC worker thread
  };

  // Binds the channel to the loop of |kind|; opens nothing. The loop must
  // outlive the channel.
  explicit IpcChannel(int kind);
  // Forgets the listener and disconnects.
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  void setListener(Listener* listener) { listener_ = listener; }

  // Connects to the server of "kelpa." + |channelId|. While the server is busy
  // it waits up to 5000 ms per round for room, with no limit on the rounds.
  // False (with a WARNING) when it does not exist, refuses, stays busy a whole
  // round, or runs as a foreign user, or when this channel was closed; false
  // without a log line when this channel is already connected. Reading starts
  // with resume().
  bool connect(std::u16string_view channelId);
  bool connect(std::string_view channelId);

  // Starts or restarts reading; a message held while paused is delivered first.
  void resume();
  // Stops delivering: a message that completes meanwhile is held until
  // resume(); one still arriving goes on arriving and is held once complete.
  void pause() { isPaused_ = true; }

  // Queues one message; messages are written one at a time in send() order.
  // Past kMaxQueuedBytes the message is dropped and the channel fails (from
  // the loop, never inside send()). On a channel that is not connected (never
  // was, or was closed) the message is dropped with one WARNING and the
  // listener is not called: no failure is invented for a link that is down.
  void send(ByteBuffer buffer);

  // Closes the socket at once and for good; pending I/O ends silently, no
  // listener call; queued messages are dropped.
  void disconnect();

  bool isConnected() const { return isConnected_; }
  const std::string& pipeName() const { return pipeName_; }
  // The server's process id (0 if unknown) and session id (0xFFFFFFFF if unknown).
  uint32_t peerPid() const { return peerPid_; }
  uint32_t peerSessionId() const { return peerSessionId_; }

  // Test seam for tests, benchmarks and the fuzzer: takes over |fd|, an
  // already connected stream socket, without the server checks of connect().
  // False (and |fd| closed) when the channel is connected or was closed.
  bool adoptSocketForTesting(int fd);

  // Test seams, process-wide: the program directory D whose run/ folder holds
  // the sockets (default: the executable's folder), and the uid the server's
  // owner is compared with (default: geteuid()).
  static void setProgramDirectoryForTesting(std::filesystem::path dir);
  static void setOwnUidForTesting(std::function<uid_t()> ownUid);

 private:
  void startReadHeader();
  void onHeaderRead(const std::error_code& error);
  void onBodyRead(const std::error_code& error);
  void startWrite();
  void onWritten(const std::error_code& error);
  void onError(const char* function, int line, const std::error_code& error);
  // Reports |error| from the loop, as a completion would; |endsWrite| when it
  // stands for the completion of a write that was marked pending.
  void failSoon(const char* function, int line, std::error_code error, bool endsWrite);
  void pushWrite(ByteBuffer buffer);
  void popWrite();
  void clearWriteQueue();

  std::string pipeName_;
  asio::local::stream_protocol::socket socket_;
  Listener* listener_ = nullptr;
  bool isConnected_ = false;
  // Set by disconnect(): the channel never connects again.
  bool isClosed_ = false;
  bool isPaused_ = true;
  // Write queue: a ring whose storage is kept, so steady traffic does not allocate.
  std::vector<ByteBuffer> writeQueue_;
  size_t writeHead_ = 0;
  size_t writeCount_ = 0;
  size_t queuedBytes_ = 0;
  // A failure is on its way to onError(): later sends are dropped.
  bool failing_ = false;
  uint32_t writeSize_ = 0;
  uint8_t writeHeader_[ipc::kFrameHeaderSize] = {};
  uint32_t readSize_ = 0;
  // A whole message sits in readBuffer_, waiting for resume(). Not the same as
  // readSize_ != 0: that is also true while a body is still arriving.
  bool messageHeld_ = false;
  uint8_t readHeader_[ipc::kFrameHeaderSize] = {};
  ByteBuffer readBuffer_;
  bool readPending_ = false;
  bool writePending_ = false;
  // Bumped by disconnect(): completions of an earlier connection are ignored.
  uint64_t generation_ = 0;
  uint32_t peerPid_ = 0;
  uint32_t peerSessionId_ = 0xFFFFFFFF;
  // Completion handlers hold a weak reference: a channel destroyed (for
  // instance by its listener) before they run is left alone.
  std::shared_ptr<char> alive_;
};

}  // namespace base
