// The whole system on loopback for one end-to-end test or benchmark run: a
// private service registry (so the host service the companion installs is
// ours alone and nothing of it outlives the run), a program folder D in a
// temporary folder holding what an installation holds (the companion, the
// host service stand-in, the desktop-agent library, the configuration),
// mosquitto with the point-to-point plug-in on a free port and zr-cloud
// with D's cloud settings. The companion itself runs in-process
// (tests/e2e/companion.h) over companionOptions().
//
// Main thread; made before the companion's threads start, since the private
// registry is an environment variable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/e2e/companion.h"
#include "tests/support/cloud_server.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/service_sandbox.h"

namespace e2e {

class Stack {
 public:
  Stack();
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // The real host service takes the stand-in's place in the program folder
  // (before the companion installs it): for sessions through a relay.
  void useTheRealHostService();

  // Starts the broker and the cloud; false with why() set when one did not
  // come up.
  bool start();
  const std::string& why() const { return why_; }

  const std::filesystem::path& programDir() const { return programDir_; }
  test::MosquittoServer& broker() { return broker_; }
  test::CloudServer& cloud() { return *cloud_; }
  // Whether start() got as far as making the cloud (cloud() is usable).
  bool hasCloud() const { return cloud_ != nullptr; }
  test::ServiceSandbox& sandbox() { return sandbox_; }
  CompanionOptions companionOptions() const;

  // The live host service process of the registry's record; 0 for none.
  pid_t hostServicePid() const;

 private:
  test::ServiceSandbox sandbox_;
  std::filesystem::path programDir_;
  test::MosquittoServer broker_;
  std::unique_ptr<test::CloudServer> cloud_;
  std::string why_;
};

}  // namespace e2e
