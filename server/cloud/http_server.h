// A small HTTP/1.1 server on a loopback port, plain or TLS, for the cloud
// stand-in and for tests that need to see requests exactly as they arrive
// (a GET carrying a body included, which general-purpose servers drop).
//
// One request per connection ("Connection: close"); each connection is served
// on its own thread. The handler is called on those threads, possibly several
// at once. Owned by one thread, which calls listen() and stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zrcloud {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before "?"
  std::string query;   // after "?", undecoded
  std::map<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;
  std::string peer;  // "127.0.0.1:port"

  // The raw (still URL-encoded) value of |name| in the query; empty if absent.
  std::string queryValue(const std::string& name, bool* present = nullptr) const;
  std::string header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json;charset=UTF-8";
  std::string body;
  std::string location;  // for redirects
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:|port| (0: a port the kernel picks). With a
  // certificate chain and key the server speaks TLS. False with |error| set
  // when the socket or the TLS set-up fails.
  bool listen(uint16_t port, const std::string& certFile = {}, const std::string& keyFile = {},
              std::string* error = nullptr);
  uint16_t port() const { return port_; }
  // Stops accepting, ends open connections and joins every thread.
  void stop();

 private:
  struct Connection;
  void acceptLoop();
  void serve(Connection* connection);
  void reapFinished();

  HttpHandler handler_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  void* sslContext_ = nullptr;  // SSL_CTX*
  std::thread acceptThread_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zrcloud
