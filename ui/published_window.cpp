#include "ui/published_window.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "ui/messages.h"
#include "ui/qt/internal.h"

namespace ui {

namespace {

constexpr size_t kRequestSize = 20;  // msg u32, wParam u64, lParam i64 (little-endian)
constexpr size_t kAnswerSize = 8;

void putLe(unsigned char* out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getLe(const unsigned char* in, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return v;
}

// A connected stream socket to |path|, or -1.
int connectTo(const std::filesystem::path& path) {
  std::string p = path.string();
  sockaddr_un addr{};
  if (p.size() >= sizeof(addr.sun_path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// One listener per published window, on the UI thread.
class Publisher : public QObject {
 public:
  Publisher(HWND hwnd, std::filesystem::path path) : hwnd_(hwnd), path_(std::move(path)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
  }
  ~Publisher() override {
    server_.close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  bool listen() { return server_.listen(QString::fromStdString(path_.string())); }

 private:
  void accept() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      if (!peerIsUs(static_cast<int>(s->socketDescriptor()))) {
        LOG(WARNING) << "Wake-up request from another user refused";
        s->abort();
        s->deleteLater();
        continue;
      }
      QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] { read(s); });
      QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      if (s->bytesAvailable() > 0) read(s);
    }
  }

  void read(QLocalSocket* s) {
    if (s->bytesAvailable() < static_cast<qint64>(kRequestSize)) return;
    QByteArray req = s->read(kRequestSize);
    auto* b = reinterpret_cast<const unsigned char*>(req.constData());
    auto msg = static_cast<std::uint32_t>(getLe(b, 4));
    auto w = static_cast<WPARAM>(getLe(b + 4, 8));
    auto l = static_cast<LPARAM>(getLe(b + 12, 8));
    HWND h = hwnd_;
    QPointer<QLocalSocket> guard(s);
    // May destroy this publisher (the window closes): use locals only after.
    LRESULT r = sendMessage(h, msg, w, l);
    if (!guard) return;
    unsigned char answer[kAnswerSize];
    putLe(answer, static_cast<std::uint64_t>(r), 8);
    guard->write(reinterpret_cast<const char*>(answer), kAnswerSize);
    guard->flush();
    guard->disconnectFromServer();
  }

  HWND hwnd_;
  std::filesystem::path path_;
  QLocalServer server_;
};

}  // namespace

std::filesystem::path publishDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return xdg;
  std::filesystem::path dir = "/tmp/zentriremotelite-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::filesystem::path publishedSocketPath(std::string_view title) {
  std::filesystem::path dir = publishDirectory();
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

bool publishWindow(HWND hwnd, std::string_view title) {
  WindowImplBase* w = windowFromHandle(hwnd);
  if (!w) return false;
  std::filesystem::path path = publishedSocketPath(title);
  if (path.empty() || path.string().size() >= sizeof(sockaddr_un::sun_path)) {
    LOG(ERROR) << "No place for the window's wake-up socket";
    return false;
  }
  if (int fd = connectTo(path); fd >= 0) {
    ::close(fd);
    LOG(WARNING) << "Another process already publishes this window";
    return false;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);  // left by a process that ended
  auto p = std::make_unique<Publisher>(hwnd, path);
  if (!p->listen()) {
    LOG(ERROR) << "Wake-up socket cannot listen: " << path;
    return false;
  }
  w->state()->publisher = std::move(p);
  return true;
}

std::optional<LRESULT> sendMessageToPublishedWindow(std::string_view title, std::uint32_t msg, WPARAM wParam,
                                                    LPARAM lParam, int timeoutMs) {
  std::filesystem::path path = publishedSocketPath(title);
  if (path.empty()) return std::nullopt;
  int fd = connectTo(path);
  if (fd < 0) return std::nullopt;
  unsigned char req[kRequestSize];
  putLe(req, msg, 4);
  putLe(req + 4, wParam, 8);
  putLe(req + 12, static_cast<std::uint64_t>(lParam), 8);
  if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) {
    ::close(fd);
    return std::nullopt;
  }
  unsigned char answer[kAnswerSize];
  size_t got = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < kAnswerSize) {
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

}  // namespace ui
