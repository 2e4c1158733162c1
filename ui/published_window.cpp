/*
 * Connects a second start to the published window over a local socket. publishWindow clears a
 * stale socket file, listens with owner-only access and hands a Publisher to the window's state.
 * The Publisher accepts connections and keeps each one's partial 20-byte request. Once a request
 * is complete, it passes the plain wake-up to the window with sendMessage and writes back the
 * 8-byte result. sendMessageToPublishedWindow connects to the path derived from the title, checks
 * the peer's user, writes the request and polls for the answer until its deadline.
 */
#include "ui/published_window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "platform/local_socket.h"
#include "ui/backend.h"
#include "ui/messages.h"
#include "ui/runtime_dir.h"
#include "ui/window.h"
#include "ui/window_state.h"

namespace ui {

namespace {

// Bytes 0-3 hold msg, 4-11 wParam and 12-19 lParam.
constexpr size_t kRequestSize = 20;  // msg u32, wParam u64, lParam i64 (little-endian)
constexpr size_t kAnswerSize = 8;
// Unanswered requests kept at once; a further one pushes out the oldest, so
// idle connections cannot lock a real second start out.
constexpr size_t kMaxPending = 4;
// A connection older than this is dropped unanswered, but only when a new connection is accepted.
constexpr auto kRequestTime = std::chrono::seconds(5);

// Writes the low |bytes| bytes of |v|, lowest first. For example, 0x0102 with 4 bytes gives 02 01
// 00 00.
void putLe(unsigned char* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The inverse of putLe: byte i is shifted left by 8*i.
std::uint64_t getLe(const unsigned char* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

// False also when the credentials cannot be read. Both the listening and the sending side refuse
// such a peer.
bool peerIsOurUser(int fd) {
  std::error_code error;
  auto credentials = platform::peerCredentials(fd, error);
  return credentials && credentials->uid == ::getuid();
}

// The listener of one published window, on the UI thread. Held by the
// window's state; each callback holds it too while it runs, since handling
// the wake-up may end the window.
class Publisher : public std::enable_shared_from_this<Publisher> {
 public:
  // The socket file's inode is recorded here. If lstat fails it stays 0, and the destructor then
  // never removes the file.
  Publisher(HWND hwnd, std::filesystem::path path, int listenFd) : hwnd_(hwnd), path_(std::move(path)), fd_(listenFd) {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
  }
  // The watches go before their descriptors are closed, so no callback sees a closed fd.
  ~Publisher() {
    watch_.reset();
    connections_.clear();
    ::close(fd_);
    // Remove the socket file only while it is still ours.
    struct stat st {};
    if (inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

  // Kept apart from the constructor because weak_from_this() is empty until a shared_ptr owns the
  // object. The weak capture turns a callback after destruction into a no-op.
  void start() {
    watch_ = backend::watchReadable(fd_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->acceptPending();
    });
  }

 private:
  // |got| counts the request bytes received so far, across readiness callbacks. |since| is the
  // accept time used for expiry.
  struct Connection {
    ~Connection() {
      watch.reset();
      ::close(fd);
    }
    int fd = -1;
    std::unique_ptr<backend::FdWatch> watch;
    unsigned char request[kRequestSize] = {};
    size_t got = 0;
    std::chrono::steady_clock::time_point since;
  };

  // Accepts until the listener reports it is busy or another error, so one readiness call drains
  // every queued connection. It also stops once the window is gone.
  void acceptPending() {
    while (ui::isWindow(hwnd_)) {
      std::error_code error;
      int fd = platform::acceptLocalSocket(fd_, error);
      if (fd < 0) {
        if (!platform::isBusyError(error)) LOG(WARNING) << "Wake-up socket cannot accept: " << error.message();
        return;
      }
      if (!peerIsOurUser(fd)) {
        LOG(WARNING) << "Wake-up request from another user refused";
        ::close(fd);
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      std::erase_if(connections_,
                    [now](const std::unique_ptr<Connection>& c) { return now - c->since > kRequestTime; });
      // connections_ is in accept order, so its first entry is the oldest.
      if (connections_.size() >= kMaxPending) {
        LOG(WARNING) << "Too many unfinished wake-up requests: the oldest is dropped";
        connections_.erase(connections_.begin());
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->since = now;
      // Looks the connection up by fd instead of holding a pointer, since it may have been erased
      // in between.
      c->watch = backend::watchReadable(fd, [weak = weak_from_this(), fd] {
        if (auto self = weak.lock()) self->readFrom(fd);
      });
      connections_.push_back(std::move(c));
      readFrom(fd);  // the request may be there already
    }
  }

  // A peer that sends 12 bytes and closes leaves got at 12. recv then returns 0, and the
  // connection is erased unanswered.
  void readFrom(int fd) {
    auto it = std::find_if(connections_.begin(), connections_.end(), [fd](auto& c) { return c->fd == fd; });
    if (it == connections_.end()) return;
    Connection& c = **it;
    while (c.got < kRequestSize) {
      ssize_t n = ::recv(c.fd, c.request + c.got, kRequestSize - c.got, 0);
      if (n > 0) {
        c.got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;  // the rest comes later
      } else {
        LOG(WARNING) << "Wake-up request ended after " << c.got << " of " << kRequestSize << " bytes: dropped";
        connections_.erase(it);
        return;
      }
    }
    // Taken out of the list and unwatched before the handler runs, so no further readiness call
    // reaches it. Its destructor closes the fd when readFrom returns, after the answer.
    std::unique_ptr<Connection> done = std::move(*it);
    connections_.erase(it);
    done->watch.reset();
    auto msg = static_cast<std::uint32_t>(getLe(done->request, 4));
    auto wParam = static_cast<WPARAM>(getLe(done->request + 4, 8));
    auto lParam = static_cast<LPARAM>(getLe(done->request + 12, 8));
    if (msg != kWakeUpMessage || wParam != 0 || lParam != 0) {
      // The window's messages may take lParam for a pointer it owns: only
      // the plain wake-up may come from outside.
      LOG(WARNING) << "Wake-up socket: message " << msg << " (wParam " << wParam << ", lParam " << lParam
                   << ") from another process dropped; only the wake-up message is accepted";
      return;
    }
    // This runs on the UI thread, so sendMessage calls the handler directly.
    LRESULT r = sendMessage(hwnd_, msg, 0, 0);
    unsigned char answer[kAnswerSize];
    // A negative result travels as its two's-complement bit pattern, and getLe on the other side
    // casts it back.
    putLe(answer, static_cast<std::uint64_t>(r), 8);
    // A fresh socket's buffer takes 8 bytes at once; a peer that went away
    // just misses its answer.
    if (::send(done->fd, answer, kAnswerSize, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(kAnswerSize)) {
      LOG(WARNING) << "Wake-up answer not delivered";
    }
  }

  HWND hwnd_;
  std::filesystem::path path_;
  int fd_;
  ino_t inode_ = 0;
  std::unique_ptr<backend::FdWatch> watch_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace

// FNV-1a over the title's bytes names the file "zrwnd-" plus 16 hex digits, which fits in 32
// chars. Both processes derive the same path from the same title. The path is empty without a
// runtime directory.
std::filesystem::path publishedSocketPath(std::string_view title) {
  std::filesystem::path dir = runtimeDirectory();
  if (dir.empty()) return {};
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : title) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "zrwnd-%016llx", static_cast<unsigned long long>(h));
  return dir / name;
}

// Fails when a live process already listens on the path. Non-blocking mode is needed because
// acceptPending and readFrom loop until the socket would block. On that failure the socket file
// just made is removed again.
bool publishWindow(HWND hwnd, std::string_view title) {
  WindowImplBase* w = windowFromHandle(hwnd);
  if (!w) return false;
  std::filesystem::path path = publishedSocketPath(title);
  if (path.empty()) {
    LOG(ERROR) << "No private runtime folder for the window's wake-up socket";
    return false;
  }
  std::error_code error;
  if (!platform::removeStaleLocalSocket(path, error)) {
    if (error == std::errc::address_in_use) {
      LOG(WARNING) << "Another process already publishes this window";
    } else {
      LOG(ERROR) << "Wake-up socket path " << path << " is taken: " << error.message();
    }
    return false;
  }
  int fd = platform::listenLocalSocket(path, 8, error, platform::SocketFileAccess::ownerOnly);
  if (fd < 0) {
    LOG(ERROR) << "Wake-up socket cannot listen at " << path << ": " << error.message();
    return false;
  }
  if (!platform::setNonBlocking(fd, true, error)) {
    LOG(ERROR) << "Wake-up socket: " << error.message();
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  auto publisher = std::make_shared<Publisher>(hwnd, path, fd);
  publisher->start();
  w->state()->publisher = std::move(publisher);
  return true;
}

// Connects without waiting. MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. A
// request the publisher drops is closed unanswered, so recv returns 0 and the result is nullopt
// before the timeout.
std::optional<LRESULT> sendMessageToPublishedWindow(std::string_view title, std::uint32_t msg, WPARAM wParam,
                                                    LPARAM lParam, int timeoutMs) {
  std::filesystem::path path = publishedSocketPath(title);
  if (path.empty()) return std::nullopt;
  std::error_code error;
  int fd = platform::connectLocalSocket(path, std::chrono::milliseconds(0), error);
  if (fd < 0) return std::nullopt;
  if (!peerIsOurUser(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  unsigned char request[kRequestSize];
  putLe(request, msg, 4);
  putLe(request + 4, wParam, 8);
  putLe(request + 12, static_cast<std::uint64_t>(lParam), 8);
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
    ::close(fd);
    return std::nullopt;
  }
  unsigned char answer[kAnswerSize];
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < kAnswerSize) {
    // The time left is recomputed each pass, so interrupted polls and partial reads never stretch
    // the total wait past |timeoutMs|.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int pr = ::poll(&pfd, 1, static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    ssize_t n = ::recv(fd, answer + got, kAnswerSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < kAnswerSize) return std::nullopt;
  return static_cast<LRESULT>(getLe(answer, 8));
}

// Sends kWakeUpMessage with 0, 0.
std::optional<LRESULT> wakePublishedWindow(std::string_view title, int timeoutMs) {
  return sendMessageToPublishedWindow(title, kWakeUpMessage, 0, 0, timeoutMs);
}

}  // namespace ui
