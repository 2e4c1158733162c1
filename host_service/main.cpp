// ZentriRemoteLite_Host_Service: the host service. Serves the companion's
// links from the program folder D (the folder that holds the executable; an
// installed D keeps its sockets in the user's state folder,
// platform/file_locations.h) until SIGTERM or SIGINT, or until the process
// named by ZR_HOST_SERVICE_WATCH_PID is gone.
#include <filesystem>
#include <iostream>

#include "base/files/base_paths.h"
#include "host_service/host_service.h"
#include "host_service/links/service_main.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: " << argv[0] << "\n";
    return 2;
  }
  std::filesystem::path dir;
  if (!base::executableDirectory(&dir)) dir = std::filesystem::current_path();
  return hostsvc::runHostService<hostsvc::HostService>(dir);
}
