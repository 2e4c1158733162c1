/*
 * Runs a hostsvc::HostService inside the test's process, with one background thread driving the
 * io_context it shares with the service. The constructor gives the service a clock shifted by an
 * atomic offset. start launches the thread only after the service has started. runOnService posts
 * work to that thread and blocks until it is done. stop shuts the service down on its own thread
 * before the work guard is dropped and the thread is joined.
 */
#include "tests/host_service/in_process_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "platform/file_locations.h"

namespace test {

InProcessHost::InProcessHost(std::filesystem::path programDir, hostsvc::SessionTimings timings,
                             hostsvc::DesktopOptions desktop)
    : programDir_(std::move(programDir)) {
  hostsvc::HostServiceOptions options;
  options.timings = timings;
  options.desktop = std::move(desktop);
  // The service reads this clock on its own thread while advanceClock writes offset_ from the test
  // thread, hence the atomic; after advanceClock(30s), every reading is steady time plus 30
  // seconds.
  options.clock = [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(offset_.load()); };
  service_ = std::make_unique<hostsvc::HostService>(io_, programDir_, std::move(options));
}

InProcessHost::~InProcessHost() { stop(); }

bool InProcessHost::start() {
  if (!service_->start()) return false;
  // Without the work guard, io_.run() would return as soon as the queue emptied, and later posts
  // would never run.
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void InProcessHost::stop() {
  // A host that never started, or has already stopped, has no joinable thread, so the destructor's
  // second call does nothing.
  if (!thread_.joinable()) return;
  // The service is stopped from its own thread first; io_.stop() afterwards drops any handlers
  // still queued.
  runOnService([](hostsvc::HostService& service) { service.stop(); });
  work_.reset();
  io_.stop();
  thread_.join();
}

std::filesystem::path InProcessHost::socketDir() const { return platform::fileLocations(programDir_).socketDir; }

void InProcessHost::runOnService(const std::function<void(hostsvc::HostService&)>& task) {
  std::promise<void> done;
  // Capturing by reference holds because this thread waits on done before task and done go out of
  // scope.
  asio::post(io_, [&] {
    task(*service_);
    done.set_value();
  });
  done.get_future().wait();
}

std::unique_ptr<ControllerPeer> InProcessHost::connectController(const std::string& session,
                                                                 const std::string& sourceCode) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address has port 0, so bind picks a free loopback port; getsockname writes it back
  // into address for the connect below.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return nullptr;
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With a backlog of 1, this blocking connect completes before accept4 runs on the same thread.
  const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const int server = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  if (server < 0) {
    ::close(client);
    return nullptr;
  }
  hostsvc::SessionSignal signal;
  signal.session = session;
  signal.sourceCode = sourceCode;
  signal.clientId = "controller-" + session;
  runOnService([&](hostsvc::HostService& service) {
    asio::ip::tcp::socket socket(io_);
    // The accepted descriptor is adopted by an asio socket on the service's io_context and moved
    // into startSession.
    socket.assign(asio::ip::tcp::v4(), server);
    service.startSession(std::move(socket), signal);
  });
  return std::make_unique<ControllerPeer>(client);
}

}  // namespace test
