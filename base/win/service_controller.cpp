/*
 * Holds a service-manager handle and a service handle. Static calls open, install, check or remove
 * a service by name; an instance changes configuration, reads status and starts or stops its
 * service. Every failure is logged with its error and becomes false, an invalid controller or an
 * empty path, and an instance without a service handle reports kNoHandle instead of calling
 * through. The waits in remove() and stop() go through a replaceable sleep function, so tests can
 * skip real delays.
 */
#include "base/win/service_controller.h"

#include <cerrno>
#include <thread>
#include <utility>

#include "base/logging.h"

namespace base::win {

namespace {

using namespace std::chrono_literals;
using platform::ServiceError;

// Stop waits at most 15 × 250 ms = 3.75 s of sleeps, removal at most 15 × 100 ms = 1.5 s.
constexpr int kStopWaitTries = 15;
constexpr std::chrono::milliseconds kStopWaitStep = 250ms;
constexpr int kRemoveWaitTries = 15;
constexpr std::chrono::milliseconds kRemoveWaitStep = 100ms;

// What an operation on a controller without handles meets (Windows: an
// invalid handle).
constexpr ServiceError kNoHandle = EBADF;

// A function-local static, built on first use, so a replacement set for testing applies to every
// later wait in the process.
ServiceController::SleepFunction& sleepFunction() {
  static ServiceController::SleepFunction sleep = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  return sleep;
}

// The service manager with |access|, or null after the failure's log line.
std::unique_ptr<platform::ServiceManager> openManager(uint32_t access) {
  ServiceError error = 0;
  std::unique_ptr<platform::ServiceManager> manager = platform::ServiceManager::open(access, &error);
  if (!manager) LOG_WITH_ERROR(WARNING, error) << "OpenSCManagerW failed";
  return manager;
}

// Service |name| with every right, or null after the failure's log line.
std::unique_ptr<platform::Service> openWithAllAccess(platform::ServiceManager& manager, std::string_view name) {
  ServiceError error = 0;
  std::unique_ptr<platform::Service> service = manager.openService(name, platform::SERVICE_ALL_ACCESS, &error);
  if (!service) LOG_WITH_ERROR(WARNING, error) << "OpenServiceW failed";
  return service;
}

}  // namespace

ServiceController::ServiceController() = default;

ServiceController::ServiceController(std::unique_ptr<platform::ServiceManager> manager,
                                     std::unique_ptr<platform::Service> service)
    : scManager_(std::move(manager)), service_(std::move(service)) {}

ServiceController::~ServiceController() { close(); }

// The source is left with no handles, so its isValid() is false and its destructor closes nothing.
ServiceController::ServiceController(ServiceController&& other) noexcept
    : scManager_(std::move(other.scManager_)), service_(std::move(other.service_)) {}

// The self-check keeps close() from dropping the handles about to be taken; close() releases this
// object's own handles, service first.
ServiceController& ServiceController::operator=(ServiceController&& other) noexcept {
  if (this != &other) {
    close();
    scManager_ = std::move(other.scManager_);
    service_ = std::move(other.service_);
  }
  return *this;
}

// Either failure yields an invalid controller; a manager already opened is released when its
// unique_ptr goes out of scope.
ServiceController ServiceController::open(std::string_view name) {
  std::unique_ptr<platform::ServiceManager> manager = openManager(platform::SC_MANAGER_ALL_ACCESS);
  if (!manager) return ServiceController();
  std::unique_ptr<platform::Service> service = openWithAllAccess(*manager, name);
  if (!service) return ServiceController();
  return ServiceController(std::move(manager), std::move(service));
}

ServiceController ServiceController::install(std::string_view name, std::string_view displayName,
                                             const std::filesystem::path& filePath) {
  std::unique_ptr<platform::ServiceManager> manager = openManager(platform::SC_MANAGER_ALL_ACCESS);
  if (!manager) return ServiceController();
  platform::ServiceConfig config;
  config.serviceType = platform::SERVICE_WIN32_OWN_PROCESS | platform::SERVICE_INTERACTIVE_PROCESS;
  config.startType = platform::SERVICE_AUTO_START;
  config.errorControl = platform::SERVICE_ERROR_NORMAL;
  config.binaryPath = filePath.string();
  config.displayName = std::string(displayName);
  ServiceError error = 0;
  std::filesystem::path setAside;
  std::unique_ptr<platform::Service> service =
      manager->createService(name, platform::SERVICE_ALL_ACCESS, config, &error, &setAside);
  // Logged whether or not creation then succeeds.
  if (!setAside.empty()) {
    LOG(WARNING) << "the record of service " << name << " could not be read; kept as " << setAside.string()
                 << " and the service registered anew";
  }
  if (!service) {
    LOG_WITH_ERROR(WARNING, error) << "CreateServiceW failed ";
    return ServiceController();
  }
  // Reset period 0 and no action list: no recovery action is configured.
  platform::ServiceFailureActions actions;
  actions.resetPeriodSeconds = 0;
  // Reached only after the service was created; on failure the returned controller holds no
  // handles, while the service itself stays created.
  error = service->setFailureActions(actions);
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "ChangeServiceConfig2W failed";
    return ServiceController();
  }
  return ServiceController(std::move(manager), std::move(service));
}

// Needs only connect and query-config rights; a service that does not exist is the expected false
// and is not logged, other errors are.
bool ServiceController::isInstalled(std::string_view name) {
  std::unique_ptr<platform::ServiceManager> manager = openManager(platform::SC_MANAGER_CONNECT);
  if (!manager) return false;
  ServiceError error = 0;
  // The opened handle is a temporary, closed again at once.
  if (manager->openService(name, platform::SERVICE_QUERY_CONFIG, &error)) return true;
  if (error != platform::kErrorServiceDoesNotExist) LOG_WITH_ERROR(WARNING, error) << "OpenServiceW failed";
  return false;
}

bool ServiceController::remove(std::string_view name) {
  {
    std::unique_ptr<platform::ServiceManager> manager = openManager(platform::SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    std::unique_ptr<platform::Service> service = openWithAllAccess(*manager, name);
    if (!service) return false;
    const ServiceError error = service->markForDelete();
    if (error) {
      LOG_WITH_ERROR(WARNING, error) << "DeleteService failed";
      return false;
    }
  }  // both handles closed, the service first

  // Polls by name until the service no longer opens: true at the first check that finds it gone,
  // false if it is still there after the last sleep.
  for (int attempt = 0; attempt < kRemoveWaitTries; ++attempt) {
    if (!isInstalled(name)) return true;
    sleepFunction()(kRemoveWaitStep);
  }
  return false;
}

// A default-constructed, moved-from or failed controller has neither handle.
bool ServiceController::isValid() const { return scManager_ && service_; }

void ServiceController::close() {
  service_.reset();
  scManager_.reset();
}

bool ServiceController::setDescription(std::string_view description) {
  ServiceError error = service_ ? service_->setDescription(description) : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "ChangeServiceConfig2W failed";
    return false;
  }
  return true;
}

bool ServiceController::setStartupType(uint32_t startType) {
  platform::ServiceConfigChange change;
  change.startType = startType;
  // Every startup-type change also sets error control back to normal.
  change.errorControl = platform::SERVICE_ERROR_NORMAL;
  ServiceError error = service_ ? service_->changeConfig(change) : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "ChangeServiceConfigW failed";
    return false;
  }
  return true;
}

// Two steps: the size query must succeed and report a non-zero size before the configuration
// itself is read; a zero size returns false without a log line.
bool ServiceController::queryConfig(platform::ServiceConfig* config) const {
  size_t size = 0;
  ServiceError error = service_ ? service_->queryConfigSize(&size) : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "QueryServiceConfigW: unexpected result";
    return false;
  }
  if (size == 0) return false;
  // service_ is non-null here, as the size query above succeeded.
  error = service_->queryConfig(config);
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "QueryServiceConfigW failed";
    return false;
  }
  return true;
}

bool ServiceController::startupType(uint32_t* startType) const {
  platform::ServiceConfig config;
  if (!queryConfig(&config)) return false;
  *startType = config.startType;
  return true;
}

std::filesystem::path ServiceController::filePath() const {
  platform::ServiceConfig config;
  // A failed query and an empty binary path both come back as an empty path.
  if (!queryConfig(&config)) return {};
  return std::filesystem::path(config.binaryPath);
}

bool ServiceController::isRunning() const {
  platform::ServiceStatus status;
  ServiceError error = service_ ? service_->queryStatus(&status) : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "QueryServiceStatus failed";
    return false;
  }
  // Any state other than stopped counts as running, pending states included; a failed query counts
  // as not running.
  return status.currentState != platform::SERVICE_STOPPED;
}

bool ServiceController::start() {
  ServiceError error = service_ ? service_->start() : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "StartServiceW failed" << error;
    return false;
  }
  return true;
}

// Sends stop, then, unless already stopped, re-reads the status every 250 ms. A service that stops
// after 600 ms is seen at the third check (750 ms) and the result is true.
bool ServiceController::stop() {
  platform::ServiceStatus status;
  ServiceError error = service_ ? service_->sendStop(&status) : kNoHandle;
  if (error) {
    LOG_WITH_ERROR(WARNING, error) << "ControlService failed";
    return false;
  }
  bool stopped = status.currentState == platform::SERVICE_STOPPED;
  for (int attempt = 0; attempt < kStopWaitTries && !stopped; ++attempt) {
    sleepFunction()(kStopWaitStep);
    // A failed status query ends the wait with the last known state, which is not stopped.
    if (service_->queryStatus(&status)) break;
    stopped = status.currentState == platform::SERVICE_STOPPED;
  }
  return stopped;
}

// Hands back the previous function so a test can restore it.
ServiceController::SleepFunction ServiceController::setSleepFunctionForTesting(SleepFunction sleep) {
  return std::exchange(sleepFunction(), std::move(sleep));
}

}  // namespace base::win
