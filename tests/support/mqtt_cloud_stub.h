// A stand-in for the one cloud request the signalling client makes,
// "/remoteActive.xhtml?platform=8&params=…": a plain-HTTP server on a free
// loopback port with its own RSA key pair and response key. It opens each
// request's sealed {"code": …} document, remembers it, and answers with
// whatever the test set: sealed broker parameters, a bare code, or raw text.
// Owned by the test thread; requests are served one at a time on a thread of
// its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <json/json.h>

#include "tests/support/temp_dir.h"

namespace settings {
class Settings;
}

namespace test {

class MqttCloudStub {
 public:
  static constexpr char kResponseKey[] = "stub-response-key-27-chars!";

  MqttCloudStub();
  ~MqttCloudStub();
  MqttCloudStub(const MqttCloudStub&) = delete;
  MqttCloudStub& operator=(const MqttCloudStub&) = delete;

  bool started() const { return listenFd_ >= 0; }
  uint16_t port() const { return port_; }
  // Points |settings|' [Cloud] Endpoint, PublicKeyFile and ResponseKey here.
  void configure(const settings::Settings& settings) const;

  // Answer {"code": 0, "msg": "", "data": sealed(|data| in styled form)}.
  void answerConnectInfo(const Json::Value& data);
  // Answer {"code": |code|, "msg": "refused"} without data.
  void answerCode(int code);
  // Answer |body| as it is, with HTTP |status|.
  void answerRaw(const std::string& body, int status = 200);

  // What the requests carried.
  int requests() const { return requests_.load(); }
  // The "code" of the last request's opened document ("" before any).
  std::string lastRequestedCode();
  // True when the last request's path was the connect-info path and its
  // query "params" and body carried the same sealed text.
  bool lastRequestWellFormed();

 private:
  void serveLoop();
  std::string handle(const std::string& head, const std::string& body);

  TempDir dir_;
  void* privateKey_ = nullptr;  // EVP_PKEY*
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};

  std::mutex mutex_;
  int answerStatus_ = 200;
  std::string answerBody_;
  std::string lastCode_;
  bool lastWellFormed_ = false;
};

}  // namespace test
