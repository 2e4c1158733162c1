// A host service never outlives the program that started it: with
// ZR_HOST_SERVICE_WATCH_PID=<pid> in its environment (the companion's test
// service registry sets it) the service stops once that process is gone, so a
// test that dies cannot leave a service behind that the next test would take
// for another instance.
//
// Thread: the service's I/O thread. Owner: the service's main().
#pragma once

#include <sys/types.h>

#include <asio.hpp>
#include <functional>

namespace hostsvc {

// The pid ZR_HOST_SERVICE_WATCH_PID names; 0 when unset or not a pid (logged).
pid_t watchedPidFromEnvironment();

class ProcessWatch {
 public:
  // Checks once a second whether |pid| still exists and calls |gone| once
  // when it does not. |pid| 0 watches nothing.
  ProcessWatch(asio::io_context& io, pid_t pid, std::function<void()> gone);

 private:
  void arm();

  asio::steady_timer timer_;
  pid_t pid_;
  std::function<void()> gone_;
};

}  // namespace hostsvc
