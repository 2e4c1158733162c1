// zr-router: see router_server.h and server/README.md. Runs until SIGTERM or
// SIGINT; logs to standard error.
#include <asio.hpp>
#include <csignal>
#include <iostream>

#include "base/logging.h"
#include "server/router/router_config.h"
#include "server/router/router_server.h"

int main(int argc, char** argv) {
  base::LoggingSettings logging;
  logging.destination = base::LOG_TO_STDERR;
  base::initLogging(logging);
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto options = server::loadRouterOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "zr-router: " << error << "\n";
    return 2;
  }
  asio::io_context io(1);
  server::RouterServer router(io, *options);
  if (auto failed = router.start()) {
    std::cerr << "zr-router: cannot listen: " << failed.message() << "\n";
    return 1;
  }
  // Tests and scripts read the ports from here when they asked for port 0.
  std::cout << "listening " << router.peerPort() << " " << router.relayPort() << std::endl;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](std::error_code, int) {
    LOG(INFO) << "Router: stopping";
    router.stop();
    io.stop();
  });
  io.run();
  return 0;
}
