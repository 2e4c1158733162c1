/*
 * Drives HttpClient against a LoopbackServer that runs on its own threads, records each request
 * under a mutex and answers by path. Each test can therefore check both what the client returned
 * and what actually reached the server. The fixture builds a fresh plain-HTTP server per test and
 * clears the proxy setting in TearDown. Proxy tests start local HTTP and SOCKS5 proxies and
 * compare their request counts with the server's own record. The TLS test makes a throwaway CA and
 * server certificate with the openssl command and checks which CA bundles the client accepts.
 */
#include "cloud/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "server/cloud/http_server.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cloud {

namespace {

// Compared whole, exactly as written here, with the User-Agent value the server records for GET
// and POST requests.
constexpr char kUserAgentValue[] =
    "User-Agent: Mozilla / 5.0 (Windows NT 10.0; WOW64; Trident / 7.0; rv:11.0) like Gecko";

using zrcloud::HttpRequest;
using zrcloud::HttpResponse;

std::string header(const HttpRequest& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string("<none>") : it->second;
}

// A loopback server on its own threads that records every request.
class LoopbackServer {
 public:
  // Empty cert and key files mean plain HTTP; the TLS test passes its own pair. Routes: /ok is 200
  // "hello", /moved is a 302 to /ok, /empty is a 204, /sized returns the requested number of
  // bytes, and anything else is a 404.
  explicit LoopbackServer(const std::string& certFile = {}, const std::string& keyFile = {})
      : server_([this](const HttpRequest& request) {
          {
            // The handler runs on the server's threads while tests call seen() from their own, so
            // every touch of seen_ takes mutex_. The lock covers only the push, not the building
            // of the answer.
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
          }
          HttpResponse response;
          if (request.path == "/ok") {
            response.contentType = "text/plain";
            response.body = "hello";
          } else if (request.path == "/moved") {
            // A relative Location; a client that follows it makes a second recorded request, for
            // /ok.
            response.status = 302;
            response.location = "/ok";
          } else if (request.path == "/empty") {
            response.status = 204;
          } else if (request.path == "/sized") {
            // A body of exactly "bytes" bytes.
            response.contentType = "application/octet-stream";
            // std::stoul throws on a non-numeric value. The cap test asks for kMaxResponseBytes
            // and kMaxResponseBytes + 1.
            response.body.assign(std::stoul(request.queryValue("bytes")), 'b');
          } else {
            response.status = 404;
          }
          return response;
        }) {
    std::string error;
    // Port 0 lets the server pick a free port, which url() reads back. A failed listen reports the
    // server's error text but does not stop construction.
    EXPECT_TRUE(server_.listen(0, certFile, keyFile, &error)) << error;
  }

  std::string url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server_.port()) + path;
  }
  // Returns a copy taken under the lock, so a caller can inspect it while the server keeps
  // appending.
  std::vector<HttpRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<HttpRequest> seen_;
  zrcloud::HttpServer server_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Clears the proxy after every test so a setProxy in one test cannot route the next test's
  // clients.
  void TearDown() override { clearProxy(); }
  // Built anew for each test, so every test starts with an empty request record and its own port.
  LoopbackServer server_;
};

TEST_F(HttpClientTest, GetWithoutBodyIsAPlainGet) {
  HttpClient client;
  ASSERT_TRUE(client.get(server_.url("/ok"), ""));
  EXPECT_EQ(client.response(), "hello");
  EXPECT_EQ(client.responseCode(), 200);
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "");
  // An empty body string means no request body at all, so no Content-Length goes out. Content-Type
  // and Accept-Language are still sent.
  EXPECT_EQ(seen[0].headers.count("Content-Length"), 0u);
  EXPECT_EQ(header(seen[0], "User-Agent"), std::string(kUserAgentValue));
  EXPECT_EQ(header(seen[0], "Accept-Language"), "zh-cn");
  EXPECT_EQ(header(seen[0], "Content-Type"), "text/plain");
}

TEST_F(HttpClientTest, GetWithBodyCarriesItUpToTheFirstZeroByte) {
  HttpClient client;
  // The 14-byte string has a zero at index 9. Only the 9 bytes before it are sent, so
  // Content-Length is 9 and the method stays GET.
  ASSERT_TRUE(client.get(server_.url("/ok"), std::string("params%2B\0tail", 14)));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].body, "params%2B");
  EXPECT_EQ(header(seen[0], "Content-Length"), "9");
}

TEST_F(HttpClientTest, FollowsRedirectsAndJudgesTheFinalStatus) {
  HttpClient client;
  EXPECT_TRUE(client.get(server_.url("/moved"), ""));
  EXPECT_EQ(client.response(), "hello");
  auto seen = server_.seen();
  // Two requests, /moved then /ok; success is judged on the final 200, not on the 302.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/ok");
}

TEST_F(HttpClientTest, OnlyStatus200IsSuccess) {
  for (const char* path : {"/empty", "/missing"}) {
    HttpClient get;
    EXPECT_FALSE(get.get(server_.url(path), "")) << path;
    HttpClient post;
    EXPECT_FALSE(post.post(server_.url(path), "x", 1)) << path;
  }
  HttpClient client;
  EXPECT_FALSE(client.get(server_.url("/empty"), ""));
  // The call fails, yet responseCode still reports the actual status.
  EXPECT_EQ(client.responseCode(), 204);
}

TEST_F(HttpClientTest, ABodyBeyondTheCapFailsTheRequest) {
  struct {
    size_t bytes;
    bool ok;
  } cases[] = {{HttpClient::kMaxResponseBytes, true}, {HttpClient::kMaxResponseBytes + 1, false}};
  for (const auto& c : cases) {
    HttpClient client;
    EXPECT_EQ(client.get(server_.url("/sized?bytes=" + std::to_string(c.bytes)), ""), c.ok) << c.bytes;
    // Even when the call fails, the kept response never exceeds the cap.
    EXPECT_LE(client.response().size(), HttpClient::kMaxResponseBytes);
    if (c.ok) {
      EXPECT_EQ(client.response().size(), c.bytes);
    }
  }
}

TEST_F(HttpClientTest, TransportErrorsFail) {
  HttpClient client;
  // Short timeouts keep the failing calls quick.
  client.setTimeouts(5, 30);
  // Nothing listens on a free loopback port, so the connection fails; the next call has a
  // malformed URL.
  EXPECT_FALSE(client.get("http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/ok", ""));
  EXPECT_FALSE(client.get("not a url", ""));
}

TEST_F(HttpClientTest, PostSendsTheBytesWithoutExpectContinue) {
  std::string body(4000, 'r');  // big enough that libcurl would otherwise ask 100-continue
  body[10] = '\0';              // post sends bytes by count, zeros included
  HttpClient client;
  ASSERT_TRUE(client.post(server_.url("/ok"), body.data(), body.size()));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // All 4000 bytes arrive, the zero at index 10 included, unlike get, which stops at the first
  // zero byte.
  EXPECT_EQ(seen[0].body, body);
  // No Expect header, so the body goes out without waiting for an interim 100 answer.
  EXPECT_EQ(seen[0].headers.count("Expect"), 0u);
  EXPECT_EQ(header(seen[0], "Content-Type"), "text/plain");
  EXPECT_EQ(header(seen[0], "User-Agent"), std::string(kUserAgentValue));
}

TEST_F(HttpClientTest, ProxyOffIgnoresTheEnvironment) {
  test::TinyProxy proxy;
  ASSERT_TRUE(proxy.started());
  std::string proxyUrl = "http://" + proxy.proxyString();
  // Environment variables a process may inherit; restored afterwards.
  test::ScopedEnv http("http_proxy", proxyUrl.c_str()), all("ALL_PROXY", proxyUrl.c_str()), noProxy("no_proxy", "");
  HttpClient client;
  ASSERT_TRUE(client.get(server_.url("/ok"), ""));
  HttpClient post;
  ASSERT_TRUE(post.post(server_.url("/ok"), "x", 1));
  // With no setProxy in effect, proxy variables in the environment are used by neither get nor
  // post.
  EXPECT_EQ(proxy.requestsSeen(), 0) << proxy.log();
}

TEST_F(HttpClientTest, HttpProxyCarriesRequestsUntilCleared) {
  test::ProxyCredentials credentials{"alice", "s3cret"};
  test::TinyProxy proxy(&credentials);
  ASSERT_TRUE(proxy.started());

  setProxy(proxy.proxyString(), kProxyTypeHttp);
  HttpClient through;
  EXPECT_TRUE(through.get(server_.url("/ok"), ""));
  HttpClient postThrough;
  EXPECT_TRUE(postThrough.post(server_.url("/ok"), "x", 1));
  // Both get and post went through the proxy, using the credentials inside proxyString.
  EXPECT_EQ(proxy.requestsSeen(), 2) << proxy.log();

  // The user:password@host:port form. A wrong password makes the proxy refuse, and responseCode
  // reports the proxy's refusal status.
  setProxy("alice:wrong@127.0.0.1:" + std::to_string(proxy.port()), kProxyTypeHttp);
  HttpClient refused;
  EXPECT_FALSE(refused.get(server_.url("/ok"), ""));
  // tinyproxy refuses with 401 where other proxies say 407.
  EXPECT_TRUE(refused.responseCode() == 401 || refused.responseCode() == 407) << refused.responseCode();

  clearProxy();
  int before = proxy.requestsSeen();
  HttpClient direct;
  EXPECT_TRUE(direct.get(server_.url("/ok"), ""));
  EXPECT_EQ(proxy.requestsSeen(), before);
  // After clearProxy the request goes direct. The server has seen three requests: the two proxied
  // ones and this one, since the refused request never reached it.
  EXPECT_EQ(server_.seen().size(), 3u);
}

TEST_F(HttpClientTest, Socks5ProxyAfterClear) {
  test::ProxyCredentials credentials{"bob", "pa55"};
  test::MicroSocks socks(&credentials);
  ASSERT_TRUE(socks.started());

  // A cleared setting can be replaced by a SOCKS5 proxy.
  clearProxy();
  setProxy(socks.proxyString(), kProxyTypeSocks5);
  HttpClient through;
  EXPECT_TRUE(through.get(server_.url("/ok"), ""));

  // The proxy really is in the path: wrong credentials or a dead proxy fail.
  setProxy("bob:wrong@127.0.0.1:" + std::to_string(socks.port()), kProxyTypeSocks5);
  HttpClient refused;
  EXPECT_FALSE(refused.get(server_.url("/ok"), ""));
  // No proxy listens on a free port, so connecting through it fails.
  setProxy("127.0.0.1:" + std::to_string(test::freeLoopbackPort()), kProxyTypeSocks5);
  HttpClient dead;
  dead.setTimeouts(5, 30);
  EXPECT_FALSE(dead.get(server_.url("/ok"), ""));

  clearProxy();
  HttpClient direct;
  EXPECT_TRUE(direct.get(server_.url("/ok"), ""));
}

// A CA and a server certificate for 127.0.0.1/localhost made with the openssl
// command.
struct TestPki {
  // Writes ca.pem, server.pem and server.key, each prefixed with name, into dir, so two instances
  // with different names can share one directory. A non-zero exit from any openssl run is reported
  // with its output, but construction goes on.
  explicit TestPki(const test::TempDir& dir, const std::string& name) {
    auto run = [](std::vector<std::string> argv) {
      auto result = test::runCommand(argv);
      EXPECT_EQ(result.exitCode, 0) << result.output;
    };
    auto p = [&](const std::string& file) { return (dir.path() / (name + file)).string(); };
    caFile = p("ca.pem");
    certFile = p("server.pem");
    keyFile = p("server.key");
    dir.writeFile(name + "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // A self-signed CA valid for two days; its key signs the server certificate below.
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", p("ca.key"), "-out", caFile, "-days", "2", "-subj", "/CN=" + name + " test CA"});
    run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         keyFile, "-out", p("server.csr"), "-subj", "/CN=localhost"});
    run({"/usr/bin/openssl", "x509", "-req", "-in", p("server.csr"), "-CA", caFile, "-CAkey", p("ca.key"),
         "-CAcreateserial", "-out", certFile, "-days", "2", "-extfile", p("ext.cnf")});
  }
  std::string caFile, certFile, keyFile;
};

TEST(HttpClientTls, GetVerifiesAgainstTheConfiguredCa) {
  test::TempDir dir;
  TestPki ours(dir, "ours");
  TestPki other(dir, "other");
  // The server presents the certificate signed by the "ours" CA.
  LoopbackServer server(ours.certFile, ours.keyFile);

  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpClient accepted;
    accepted.setCaFile(ours.caFile);
    EXPECT_TRUE(accepted.get(server.url("/ok", "https", host), "")) << host;
    EXPECT_EQ(accepted.response(), "hello");
  }

  HttpClient refused;
  refused.setCaFile(other.caFile);
  // The "other" CA did not sign this server's certificate, so verification fails.
  EXPECT_FALSE(refused.get(server.url("/ok", "https"), ""));

  HttpClient systemStore;  // no bundle: the system's, which does not know our CA
  EXPECT_FALSE(systemStore.get(server.url("/ok", "https"), ""));

  HttpClient post;  // post keeps the library's defaults
  EXPECT_FALSE(post.post(server.url("/ok", "https"), "x", 1));
  // Only the two accepted GETs reached the handler; the failed handshakes recorded nothing.
  EXPECT_EQ(server.seen().size(), 2u);
}

}  // namespace

}  // namespace cloud
