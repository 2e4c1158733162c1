// ZentriRemoteLite_Host_Service: the host service. Serves the companion's
// links from the program folder D (the folder that holds the executable; an
// installed D keeps its sockets in the user's state folder,
// platform/file_locations.h) until SIGTERM or SIGINT, or until the process
// named by ZR_HOST_SERVICE_WATCH_PID is gone.
#include <signal.h>
#include <unistd.h>

#include <asio.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "base/files/base_paths.h"
#include "base/logging.h"
#include "host_service/host_service.h"
#include "host_service/links/process_watch.h"
#include "platform/file_locations.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << "\n";
    return 2;
  }
  std::filesystem::path dir;
  if (!base::executableDirectory(&dir)) dir = std::filesystem::current_path();
  std::signal(SIGPIPE, SIG_IGN);

  base::LoggingSettings settings;
  settings.destination = base::LOG_TO_FILE;
  settings.log_dir = platform::prepareLogRoot(platform::fileLocations(dir));
  if (!settings.log_dir.empty()) base::initLogging(settings);
  LOG(INFO) << "Host service starting in " << dir << ", pid " << ::getpid();

  asio::io_context io;
  // Taken over before the sockets exist, so a stop that comes at once still
  // removes them.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  hostsvc::HostService service(io, dir);
  if (!service.start()) return 1;
  signals.async_wait([&](std::error_code error, int signal) {
    if (error) return;
    LOG(INFO) << "Host service stopping on signal " << signal;
    service.stop();
    io.stop();
  });
  hostsvc::ProcessWatch watch(io, hostsvc::watchedPidFromEnvironment(), [&] {
    service.stop();
    io.stop();
  });
  io.run();
  LOG(INFO) << "Host service stopped";
  return 0;
}
