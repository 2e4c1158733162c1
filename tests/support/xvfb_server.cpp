#include "tests/support/xvfb_server.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace test {
namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pid an X server wrote into its lock file, or -1.
pid_t lockOwner(int number) {
  std::ifstream in("/tmp/.X" + std::to_string(number) + "-lock");
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

bool accepts(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool ok = connection && !xcb_connection_has_error(connection);
  if (connection) xcb_disconnect(connection);
  return ok;
}

}  // namespace

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) : options_(options) {}

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(std::string* why) {
  stop();
  // Numbers well above what desktops use; parallel tests may pick the same
  // one, so a server that lost the race is seen by the lock file's pid and
  // the next number is tried.
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  int number = 600 + static_cast<int>(random() % 2000);
  const std::string screen =
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x" + std::to_string(options_.depth);
  for (int attempt = 0; attempt < 20; ++attempt, ++number) {
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      continue;
    }
    const std::string display = ":" + std::to_string(number);
    const fs::path output = temp_.path() / ("xvfb-" + std::to_string(number) + ".txt");
    auto process = std::make_unique<ChildProcess>(ChildProcess::Options{
        // -noreset: by default the server starts over when its last client
        // leaves (the probe below is one), refusing connections meanwhile.
        {"/usr/bin/Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
        {},
        {},
        output});
    const bool up = waitUntil(
        [&] { return !process->running() || (lockOwner(number) == process->pid() && accepts(display)); }, 30s);
    if (up && process->running()) {
      process_ = std::move(process);
      display_ = display;
      return true;
    }
    process->stop(SIGKILL);
    if (why) *why = readFile(output);
  }
  return false;
}

void XvfbServer::stop() {
  if (process_) process_->stop();
  process_.reset();
  display_.clear();
}

bool XvfbServer::running() { return process_ && process_->running(); }

}  // namespace test
