#include "base/ipc/ipc_channel.h"

#include <unistd.h>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "base/files/base_paths.h"
#include "base/files/string_util.h"
#include "base/logging.h"
#include "base/threading/message_loop.h"
#include "base/threading/message_pump_for_asio.h"
#include "base/threading/thread_manager.h"
#include "platform/local_socket.h"

// "function@file:line" of the failing step, for the error line.
#define IPC_FROM_HERE __func__, __LINE__

namespace base {

namespace {

constexpr std::chrono::milliseconds kBusyWait{5000};

struct TestOverrides {
  std::mutex lock;
  std::filesystem::path programDir;
  std::function<uid_t()> ownUid;
};

TestOverrides& testOverrides() {
  static TestOverrides* overrides = new TestOverrides();
  return *overrides;
}

bool programDirectory(std::filesystem::path* dir) {
  {
    TestOverrides& overrides = testOverrides();
    std::lock_guard<std::mutex> lock(overrides.lock);
    if (!overrides.programDir.empty()) {
      *dir = overrides.programDir;
      return true;
    }
  }
  return executableDirectory(dir);
}

uid_t ownUid() {
  TestOverrides& overrides = testOverrides();
  std::lock_guard<std::mutex> lock(overrides.lock);
  return overrides.ownUid ? overrides.ownUid() : ::geteuid();
}

MessageLoop* loopForKind(int kind) {
  MessageLoop* loop = nullptr;
  switch (kind) {
    case IpcChannel::KIND_CURRENT_THREAD:
      loop = MessageLoop::current();
      break;
    case IpcChannel::KIND_FIRST_WORKER:
      loop = ThreadManager::instance().firstWorkerLoop();
      break;
    case IpcChannel::KIND_CALLBACK_WORKER:
      loop = ThreadManager::instance().callbackWorkerLoop();
      break;
    case IpcChannel::KIND_IPC_WORKER:
      loop = ThreadManager::instance().ipcWorkerLoop();
      break;
  }
  CHECK(loop) << "no message loop for IPC channel kind " << kind;
  return loop;
}

asio::io_context& ioContextForKind(int kind) { return loopForKind(kind)->asioPump()->ioContext(); }

// asio's transfer_all() moves at most 64 KiB per system call; a whole frame
// per call keeps large messages as cheap as raw socket I/O.
size_t transferWholeFrame(const std::error_code& error, size_t /*transferred*/) {
  return error ? 0 : ipc::kMaxMessageSize + ipc::kFrameHeaderSize;
}

const char* fileBaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace

IpcChannel::IpcChannel(int kind) : socket_(ioContextForKind(kind)), alive_(std::make_shared<char>()) {}

IpcChannel::~IpcChannel() {
  listener_ = nullptr;
  disconnect();
}

void IpcChannel::setProgramDirectoryForTesting(std::filesystem::path dir) {
  TestOverrides& overrides = testOverrides();
  std::lock_guard<std::mutex> lock(overrides.lock);
  overrides.programDir = std::move(dir);
}

void IpcChannel::setOwnUidForTesting(std::function<uid_t()> uid) {
  TestOverrides& overrides = testOverrides();
  std::lock_guard<std::mutex> lock(overrides.lock);
  overrides.ownUid = std::move(uid);
}

bool IpcChannel::connect(std::u16string_view channelId) { return connect(utf8FromUtf16(channelId)); }

bool IpcChannel::connect(std::string_view channelId) {
  // The existing connection stays; a second one is not opened at all.
  if (socket_.is_open()) return false;
  if (isClosed_) {
    // Its listener was told (or its owner chose to close it); a new
    // connection belongs on a new channel.
    LOG(WARNING) << "IpcChannel::connect: the channel to '" << pipeName_ << "' was closed; it is not reconnected";
    return false;
  }

  std::filesystem::path dir;
  if (!programDirectory(&dir)) return false;
  std::string name = "kelpa." + std::string(channelId);
  std::optional<std::filesystem::path> path = platform::localSocketPath(dir, name);
  pipeName_ = path ? path->string() : (dir / "run" / name).string();
  if (!path) {
    LOG(WARNING) << "Failed to connect to the named pipe: " << systemErrorCodeToString(ENAMETOOLONG);
    return false;
  }

  std::error_code error;
  int fd = -1;
  for (;;) {
    fd = platform::connectLocalSocket(*path, std::chrono::milliseconds(0), error);
    if (fd >= 0) break;
    if (!platform::isBusyError(error)) {
      LOG(WARNING) << "Failed to connect to the named pipe: " << systemErrorCodeToString(error.value());
      return false;
    }
    // Busy: wait for room in the server's backlog, then go round again.
    fd = platform::connectLocalSocket(*path, kBusyWait, error);
    if (fd >= 0) break;
    if (error == std::errc::interrupted) continue;
    LOG_WITH_ERROR(WARNING, error.value()) << "WaitNamedPipeW failed";
    return false;
  }

  // The impersonation guard: only root or this process's own user may serve.
  std::optional<platform::PeerCredentials> credentials = platform::peerCredentials(fd, error);
  if (!credentials) {
    LOG_WITH_ERROR(WARNING, error.value()) << "GetNamedPipeServerProcessId failed";
    ::close(fd);
    return false;
  }
  uid_t uid = ownUid();
  if (!platform::isTrustedServerUid(credentials->uid, uid)) {
    LOG(WARNING) << "Refusing the IPC server of '" << pipeName_ << "': it runs as uid " << credentials->uid
                 << ", neither root nor this user (uid " << uid << ")";
    ::close(fd);
    return false;
  }

  socket_.assign(asio::local::stream_protocol(), fd, error);
  if (error) {
    ::close(fd);
    return false;
  }

  peerPid_ = static_cast<uint32_t>(credentials->pid);
  if (credentials->pid <= 0) {
    LOG_WITH_ERROR(WARNING, ESRCH) << "GetNamedPipeServerProcessId failed";
    peerPid_ = 0;
  }
  std::optional<pid_t> session = platform::sessionIdOf(credentials->pid, error);
  if (session) {
    peerSessionId_ = static_cast<uint32_t>(*session);
  } else {
    LOG_WITH_ERROR(WARNING, error.value()) << "GetNamedPipeServerSessionId failed";
    peerSessionId_ = 0xFFFFFFFF;
  }

  isConnected_ = true;
  return true;
}

bool IpcChannel::adoptSocketForTesting(int fd) {
  std::error_code error;
  if (!socket_.is_open() && !isClosed_)
    socket_.assign(asio::local::stream_protocol(), fd, error);
  else
    error = std::make_error_code(std::errc::already_connected);
  if (error) {
    ::close(fd);
    return false;
  }
  pipeName_ = "fd:" + std::to_string(fd);
  isConnected_ = true;
  return true;
}

void IpcChannel::resume() {
  if (!isConnected_ || !isPaused_) return;
  isPaused_ = false;
  if (messageHeld_) {
    // Cleared first: a listener that resumes again must not get it twice.
    messageHeld_ = false;
    readSize_ = 0;
    std::weak_ptr<char> alive = alive_;
    uint64_t generation = generation_;
    if (listener_) listener_->onIpcMessageReceived(readBuffer_);
    if (alive.expired() || generation != generation_ || isPaused_) return;
  }
  LOG(INFO) << "IpcChannel::resume:doReadMessage";
  startReadHeader();
}

void IpcChannel::startReadHeader() {
  if (readPending_) return;
  readPending_ = true;
  asio::async_read(
      socket_, asio::buffer(readHeader_),
      [this, alive = std::weak_ptr<char>(alive_), generation = generation_](const std::error_code& error, size_t) {
        if (alive.expired() || generation != generation_) return;
        readPending_ = false;
        onHeaderRead(error);
      });
}

void IpcChannel::onHeaderRead(const std::error_code& error) {
  if (error) {
    LOG(INFO) << "IpcChannel::resume:doReadMessage error " << error.category().name() << ":" << error.value();
    onError(IPC_FROM_HERE, error == asio::error::eof ? std::make_error_code(std::errc::broken_pipe) : error);
    return;
  }
  uint32_t size = ipc::decodeFrameHeader(readHeader_);
  if (!ipc::isValidMessageSize(size)) {
    // Refused before anything is allocated for it.
    onError(IPC_FROM_HERE, std::make_error_code(std::errc::message_size));
    return;
  }
  readSize_ = size;
  readBuffer_.resize(size);  // capacity only grows: steady traffic reuses it
  readPending_ = true;
  asio::async_read(
      socket_, asio::buffer(readBuffer_.data(), size), transferWholeFrame,
      [this, alive = std::weak_ptr<char>(alive_), generation = generation_](const std::error_code& error, size_t) {
        if (alive.expired() || generation != generation_) return;
        readPending_ = false;
        onBodyRead(error);
      });
}

void IpcChannel::onBodyRead(const std::error_code& error) {
  if (error) {
    readSize_ = 0;
    onError(IPC_FROM_HERE, error == asio::error::eof ? std::make_error_code(std::errc::broken_pipe) : error);
    return;
  }
  if (isPaused_) {
    messageHeld_ = true;  // kept in the read buffer until resume()
    return;
  }
  readSize_ = 0;
  std::weak_ptr<char> alive = alive_;
  uint64_t generation = generation_;
  if (listener_) listener_->onIpcMessageReceived(readBuffer_);
  if (alive.expired() || generation != generation_ || isPaused_) return;
  startReadHeader();
}

void IpcChannel::send(ByteBuffer buffer) {
  if (!isConnected_) {
    // Never opened, or closed (by its owner or after its failure was
    // reported): there is nothing to write to and nothing new to report.
    LOG(WARNING) << "IpcChannel::send: the channel to '" << pipeName_ << "' is not open; " << buffer.size()
                 << " bytes dropped";
    return;
  }
  if (failing_) return;  // the channel is about to report its failure
  if (buffer.size() > kMaxQueuedBytes - queuedBytes_) {
    // The peer has stopped reading; holding ever more for it would only
    // exhaust memory.
    failSoon(IPC_FROM_HERE, std::make_error_code(std::errc::no_buffer_space), false);
    return;
  }
  bool wasEmpty = writeCount_ == 0;
  pushWrite(std::move(buffer));
  if (wasEmpty) startWrite();
}

void IpcChannel::failSoon(const char* function, int line, std::error_code error, bool endsWrite) {
  failing_ = true;
  asio::post(socket_.get_executor(),
             [this, alive = std::weak_ptr<char>(alive_), generation = generation_, function, line, error, endsWrite] {
               if (alive.expired() || generation != generation_) return;
               failing_ = false;
               if (endsWrite) writePending_ = false;
               onError(function, line, error);
             });
}

void IpcChannel::pushWrite(ByteBuffer buffer) {
  if (writeCount_ == writeQueue_.size()) {
    // Full ring: grow it, keeping the order.
    std::vector<ByteBuffer> grown(writeQueue_.empty() ? 4 : writeQueue_.size() * 2);
    for (size_t i = 0; i < writeCount_; ++i) grown[i] = std::move(writeQueue_[(writeHead_ + i) % writeQueue_.size()]);
    writeQueue_.swap(grown);
    writeHead_ = 0;
  }
  queuedBytes_ += buffer.size();
  writeQueue_[(writeHead_ + writeCount_) % writeQueue_.size()] = std::move(buffer);
  ++writeCount_;
}

void IpcChannel::popWrite() {
  ByteBuffer done = std::move(writeQueue_[writeHead_]);
  queuedBytes_ -= done.size();
  writeHead_ = (writeHead_ + 1) % writeQueue_.size();
  --writeCount_;
}

void IpcChannel::clearWriteQueue() {
  while (writeCount_ > 0) popWrite();
  writeHead_ = 0;
}

void IpcChannel::startWrite() {
  if (writePending_ || writeCount_ == 0) return;
  const ByteBuffer& front = writeQueue_[writeHead_];
  if (!ipc::isValidMessageSize(front.size())) {
    writeSize_ = static_cast<uint32_t>(front.size());
    // Reported from the loop like any write error, never from inside send().
    writePending_ = true;
    failSoon(IPC_FROM_HERE, std::make_error_code(std::errc::message_size), true);
    return;
  }
  writeSize_ = static_cast<uint32_t>(front.size());
  ipc::encodeFrameHeader(writeSize_, writeHeader_);
  // Header and payload go out in one gathered write: the same bytes on the
  // wire as two writes, without a second system call.
  std::array<asio::const_buffer, 2> frame = {asio::buffer(writeHeader_), asio::buffer(front)};
  writePending_ = true;
  asio::async_write(
      socket_, frame, transferWholeFrame,
      [this, alive = std::weak_ptr<char>(alive_), generation = generation_](const std::error_code& error, size_t) {
        if (alive.expired() || generation != generation_) return;
        writePending_ = false;
        onWritten(error);
      });
}

void IpcChannel::onWritten(const std::error_code& error) {
  if (error) {
    onError(IPC_FROM_HERE, error);
    return;
  }
  popWrite();
  if (writeCount_ > 0) startWrite();
}

void IpcChannel::onError(const char* function, int line, const std::error_code& error) {
  if (error == asio::error::operation_aborted) return;  // pending I/O after disconnect()
  LOG(WARNING) << "Error in IPC channel '" << pipeName_ << "': " << error.message() << " (code: " << error.value()
               << ", location: " << function << "@" << fileBaseName(__FILE__) << ":" << line << ")";
  disconnect();
  if (Listener* listener = listener_) {
    // Forgotten first: the listener may destroy the channel in the call.
    listener_ = nullptr;
    listener->onIpcDisconnected();
  }
}

void IpcChannel::disconnect() {
  LOG(INFO) << "disconnect:" << ::gettid();
  isClosed_ = true;
  if (!isConnected_) return;
  isConnected_ = false;
  ++generation_;
  readPending_ = false;
  writePending_ = false;
  failing_ = false;
  messageHeld_ = false;
  readSize_ = 0;
  std::error_code ignored;
  socket_.cancel(ignored);
  socket_.close(ignored);
  // Nothing queued can be written any more; the memory goes now rather than
  // with the channel.
  clearWriteQueue();
}

}  // namespace base
