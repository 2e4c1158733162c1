/*
 * Polls one pid once a second with a steady timer and calls the gone callback the first time the
 * process no longer exists, then stops polling.
 */
#include "host_service/links/process_watch.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace hostsvc {

pid_t watchedPidFromEnvironment() {
  const char* text = std::getenv("ZR_HOST_SERVICE_WATCH_PID");
  if (!text || !*text) return 0;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), pid);
  // The whole text must be a positive number: "123" gives 123, while "12x" and "-5" give 0 with a
  // warning.
  if (error != std::errc() || *end != '\0' || pid <= 0) {
    LOG(WARNING) << "ZR_HOST_SERVICE_WATCH_PID is not a pid; ignored";
    return 0;
  }
  return pid;
}

ProcessWatch::ProcessWatch(asio::io_context& io, pid_t pid, std::function<void()> gone)
    : timer_(io), pid_(pid), gone_(std::move(gone)) {
  // Pid 0 never arms the timer, so nothing is watched.
  if (pid_ > 0) arm();
}

void ProcessWatch::arm() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](std::error_code error) {
    // A cancelled wait ends the loop.
    if (error) return;
    // Signal 0 only probes. Only ESRCH counts as gone, so a process that exists but refuses the
    // signal keeps being watched.
    if (::kill(pid_, 0) != 0 && errno == ESRCH) {
      LOG(INFO) << "Host service stopping: the process it stays with (pid " << pid_ << ") is gone";
      if (gone_) gone_();
      return;
    }
    arm();
  });
}

}  // namespace hostsvc
