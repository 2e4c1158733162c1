// The cloud service (zr-cloud, server/cloud) for tests: initialised in its own temporary
// folder, started on free loopback ports, waited for until both ports listen,
// stopped by pid when the object goes. Owned and used by the test's thread.
//
//   test::CloudServer cloud({.programDir = dir.path()});  // also writes D's "Cloud" settings
//   ASSERT_TRUE(cloud.start());
//   cloud.updateConfig([](Json::Value& c) { c["restrictedCodes"].append("123456789"); });
#pragma once

#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test {

class CloudServer {
 public:
  struct Options {
    // When set, `zr-cloud --init` also writes the program's "Cloud" settings
    // into <programDir>/config/setting.cfg.
    std::filesystem::path programDir;
    // What /remoteActive.xhtml and /remoteLookup.xhtml hand out.
    uint16_t brokerPort = 1883;
    std::string brokerUser;      // empty: zr-cloud's default "zr-broker"
    std::string brokerPassword;  // empty: a random one
  };

  CloudServer();
  explicit CloudServer(Options options);
  ~CloudServer();
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // Initialises on the first call, then starts zr-cloud and waits until it
  // listens on both ports. A later start() after stop() keeps the key
  // material, the ports and the device table.
  bool start();
  void stop();
  bool running();

  // Before the first start(): keep the devices in the PostgreSQL database of
  // the libpq |connection| string instead of the folder's SQLite file.
  void usePostgres(std::string connection) { postgres_ = std::move(connection); }
  // A second zr-cloud process serving |first|'s folder (its configuration,
  // keys and device store) on ports of its own; |first| must outlive it.
  static std::unique_ptr<CloudServer> besideOf(const CloudServer& first);

  const std::filesystem::path& dir() const { return sharedDir_.empty() ? dir_.path() : sharedDir_; }
  uint16_t cloudPort() const { return cloudPort_; }
  uint16_t logPort() const { return logPort_; }
  // "https://127.0.0.1:<port>" and the whole log URL.
  std::string endpoint() const;
  std::string logEndpoint() const;
  std::filesystem::path caFile() const { return dir() / "ca.pem"; }
  std::filesystem::path publicKeyFile() const { return dir() / "service_public.pem"; }
  std::filesystem::path privateKeyFile() const { return dir() / "service_private.pem"; }

  // zr-cloud.json as it stands, and a rewrite of it that the running server
  // sees from its next request on (behaviour, restricted codes, update state).
  Json::Value config() const;
  void updateConfig(const std::function<void(Json::Value&)>& change) const;
  std::string responseKey() const { return config()["responseKey"].asString(); }
  std::string reportKey() const { return config()["reportKey"].asString(); }
  std::string brokerUser() const { return config()["broker"]["username"].asString(); }
  std::string brokerPassword() const { return config()["broker"]["password"].asString(); }

  // One entry per cloud request received: {"method","path","query","params"
  // (the opened document, null when it did not open),"status"}.
  std::vector<Json::Value> requests() const;
  // One entry per usage report received: {"query","body" (as it arrived),"report"}.
  std::vector<Json::Value> usageReports() const;
  // The device table as `zr-cloud --devices` prints it:
  // [{"guid","id","code","clientId","info"}...] by id; null when it fails.
  Json::Value devices() const;
  // What zr-cloud printed (one line per request).
  std::string output() const;

 private:
  std::vector<Json::Value> jsonLines(const char* file) const;
  std::string readFile(const char* name) const;

  Options options_;
  std::string postgres_;
  std::filesystem::path sharedDir_;  // set: serving another CloudServer's folder
  TempDir dir_;
  bool initialised_ = false;
  uint16_t cloudPort_ = 0;
  uint16_t logPort_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test
