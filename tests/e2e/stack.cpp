/*
 * Sets up the installed-program folder at construction and starts the broker and cloud on demand.
 * start() brings up mosquitto first because zr-cloud is built from the broker's port, user and
 * password. On either failure it records the reason in why_ and returns false, and cloud_ stays
 * null if the broker failed.
 */
#include "tests/e2e/stack.h"

#include "app/host_service_control.h"
#include "tests/support/temp_dir.h"

namespace e2e {

// programDir_ is built from sandbox_, which works only because sandbox_ is declared before
// programDir_ in the class.
Stack::Stack() : programDir_(sandbox_.makeProgramDir("D")) {
  test::populateProgramDir(programDir_, {"ZentriRemoteLite", "libZentriRemote_Host_Core.so"});
  // Logs are written only where their folders exist.
  std::filesystem::create_directories(programDir_ / "log" / "ZentriRemoteLite");
  std::filesystem::create_directories(programDir_ / "log" / "ZentriRemoteLite_Host_Service");
}

Stack::~Stack() = default;

void Stack::useTheRealHostService() {
  const std::filesystem::path service = programDir_ / "ZentriRemoteLite_Host_Service";
  std::filesystem::remove(service);
  std::filesystem::copy_file(test::builtProgramDir() / "host" / "ZentriRemoteLite_Host_Service", service);
}

bool Stack::start() {
  if (!broker_.start()) {
    why_ = "mosquitto did not start:\n" + broker_.log();
    return false;
  }
  cloud_ = std::make_unique<test::CloudServer>(
      test::CloudServer::Options{programDir_, broker_.port(), broker_.user(), broker_.password()});
  if (!cloud_->start()) {
    why_ = "zr-cloud did not start:\n" + cloud_->output();
    return false;
  }
  return true;
}

CompanionOptions Stack::companionOptions() const {
  CompanionOptions options;
  options.programDir = programDir_;
  options.brokerPort = broker_.port();
  return options;
}

// The host service's process is looked up by its service name in the sandbox's private registry.
pid_t Stack::hostServicePid() const { return sandbox_.runningPid(app::kHostServiceName); }

}  // namespace e2e
