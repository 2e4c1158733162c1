// A private D-Bus session bus for one test: dbus-daemon started in a fresh
// temporary folder with a configuration of its own (no activatable
// services, so nothing of the machine is ever started on it), stopped by its
// pid when the object goes, the folder removed after it.
//
// Used on the test's thread. available() is false (and the test should be
// skipped) where dbus-daemon is not installed.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The daemon runs and said where it listens.
  bool available() const { return !address_.empty(); }
  // "unix:path=…,guid=…", for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // Why it is not available.
  const std::string& problem() const { return problem_; }

 private:
  TempDir dir_;  // first: it outlives the daemon
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::string problem_;
};

}  // namespace test
