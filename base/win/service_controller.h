// ServiceController: owns an open service and the service manager it was
// opened through, with the few operations the program needs (install, open,
// query, configure, start, stop, remove), over platform/service_manager.
//
// Every failure is one WARNING line in the log's error form, with the texts
// the Windows service calls are known by ("OpenServiceW failed: The specified
// service does not exist as an installed service. (0x424)"); operations report
// false, an empty path or an invalid controller, and never throw.
//
// Used by one thread at a time (the UI thread); owned by its caller, moved
// and never copied. The waits of stop() (up to 15 x 250 ms) and remove() (up
// to 15 x 100 ms) go through a sleep function that tests may replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/service_manager.h"

namespace base::win {

class ServiceController {
 public:
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;

  ServiceController();
  virtual ~ServiceController();
  ServiceController(ServiceController&& other) noexcept;
  ServiceController& operator=(ServiceController&& other) noexcept;
  ServiceController(const ServiceController&) = delete;
  ServiceController& operator=(const ServiceController&) = delete;

  // Opens |name| with all access; invalid when it cannot be opened.
  static ServiceController open(std::string_view name);
  // Registers |name| as an own-process interactive service started
  // automatically, running |filePath| as it is (not quoted, no arguments),
  // with no recovery action. Invalid when creation or configuration failed (a
  // created service then stays registered). A record of |name| that cannot be
  // read is kept aside (one WARNING line naming where) and replaced.
  static ServiceController install(std::string_view name, std::string_view displayName,
                                   const std::filesystem::path& filePath);
  // False without a log line when the service does not exist.
  static bool isInstalled(std::string_view name);
  // Deletes |name| and waits up to about 1.5 s for it to disappear (a running
  // service disappears once its process has ended).
  static bool remove(std::string_view name);

  bool isValid() const;
  // Closes the service, then the manager.
  void close();

  bool setDescription(std::string_view description);
  bool setStartupType(uint32_t startType);
  bool startupType(uint32_t* startType) const;
  // The configured binary path; empty on any failure.
  std::filesystem::path filePath() const;
  // True unless the service is stopped (or its state cannot be read).
  bool isRunning() const;
  // Starts the service; false for one already running.
  bool start();
  // Asks the service to stop and waits up to about 3.75 s; false when it has
  // not stopped by then, although the request was sent.
  bool stop();

  // Replaces the sleep of the waits; returns the previous one. For tests, set
  // before any controller is used.
  static SleepFunction setSleepFunctionForTesting(SleepFunction sleep);

 private:
  ServiceController(std::unique_ptr<platform::ServiceManager> manager, std::unique_ptr<platform::Service> service);
  bool queryConfig(platform::ServiceConfig* config) const;

  std::unique_ptr<platform::ServiceManager> scManager_;
  std::unique_ptr<platform::Service> service_;
};

}  // namespace base::win
