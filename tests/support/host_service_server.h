// Starts the host service stand-in (ZentriRemoteLite_Host_Service) for a test
// in a program directory of its own, waits until it serves its sockets, talks
// to its control socket, and stops it by pid. Used on the test's thread.
//
//   test::HostServiceServer service;          // own TempDir as D
//   ASSERT_TRUE(service.start());
//   service.command("connect {\"guid\":\"g\"}");
//   service.kill();                           // a crash
//   ASSERT_TRUE(service.start());             // the same D again
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace test {

class ChildProcess;
class TempDir;

// One control line to whichever host service serves |controlSocket| (also
// one the program started itself through the service registry): the reply
// after "ok" (possibly empty), or nullopt on an "error" reply or no answer.
std::optional<std::string> hostServiceCommand(const std::filesystem::path& controlSocket, const std::string& line);

class HostServiceServer {
 public:
  // |programDir| empty: a private temporary folder. The service executable is
  // linked into it and D/log/ZentriRemoteLite_Host_Service is created so the
  // service writes its log there.
  explicit HostServiceServer(std::filesystem::path programDir = {});
  ~HostServiceServer();
  HostServiceServer(const HostServiceServer&) = delete;
  HostServiceServer& operator=(const HostServiceServer&) = delete;

  const std::filesystem::path& programDir() const { return programDir_; }
  // D/run, or the user's socket folder for an installed D (as the service
  // itself works it out from the same environment).
  std::filesystem::path socketDir() const;
  std::filesystem::path sessionSocketPath() const { return socketDir() / "kelpa.ipc_ui_sos"; }
  std::filesystem::path consoleSocketPath() const { return socketDir() / "kelpa.ipc_console"; }
  std::filesystem::path controlSocketPath() const { return socketDir() / "zr-host-control"; }

  // Starts the service (again) and waits until its control socket answers.
  bool start(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // SIGTERM by pid; returns the exit status as waitpid gives it (-1: not running).
  int stop();
  // SIGKILL by pid: the service disappears without cleaning up.
  void kill();
  bool restart() { return stop(), start(); }
  bool running();
  pid_t pid() const;

  // Sends one control line; the reply after "ok" (possibly empty), or nullopt
  // on an "error" reply or no answer.
  std::optional<std::string> command(const std::string& line);
  // The reply of "status" / "history" as one-line JSON text ("" on failure).
  std::string status() { return command("status").value_or(""); }
  std::string history() { return command("history").value_or(""); }
  // Waits until the history contains |fragment| (a piece of its JSON text).
  bool waitForHistory(const std::string& fragment, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Writes D/config/setting.cfg.
  void writeSettings(const std::string& contents);
  // Everything the service logged so far (all its log files, oldest first).
  std::string log() const;

 private:
  std::unique_ptr<TempDir> ownDir_;
  std::filesystem::path programDir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace test
