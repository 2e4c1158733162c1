// A private Xvfb screen for a test: a free display number of its own (the
// lock file names our server's pid), Unix socket only, stopped by its pid
// when the object goes. Owned and used by one test thread.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test {

class XvfbServer {
 public:
  struct Options {
    int width = 1280;
    int height = 800;
    int depth = 24;
  };

  XvfbServer();
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts the server and waits until it takes connections; false (with the
  // server's output in |*why|) when no display could be had.
  bool start(std::string* why = nullptr);
  void stop();
  bool running();
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }

 private:
  Options options_;
  TempDir temp_;
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace test
