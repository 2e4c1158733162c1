// The frame every host service's main() shares: logging into the program
// folder's (or the user's) log folder, SIGTERM and SIGINT as a clean stop
// that removes the sockets, the watch on the program that started it, and
// the I/O loop. The real service and the stand-in differ only in |Service|.
//
// Thread: the process's main thread, which becomes the service's I/O thread.
#pragma once

#include <unistd.h>

#include <asio.hpp>
#include <csignal>
#include <filesystem>

#include "base/logging.h"
#include "host_service/links/process_watch.h"
#include "platform/file_locations.h"

namespace hostsvc {

// |Service| is made as Service(io, dir) and has bool start() and stop().
// Returns the process's exit code: 1 when the service could not start.
template <typename Service>
int runHostService(const std::filesystem::path& dir) {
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
  Service service(io, dir);
  if (!service.start()) return 1;
  signals.async_wait([&](std::error_code error, int signal) {
    if (error) return;
    LOG(INFO) << "Host service stopping on signal " << signal;
    service.stop();
    io.stop();
  });
  ProcessWatch watch(io, watchedPidFromEnvironment(), [&] {
    service.stop();
    io.stop();
  });
  io.run();
  LOG(INFO) << "Host service stopped";
  return 0;
}

}  // namespace hostsvc
