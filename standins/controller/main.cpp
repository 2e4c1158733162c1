// zr-controller: see controller.h.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "standins/controller/controller.h"
#include "standins/controller/session.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << controller::usage();
    return args.empty() ? 2 : 0;
  }
  controller::Options options;
  std::string error;
  if (!controller::parseArguments(args, &options, &error)) {
    std::cerr << "zr-controller: " << error << "\n" << controller::usage();
    return 2;
  }
  // The password comes through the environment: the command line of a
  // running process is readable by every user of the machine.
  if (const char* password = std::getenv("ZR_SESSION_PASSWORD")) options.sessionPassword = password;
  if (!options.cloudSettings.empty() && !controller::lookUpInCloud(&options, &error)) {
    std::cerr << "zr-controller: " << error << std::endl;
    return 3;
  }
  return options.router.empty() ? controller::runRequests(options) : controller::runSession(options);
}
