// zr-relay: see relay_server.h and server/README.md. Runs until SIGTERM or
// SIGINT; logs to standard error.
#include <asio.hpp>
#include <csignal>
#include <iostream>

#include "base/logging.h"
#include "server/relay/relay_config.h"
#include "server/relay/relay_server.h"

int main(int argc, char** argv) {
  base::LoggingSettings logging;
  logging.destination = base::LOG_TO_STDERR;
  base::initLogging(logging);
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  auto options = server::loadRelayOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "zr-relay: " << error << "\n";
    return 2;
  }
  asio::io_context io(1);
  server::RelayServer relay(io, *options);
  if (auto failed = relay.start()) {
    std::cerr << "zr-relay: cannot listen: " << failed.message() << "\n";
    return 1;
  }
  // Tests and scripts read the port from here when they asked for port 0.
  std::cout << "listening " << relay.port() << std::endl;
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](std::error_code, int) {
    LOG(INFO) << "Relay: stopping";
    relay.stop();
    io.stop();
  });
  io.run();
  return 0;
}
