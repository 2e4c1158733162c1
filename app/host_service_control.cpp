#include "app/host_service_control.h"

#include <iostream>

#include "base/files/base_paths.h"
#include "base/logging.h"
#include "base/win/service_controller.h"
#include "platform/process_list.h"
#include "platform/service_manager.h"

namespace app {

namespace fs = std::filesystem;
using base::win::ServiceController;

namespace {

// A path without a trailing separator and with "." and ".." worked out, so
// "D/" and "D/./" name the same folder as "D".
fs::path comparable(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// Stops the controller's service when it runs. False only when a stop was
// needed and failed.
bool stopIfRunning(ServiceController& controller) { return !controller.isRunning() || controller.stop(); }

void stopRunningHostService(bool reportNothingToStop) {
  ServiceController controller = ServiceController::open(kHostServiceName);
  if (!controller.isValid() || !controller.isRunning()) {
    if (reportNothingToStop) LOG(INFO) << "controller not running";
    return;
  }
  if (!controller.stop()) LOG(INFO) << "SERVER stop failed";
}

}  // namespace

fs::path hostServiceExecutablePath(const fs::path& programDir) {
  return programDir / platform::executableNameFromImageName(kHostServiceImageName);
}

bool isInstalledIn(const fs::path& binaryPath, const fs::path& programDir) {
  if (binaryPath.empty()) return false;
  return comparable(binaryPath).parent_path() == comparable(programDir);
}

bool installAndStartHostService() {
  fs::path programDir;
  if (!base::executableDirectory(&programDir)) return false;
  return installAndStartHostService(programDir, std::cout);
}

bool installAndStartHostService(const fs::path& programDir, std::ostream& out) {
  ServiceController controller = ServiceController::open(kHostServiceName);
  fs::path binaryPath = controller.isValid() ? controller.filePath() : fs::path();

  if (controller.isValid() && isInstalledIn(binaryPath, programDir)) {
    out << binaryPath.string() << std::endl;
    out << "base::win::ServiceController::open succed!" << std::endl;
    uint32_t startType = 0;
    // A start type that cannot be read is set as well: on demand is what we need.
    if (!controller.startupType(&startType) || startType != platform::SERVICE_DEMAND_START) {
      controller.setStartupType(platform::SERVICE_DEMAND_START);
    }
    if (!controller.isRunning()) {
      out << "base::win::ServiceController::isRunning!" << std::endl;
      if (!controller.start()) {
        out << "base::win::ServiceController::start falid!" << std::endl;
        if (ServiceController::remove(kHostServiceName)) {
          controller.close();
          installAndStartHostService(programDir, out);  // the UI starts whatever this gives
        } else {
          out << "base::win::ServiceController::remove faild!" << std::endl;
        }
      }
    }
    return true;
  }

  out << "base::win::ServiceController::open failed!" << std::endl;
  if (controller.isValid() && !binaryPath.empty()) {
    // Registered for another folder (the program was moved or copied).
    out << binaryPath.string() << std::endl;
    if (!stopIfRunning(controller)) out << "SERVER stop failed" << std::endl;
    ServiceController::remove(kHostServiceName);
    controller.close();
  }

  controller =
      ServiceController::install(kHostServiceName, kHostServiceDisplayName, hostServiceExecutablePath(programDir));
  if (!ServiceController::isInstalled(kHostServiceName)) {
    LOG(INFO) << "服务软件初始化失败";
    return false;
  }
  controller = ServiceController::open(kHostServiceName);
  controller.setDescription(kHostServiceDescription);
  controller.setStartupType(platform::SERVICE_DEMAND_START);
  if (!controller.start()) {
    out << "软件初始化失败！" << std::endl;
    LOG(INFO) << "服务软件初始化失败";
    return false;
  }
  return true;
}

void stopHostService() { stopRunningHostService(false); }

void stopHostServiceForSessionEnd() { stopRunningHostService(true); }

}  // namespace app
