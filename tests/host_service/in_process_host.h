// The real host service (hostsvc::HostService) run in the test's process on
// an I/O thread of its own, over its real link sockets in a program folder of
// the test's. Controllers reach it over loopback TCP streams handed to the
// service as a relay join hands them over. The throttle's clock can be moved
// forward so lockouts end at once.
//
// Built, started and stopped on the test's thread; the service itself runs
// only on its I/O thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "host_service/host_service.h"
#include "tests/host_service/controller_peer.h"

namespace test {

class InProcessHost {
 public:
  // Sessions carry a desktop only when |desktop| says so (the desktop tests
  // name the agent and their X display).
  InProcessHost(std::filesystem::path programDir, hostsvc::SessionTimings timings = {},
                hostsvc::DesktopOptions desktop = withoutDesktop());
  static hostsvc::DesktopOptions withoutDesktop() {
    hostsvc::DesktopOptions options;
    options.enabled = false;
    return options;
  }
  ~InProcessHost();

  bool start();
  void stop();
  std::filesystem::path socketDir() const;

  // A new controller stream, the host's end handed to the service as the
  // relay's paired connection of signalling session |session|.
  std::unique_ptr<ControllerPeer> connectController(const std::string& session = "s-1",
                                                    const std::string& sourceCode = "987654321");
  // Runs |task| on the service's thread and waits for it.
  void runOnService(const std::function<void(hostsvc::HostService&)>& task);
  // Moves the throttle's clock forward.
  void advanceClock(std::chrono::seconds by) { offset_ += by.count(); }

 private:
  std::filesystem::path programDir_;
  asio::io_context io_;
  std::atomic<int64_t> offset_{0};
  std::unique_ptr<hostsvc::HostService> service_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace test
