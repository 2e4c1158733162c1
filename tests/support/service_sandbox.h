// A private service registry for one test. For the object's life
// XDG_STATE_HOME points at a temporary folder (so the registry is
// <temp>/state/zentriremotelite/services) and this process is a child
// subreaper: the services it starts (double-forked, so orphaned) are adopted
// by it and can be reaped by pid. When the object goes, every process a
// record still names and every adopted process running from one of its
// program folders is killed by pid and reaped, then the folder is removed.
// The host service stand-ins it starts stay with this process
// (ZR_HOST_SERVICE_WATCH_PID): should the test die before its clean-up,
// they stop by themselves instead of blocking later tests.
//
// Used on the test's main thread, before other threads start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_record.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace test {

class ServiceSandbox {
 public:
  ServiceSandbox();
  ~ServiceSandbox();
  ServiceSandbox(const ServiceSandbox&) = delete;
  ServiceSandbox& operator=(const ServiceSandbox&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path registryFolder() const;

  // A new folder |name| below root() holding the host service stand-in
  // (hard-linked from the build: replace the file, never chmod it).
  std::filesystem::path makeProgramDir(const std::string& name) const;

  // The record of |name| as stored; nullopt when there is none or it does
  // not read as one.
  std::optional<platform::ServiceRecord> record(std::string_view name) const;
  // Overwrites the record of |name| (a test doctoring the registry).
  bool writeRecord(const platform::ServiceRecord& record) const;

  // The live process of |name|'s record, checked as the service manager
  // checks it; 0 when there is none.
  pid_t runningPid(std::string_view name) const;

 private:
  TempDir dir_;
  ScopedEnv stateHome_;
  ScopedEnv watchPid_;
  int previousSubreaper_ = 0;
};

// Waits up to |limit| until |pid| has ended, reaping it if it is our child.
bool waitForProcessExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// SIGKILL to |pid|, then waits for it as above.
void killProcess(pid_t pid);

}  // namespace test
