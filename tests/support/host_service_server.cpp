/*
 * Runs the host service executable as a child process in a program directory, either the one given
 * or a private temporary one, and talks to it over a Unix stream control socket in
 * newline-terminated lines. The constructor prepares the directory. start() launches a fresh child
 * and polls "status" until the reply carries that child's pid. stop() and kill() end the child by
 * signal and drop it, so start() can run again on the same directory. command() and
 * hostServiceCommand() share exchange() and strip the "ok" prefix from replies.
 */
#include "tests/support/host_service_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_locations.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace test {

namespace fs = std::filesystem;

namespace {

// The executable's file name: it is placed in the program directory, run from there, and also
// names the service's log subfolder.
constexpr char kExecutable[] = "ZentriRemoteLite_Host_Service";

// One request-reply exchange on the control socket; nullopt when the service
// does not answer within a few seconds.
std::optional<std::string> exchange(const fs::path& socketPath, const std::string& line) {
  // SOCK_CLOEXEC keeps this socket from being inherited across exec by processes the test starts
  // meanwhile.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // sun_path must hold the path plus its terminating NUL, so a path of sizeof(sun_path) bytes or
  // more is refused rather than cut short; with Linux's 108-byte field, at most 107 characters
  // fit.
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Five-second send and receive timeouts turn a silent or stuck service into a nullopt result
  // instead of a test that blocks forever.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // A stream send may take only part of the buffer, hence the loop; MSG_NOSIGNAL makes a peer that
  // already closed give an error return here instead of a SIGPIPE that would kill the test
  // process.
  std::string request = line + "\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  // Reads until a newline has arrived; a close or timeout before that gives nullopt, so a partial
  // reply is never returned.
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Only the first line counts as the reply; its newline and anything after it are dropped.
  reply.resize(reply.find('\n'));
  return reply;
}

}  // namespace

// A TempDir is made only when no directory is given; ownDir_ keeps it alive for as long as this
// object exists.
HostServiceServer::HostServiceServer(fs::path programDir) : programDir_(std::move(programDir)) {
  if (programDir_.empty()) {
    ownDir_ = std::make_unique<TempDir>();
    programDir_ = ownDir_->path();
  }
  populateProgramDir(programDir_, {kExecutable});
  fs::create_directories(programDir_ / "log" / kExecutable);
}

// Any child still held is killed, so a service cannot outlive its test; after stop() or kill()
// process_ is empty and nothing is sent.
HostServiceServer::~HostServiceServer() {
  if (process_) process_->stop(SIGKILL);
}

bool HostServiceServer::start(std::chrono::milliseconds limit) {
  // A running service makes this a no-op that returns true; otherwise a new ChildProcess replaces
  // any child that has ended.
  if (process_ && process_->running()) return true;
  ChildProcess::Options options;
  options.argv = {(programDir_ / kExecutable).string()};
  options.workingDir = programDir_;
  options.outputFile = programDir_ / "host_service.out";
  process_ = std::make_unique<ChildProcess>(options);
  return waitUntil(
             [&] {
               // An ended child ends the wait at once, and the trailing running() check then turns
               // it into false instead of waiting out |limit|.
               if (!process_->running()) return true;  // ended: fail below
               // The answer must come from this process, not from another service in D.
               auto reply = exchange(controlSocketPath(), "status");
               // The reply must start with "ok" and contain "pid":<pid>, for this child, polled
               // every 20 ms; with pid 4321 the text needed is "pid":4321, so a reply from another
               // service with pid 43210 does not match, because of the comma.
               return reply && reply->rfind("ok", 0) == 0 &&
                      reply->find("\"pid\":" + std::to_string(process_->pid()) + ",") != std::string::npos;
             },
             limit, std::chrono::milliseconds(20)) &&
         process_->running();
}

// SIGTERM lets the service end on its own terms; process_ is dropped afterwards so the next
// start() makes a new child.
int HostServiceServer::stop() {
  if (!process_) return -1;
  const int status = process_->stop(SIGTERM);
  process_.reset();
  return status;
}

void HostServiceServer::kill() {
  if (!process_) return;
  process_->stop(SIGKILL);
  process_.reset();
}

// Derived from programDir_ through platform::fileLocations on every call, so the session, console
// and control paths all follow the same directory.
fs::path HostServiceServer::socketDir() const { return platform::fileLocations(programDir_).socketDir; }

bool HostServiceServer::running() { return process_ && process_->running(); }

pid_t HostServiceServer::pid() const { return process_ ? process_->pid() : -1; }

// Reply mapping: exactly "ok" gives an empty string, and "ok <text>" gives <text>, for example "ok
// {\"pid\":7}" gives {"pid":7}. Any other reply, such as "okay" or an error line, and no answer at
// all give nullopt.
std::optional<std::string> hostServiceCommand(const fs::path& controlSocket, const std::string& line) {
  auto reply = exchange(controlSocket, line);
  if (!reply) return std::nullopt;
  if (*reply == "ok") return std::string();
  if (reply->rfind("ok ", 0) == 0) return reply->substr(3);
  return std::nullopt;
}

std::optional<std::string> HostServiceServer::command(const std::string& line) {
  return hostServiceCommand(controlSocketPath(), line);
}

// Asks for "history" again every 20 ms; a failed request reads as "" and simply does not match, so
// failures only keep the wait going until |limit|.
bool HostServiceServer::waitForHistory(const std::string& fragment, std::chrono::milliseconds limit) {
  return waitUntil([&] { return history().find(fragment) != std::string::npos; }, limit, std::chrono::milliseconds(20));
}

// trunc replaces whatever an earlier call wrote, and binary mode writes |contents| byte for byte.
void HostServiceServer::writeSettings(const std::string& contents) {
  fs::create_directories(programDir_ / "config");
  std::ofstream out(programDir_ / "config" / "setting.cfg", std::ios::binary | std::ios::trunc);
  out << contents;
}

// Collects the .log files of the service's log folder, sorts them by path and joins their
// contents; the error_code form of the iterator makes a missing folder give "" instead of
// throwing.
std::string HostServiceServer::log() const {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(programDir_ / "log" / kExecutable, error)) {
    if (entry.path().extension() == ".log") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::ostringstream text;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    text << in.rdbuf();
  }
  return text.str();
}

}  // namespace test
