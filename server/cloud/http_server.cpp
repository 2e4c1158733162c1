/*
 * Serves each accepted connection on its own thread with exactly one HTTP/1.1 request and answer,
 * over TLS when a certificate is given, and listens only on 127.0.0.1. listen() prepares TLS,
 * binds the socket and starts acceptLoop(). acceptLoop() polls the listening socket and a stop
 * pipe, gives each connection I/O timeouts and a thread running serve(), and reaps finished
 * threads before adding each new one. serve() reads the headers and a Content-Length body, hands
 * the parsed HttpRequest to the handler and closes after replying. stop() wakes the loop through
 * the pipe, shuts down open connections and joins every thread; connections_ is shared under
 * mutex_.
 */
#include "server/cloud/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zrcloud {

namespace {

// Once more than this has arrived without the blank line that ends the headers, reading stops and
// the request gets 400.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// A Content-Length above this is answered with 413 before any body is read.
constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;
// Receive and send timeout set on each accepted socket, so a silent peer ends its read after this
// long instead of holding its thread.
constexpr int kIoTimeoutSeconds = 10;

// Unlisted codes get the generic phrase "Status"; the numeric status is still sent as given.
const char* reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Strips spaces and tabs from the front, and spaces, tabs and a carriage return from the end;
// all-blank text gives "". For example, "  text/plain\r" becomes "text/plain".
std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

// Orders strings ignoring ASCII case, so a map using it treats "Content-Length" and
// "content-length" as one key.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Scans the raw query pair by pair and returns the first exact key match, with no
// percent-decoding. A key without "=" yields "" but still sets *present. In "a=1&params=xy&a=2",
// "a" gives "1". The <= bound checks an empty query once, as one empty key.
std::string HttpRequest::queryValue(const std::string& name, bool* present) const {
  if (present) *present = false;
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string_view pair(query.data() + at, end - at);
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    if (key == name) {
      if (present) *present = true;
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    }
    at = end + 1;
  }
  return {};
}

std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// peer is the text "address:port". The serving thread sets finished when serve() returns, so
// reapFinished() knows the join will not block long.
struct HttpServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string peer;
  std::thread thread;
  std::atomic<bool> finished{false};

  // The descriptor stays open until the thread is joined, so stop() never
  // shuts down a number the system has handed out again.
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  // SSL errors and closes become -1, while recv returns 0 on an orderly close; callers treat any n
  // <= 0 as the end.
  ssize_t read(char* buffer, size_t size) {
    if (ssl) {
      int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? n : -1;
    }
    return ::recv(fd, buffer, size, 0);
  }
  // Loops because send may accept only part of the data. MSG_NOSIGNAL turns a closed peer into a
  // failed write instead of SIGPIPE.
  bool writeAll(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                      : ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
};

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

// stop() runs first, so no connection thread is still using the TLS context when it is freed.
HttpServer::~HttpServer() {
  stop();
  if (sslContext_) SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

// An empty certFile means plain HTTP, and keyFile is then not read. Port 0 lets the system choose,
// and the bound port is read back into port_.
bool HttpServer::listen(uint16_t port, const std::string& certFile, const std::string& keyFile, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  if (!certFile.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return fail("cannot create a TLS context");
    sslContext_ = context;
    // Refuses TLS versions older than 1.2.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
      return fail("cannot load the server certificate " + certFile + " or its key");
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(std::string("socket: ") + strerror(errno));
  int one = 1;
  // Lets a restarted server bind the port again while old connections linger in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno));
  }
  if (::listen(listenFd_, 64) != 0) return fail(std::string("listen: ") + strerror(errno));
  socklen_t length = sizeof(address);
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The stop pipe must exist before the accept thread starts, because its read end is what wakes
  // poll().
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void HttpServer::stop() {
  // Only the first call proceeds. The accept loop is joined before the list is taken, so no
  // connection can be added afterwards. shutdown() wakes threads blocked in read or write, so the
  // joins finish.
  if (stopping_.exchange(true)) return;
  if (stopPipe_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(stopPipe_[1], &byte, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) ::shutdown(connection->fd, SHUT_RDWR);
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  listenFd_ = -1;
}

// Only acceptLoop() calls this, before each new connection, so a finished connection keeps its
// thread and descriptor until the next accept or stop().
void HttpServer::reapFinished() {
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // Blocks with no timeout; only a connection or a byte on the stop pipe wakes it.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop pipe ends the loop, even when a connection is also waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{kIoTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    reapFinished();
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    connection->peer = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    // |raw| stays valid while its entry is in connections_, and both reapFinished() and stop()
    // join the thread before the entry is destroyed.
    Connection* raw = connection.get();
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] {
      serve(raw);
      raw->finished = true;
    });
  }
}

void HttpServer::serve(Connection* connection) {
  auto respond = [&](const HttpResponse& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
    if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    connection->writeAll(head + response.body);
  };
  auto plainError = [&](int status, const std::string& text) {
    respond(HttpResponse{status, "text/plain", text + "\n", {}});
  };

  // A failed handshake closes the connection without any HTTP answer. Clearing the OpenSSL error
  // queue keeps this thread from leaving errors for later calls.
  if (sslContext_) {
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    if (!connection->ssl || SSL_set_fd(connection->ssl, connection->fd) != 1 || SSL_accept(connection->ssl) != 1) {
      ERR_clear_error();
      if (connection->ssl) SSL_free(connection->ssl);
      connection->ssl = nullptr;
      return;
    }
  }

  std::string data;
  char buffer[16384];
  size_t headerEnd = std::string::npos;
  // Reads until the blank line ends the headers. |data| may already hold the start of the body,
  // which is used below.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) break;
    ssize_t n = connection->read(buffer, sizeof(buffer));
    if (n <= 0) break;
    data.append(buffer, size_t(n));
  }

  HttpRequest request;
  request.peer = connection->peer;
  bool ok = headerEnd != std::string::npos;
  if (ok) {
    std::string_view head(data.data(), headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The method ends at the first space and the version starts after the last one, so "GET /a?b=1
    // HTTP/1.1" gives target "/a?b=1", path "/a" and query "b=1".
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    ok = sp1 != std::string_view::npos && sp2 != sp1 && requestLine.substr(sp2 + 1).starts_with("HTTP/1.");
    if (ok) {
      request.method = std::string(requestLine.substr(0, sp1));
      request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
      size_t question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
      while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        size_t colon = line.find(':');
        // A header line with no colon, or one starting with a colon, makes the whole request
        // malformed.
        if (colon == std::string_view::npos || colon == 0) {
          ok = false;
          break;
        }
        // A repeated header keeps its last value.
        request.headers[std::string(line.substr(0, colon))] = trim(line.substr(colon + 1));
        at = end + 2;
      }
    }
  }
  if (!ok) {
    // A peer that closed or timed out before finishing its headers gets no answer. Only a complete
    // but malformed head, or an oversized one, gets 400.
    if (headerEnd != std::string::npos || data.size() > kMaxHeaderBytes) plainError(400, "malformed request");
  } else if (!request.header("Transfer-Encoding").empty()) {
    plainError(411, "a Content-Length is required");
  } else {
    size_t length = 0;
    std::string lengthText = request.header("Content-Length");
    bool lengthOk = true;
    // No Content-Length means an empty body. The whole text must be consumed, so "12abc" fails.
    // "-1" wraps to a huge value and fails the size limit.
    if (!lengthText.empty()) {
      try {
        size_t used = 0;
        unsigned long long value = std::stoull(lengthText, &used);
        lengthOk = used == lengthText.size() && value <= kMaxBodyBytes;
        length = size_t(value);
      } catch (...) {
        lengthOk = false;
      }
    }
    if (!lengthOk) {
      plainError(413, "bad or too large Content-Length");
    } else {
      // Answering the 100-continue expectation before the body is read lets a client that waits
      // for it go on sending.
      if (strcasecmp(request.header("Expect").c_str(), "100-continue") == 0) {
        connection->writeAll("HTTP/1.1 100 Continue\r\n\r\n");
      }
      // Body bytes that arrived together with the headers come first.
      request.body = data.substr(headerEnd + 4);
      while (request.body.size() < length) {
        ssize_t n = connection->read(buffer, sizeof(buffer));
        if (n <= 0) break;
        request.body.append(buffer, size_t(n));
      }
      if (request.body.size() < length) {
        plainError(400, "body shorter than its Content-Length");
      } else {
        // Anything sent past Content-Length is discarded.
        request.body.resize(length);
        HttpResponse response;
        // A handler exception becomes a 500 carrying its message instead of ending the thread.
        try {
          response = handler_(request);
        } catch (const std::exception& e) {
          response = HttpResponse{500, "text/plain", std::string("internal error: ") + e.what() + "\n", {}};
        }
        respond(response);
      }
    }
  }
  // Sends the TLS close notice and frees the session. The socket is shut down here but closed only
  // by ~Connection after the join.
  if (connection->ssl) {
    SSL_shutdown(connection->ssl);
    SSL_free(connection->ssl);
    connection->ssl = nullptr;
  }
  ::shutdown(connection->fd, SHUT_RDWR);
}

}  // namespace zrcloud
