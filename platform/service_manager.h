// The service control manager of Windows, as far as this program needs it: a
// registry of services and the supervision of their processes.
//
// Registry. <state directory>/services (0700) holds one record per service,
// "<key>.service" (0600), where <key> is the service name lower-cased (names
// ignore ASCII letter case, as on Windows) with every byte other than
// [a-z0-9_-] (and '.' past the first byte) written as %XX. A name that is
// empty, longer than 256 bytes, holds '/', '\' or a control character, or
// whose key would pass 230 bytes is invalid. The record keeps the name as
// given, display name, description, binary path, service type, start type,
// error control, failure actions, the running process (pid, start time,
// executable) and the deletion mark; its text form is described in
// platform/service_record.h. Every change is a read-modify-write of one
// record under an exclusive flock of services/.lock, written to a temporary
// file, flushed, renamed over the record and the folder flushed: two
// programs working on the registry at once never lose each other's records
// or changes, and a crash leaves the old or the new record, never half of
// one. Readers take no lock.
//
// Processes. start() runs the binary path as a one-element argument vector
// (never through a shell: a path with blanks is one path), detached by a
// double fork, in a session of its own, working folder "/", standard input
// /dev/null, standard output and error appended to services/<key>.log (the
// previous run's output is kept as <key>.log.1), signal mask and dispositions
// reset, every other descriptor closed. It runs as the caller's user with
// the caller's environment (there is no LocalSystem account to run it as).
// start() returns once the program has been executed (not when it is
// ready); a binary that cannot be executed fails with the exec's errno. A
// recorded pid counts as the service only while /proc/<pid>/stat shows a
// live (not zombie) process with the recorded start time, so a pid reused by
// another program is "stopped"; the executable is recorded as it was at the
// start but not compared, as a service may exec another program. sendStop()
// sends SIGTERM; the service is stop-pending until its process has gone.
// markForDelete() removes the record at once when the service is stopped;
// otherwise it marks it, and the first look at the service after its process
// has ended removes it (an open then finds no service). Nothing watches a
// running service: the start type, the error control, the service type and
// the failure actions are stored and reported but nothing acts on them (no
// start at boot, no restart on a crash); only SERVICE_DISABLED matters, as
// start() then fails. A record that cannot be read is moved aside when its
// name is registered again (createService).
//
// Access rights keep their Windows values. Their Linux meaning: rights that
// change the registry or a service (creating, changing configuration,
// starting, stopping, deleting, and the standard write rights) need the
// registry folder to be writable by this user and to have a write permission
// bit (so a folder made read-only counts as such even for root); the others
// need it readable, or absent (an empty registry). A manager or service
// handle grants only the rights it was opened with; an operation outside them
// fails with EACCES.
//
// Errors come back as values (0 success), never logged. Conditions of the
// service manager itself keep their Windows codes, which no errno reaches
// (1056 already running, 1058 disabled, 1060 does not exist, 1062 not
// started, 1065 no registry, 1072 marked for deletion, 1073 exists); other
// failures are errno values: EACCES for access denied, EINVAL for an invalid
// name or parameter, EBADMSG for a record that cannot be read as one, and
// the system's own error of a failed file operation or exec.
//
// A handle (ServiceManager, Service) is used by one thread at a time and is
// closed by destroying it; any number of handles in any number of processes
// may work on the registry at once. A Service handle refers to the service it
// opened: once that service has been deleted (even if another of the same
// name was created since) the handle reports it as marked for deletion and
// its status as stopped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_errors.h"

namespace platform {

// Access rights.
inline constexpr uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr uint32_t SERVICE_START = 0x0010;
inline constexpr uint32_t SERVICE_STOP = 0x0020;
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr uint32_t DELETE = 0x10000;

// Service types.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x010;
inline constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x020;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
// Start types.
inline constexpr uint32_t SERVICE_BOOT_START = 0;
inline constexpr uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_DISABLED = 4;
// Error control.
inline constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr uint32_t SERVICE_ERROR_CRITICAL = 3;
// "Leave this value as it is" in a configuration change.
inline constexpr uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFF;
// Current states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
// Failure action types.
inline constexpr uint32_t SC_ACTION_NONE = 0;
inline constexpr uint32_t SC_ACTION_RESTART = 1;
inline constexpr uint32_t SC_ACTION_REBOOT = 2;
inline constexpr uint32_t SC_ACTION_RUN_COMMAND = 3;

// Longest service or display name, in bytes of UTF-8.
inline constexpr size_t kMaxServiceNameLength = 256;

struct ServiceConfig {
  uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t startType = SERVICE_DEMAND_START;
  uint32_t errorControl = SERVICE_ERROR_NORMAL;
  std::string binaryPath;
  std::string displayName;
};

// A configuration change: SERVICE_NO_CHANGE and nullopt leave a value as it is.
struct ServiceConfigChange {
  uint32_t serviceType = SERVICE_NO_CHANGE;
  uint32_t startType = SERVICE_NO_CHANGE;
  uint32_t errorControl = SERVICE_NO_CHANGE;
  std::optional<std::string> binaryPath;
  std::optional<std::string> displayName;
};

struct ServiceFailureAction {
  uint32_t type = SC_ACTION_NONE;
  uint32_t delayMs = 0;
  bool operator==(const ServiceFailureAction&) const = default;
};

// What happens when the service fails. nullopt members are left as they are
// when set (as a null pointer or a count without a list is on Windows).
struct ServiceFailureActions {
  uint32_t resetPeriodSeconds = 0;
  std::optional<std::string> rebootMessage;
  std::optional<std::string> command;
  std::optional<std::vector<ServiceFailureAction>> actions;
};

struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = SERVICE_STOPPED;
  pid_t processId = 0;  // 0 unless running or stop-pending
};

// An open service (Windows: a service handle).
class Service {
 public:
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& name() const { return name_; }

  // Needs SERVICE_CHANGE_CONFIG.
  ServiceError changeConfig(const ServiceConfigChange& change);
  ServiceError setDescription(std::string_view description);
  ServiceError setFailureActions(const ServiceFailureActions& actions);

  // Needs SERVICE_QUERY_CONFIG. queryConfigSize gives the bytes a Windows
  // copy of the configuration takes (the first of the two-call query).
  ServiceError queryConfigSize(size_t* bytesNeeded) const;
  ServiceError queryConfig(ServiceConfig* config) const;
  ServiceError queryDescription(std::string* description) const;
  ServiceError queryFailureActions(ServiceFailureActions* actions) const;

  // Needs SERVICE_QUERY_STATUS.
  ServiceError queryStatus(ServiceStatus* status) const;

  // Needs SERVICE_START. Starts the process (see above).
  ServiceError start();
  // Needs SERVICE_STOP. Sends SIGTERM to the running process; |status| gets
  // the state after sending (stop-pending, or stopped when it has gone).
  ServiceError sendStop(ServiceStatus* status);
  // Needs DELETE. Removes the service now when stopped, else marks it.
  ServiceError markForDelete();

 private:
  friend class ServiceManager;
  Service(std::filesystem::path folder, std::string name, uint64_t id, uint32_t access);
  ServiceError check(uint32_t right) const;

  std::filesystem::path folder_;
  std::string name_;
  std::string key_;  // the record's file stem
  uint64_t id_;
  uint32_t access_;
};

// The open registry (Windows: a service control manager handle).
class ServiceManager {
 public:
  // Opens the registry below the state directory (platform/paths) with
  // |access|; rights that change the registry create its folder as needed.
  static std::unique_ptr<ServiceManager> open(uint32_t access, ServiceError* error);
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Opens the service |name| with |access|.
  std::unique_ptr<Service> openService(std::string_view name, uint32_t access, ServiceError* error);
  // Registers |name| (needs SC_MANAGER_CREATE_SERVICE) and opens it with
  // |access|. The binary path is stored exactly as given. A record of that
  // name that cannot be read is moved aside first (see service_record.h);
  // |setAside|, when given, gets its new path (empty when nothing was moved).
  std::unique_ptr<Service> createService(std::string_view name, uint32_t access, const ServiceConfig& config,
                                         ServiceError* error, std::filesystem::path* setAside = nullptr);

 private:
  ServiceManager(std::filesystem::path folder, uint32_t access);

  std::filesystem::path folder_;
  uint32_t access_;
};

}  // namespace platform
