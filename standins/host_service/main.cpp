// ZentriRemoteLite_Host_Service: the host service stand-in.
//
//   ZentriRemoteLite_Host_Service            serve <D>/run until SIGTERM or SIGINT
//                                            (an installed D: the user's socket
//                                            folder, platform/file_locations.h)
//   ZentriRemoteLite_Host_Service ctl WORDS  send one control command to the
//                                            running service and print its reply
//
// D is the folder that holds the executable.
//
// With ZR_HOST_SERVICE_WATCH_PID=<pid> in its environment the service also
// stops once that process is gone: a test that starts it through a private
// service registry and then dies (an abort, a sanitizer report) cannot leave
// it behind, where the next test would take it for another instance.
#include <asio.hpp>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/files/base_paths.h"
#include "host_service/links/service_main.h"
#include "platform/file_locations.h"
#include "standins/host_service/host_service.h"

namespace fs = std::filesystem;

namespace {

fs::path programDir() {
  fs::path dir;
  return base::executableDirectory(&dir) ? dir : fs::current_path();
}

int runControlCommand(const fs::path& dir, int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) line += (i > 2 ? " " : "") + std::string(argv[i]);
  try {
    asio::io_context io;
    asio::local::stream_protocol::socket socket(io);
    socket.connect((platform::fileLocations(dir).socketDir / hostservice::kControlSocketName).string());
    line += "\n";
    asio::write(socket, asio::buffer(line));
    asio::streambuf reply;
    asio::read_until(socket, reply, '\n');
    std::string text(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
    std::cout << text;
    return text.rfind("ok", 0) == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "host service not reachable: " << error.what() << "\n";
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = programDir();
  if (argc >= 2 && std::string(argv[1]) == "ctl") return runControlCommand(dir, argc, argv);
  if (argc >= 2) {
    std::cerr << "usage: " << argv[0] << " [ctl COMMAND...]\n";
    return 2;
  }
  return hostsvc::runHostService<hostservice::HostService>(dir);
}
