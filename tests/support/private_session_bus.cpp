/*
 * Finds dbus-daemon on PATH and writes a session-bus configuration that listens in the temporary
 * folder. It then starts the daemon with its address printed to a file and polls that file until a
 * whole address line appears or the daemon exits. An empty address marks the bus as unavailable,
 * and problem_ says why. The destructor stops the daemon while the folder still exists.
 */
#include "tests/support/private_session_bus.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/wait_until.h"

namespace test {

namespace {

std::filesystem::path findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to /usr/bin:/bin.
  std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // Empty entries, such as the one between "::", are skipped rather than tried against the
    // working folder.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const std::filesystem::path daemon = findProgram("dbus-daemon");
  if (daemon.empty()) {
    problem_ = "dbus-daemon is not installed";
    return;
  }
  // The session bus's own rules, listening in the temporary folder; no
  // <servicedir>, so no service of the machine can be activated on it.
  const std::filesystem::path config = dir_.writeFile("session.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  const std::filesystem::path output = dir_.path() / "daemon.out";
  daemon_ = std::make_unique<ChildProcess>(ChildProcess::Options{
      {daemon.string(), "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"},
      {},
      dir_.path(),
      output});
  waitUntil(
      [&] {
        // A whole line (ended by its line feed) starting with "unix:".
        const std::string text = dir_.readFile("daemon.out");
        // Only text ended by a line feed counts, so a half-written address is never taken. For
        // example, "unix:path=/tmp/x" without its line feed waits for the next poll.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
          if (text.compare(start, 5, "unix:") == 0) {
            address_ = text.substr(start, end - start);
            return true;
          }
        }
        // The daemon ending also stops the wait, so a failed start returns early instead of
        // waiting out the 20 seconds.
        return !daemon_->running();
      },
      std::chrono::seconds(20));
  // Also reached when the 20 seconds run out with no address line, even if the daemon still runs.
  if (address_.empty()) problem_ = "dbus-daemon did not start: " + dir_.readFile("daemon.out");
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_) daemon_->stop();
}

}  // namespace test
