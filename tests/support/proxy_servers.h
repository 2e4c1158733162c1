// Real proxy servers for tests that route traffic through a proxy: tinyproxy
// (HTTP proxy) and microsocks (SOCKS5), each started on a free loopback port
// and stopped by pid when the object goes. Owned and used by the test's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test {

struct ProxyCredentials {
  std::string user;
  std::string password;
};

// tinyproxy on 127.0.0.1:port() accepting only loopback clients; with
// credentials it asks for HTTP basic proxy authentication. Its log (one line
// per connection at "Connect" level) is readable through log().
class TinyProxy {
 public:
  explicit TinyProxy(const ProxyCredentials* credentials = nullptr);
  ~TinyProxy();

  // False when tinyproxy did not come up (the test should fail on it).
  bool started() const { return started_; }
  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", or "user:password@127.0.0.1:<port>" with credentials.
  std::string proxyString() const;
  // Everything tinyproxy logged so far.
  std::string log() const;
  // Number of requests tinyproxy passed on (its "Established connection" lines).
  int requestsSeen() const;

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  bool started_ = false;
  std::string credentials_;
  std::unique_ptr<ChildProcess> process_;
};

// microsocks on 127.0.0.1:port(); with credentials it requires SOCKS5
// user/password authentication.
class MicroSocks {
 public:
  explicit MicroSocks(const ProxyCredentials* credentials = nullptr);
  ~MicroSocks();

  bool started() const { return started_; }
  uint16_t port() const { return port_; }
  std::string proxyString() const;

 private:
  uint16_t port_ = 0;
  bool started_ = false;
  std::string credentials_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test
