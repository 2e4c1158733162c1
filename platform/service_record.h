// The service registry's storage: one record file per service in the
// registry folder, read without a lock and replaced atomically under the
// folder's lock. Part of platform/service_manager, which owns the meaning of
// the fields; tests use it to look at and doctor records.
//
// A record is UTF-8 text, one "key=value" line per field, in any order;
// unknown keys are ignored. In values a backslash, a line feed, a carriage
// return and a NUL are written \\, \n, \r and \0, so every text round-trips.
//
//   name=ZentriRemoteLite-Host-Service   service name as given (required)
//   id=8234...                           random number made at creation (required)
//   display_name=…  description=…  binary_path=…
//   service_type=272  start_type=3  error_control=1           (required)
//   failure_reset_period=0  failure_reboot_message=…  failure_command=…
//   failure_actions=1:5000,0:0           type:delay in ms, comma-separated
//   pid=4242  start_time=123456  exe=/path/of/the/running/program
//   stopping=1                           a stop was sent to that process
//   delete_pending=1                     marked for deletion
//
// A record that cannot be read (empty, cut short, garbage) is moved aside as
// "<key>.service.broken" when its name is registered again, so one bad file
// never blocks the name for good.
//
// Any thread may call these; a ServiceRegistryLock is used by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scoped_fd.h"
#include "platform/service_manager.h"

namespace platform {

struct ServiceRecord {
  std::string name;
  uint64_t id = 0;
  std::string displayName;
  std::string description;
  std::string binaryPath;
  uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t startType = SERVICE_DEMAND_START;
  uint32_t errorControl = SERVICE_ERROR_NORMAL;
  uint32_t failureResetPeriod = 0;
  std::string failureRebootMessage;
  std::string failureCommand;
  std::vector<ServiceFailureAction> failureActions;
  // The process last started; pid 0 when none.
  pid_t pid = 0;
  uint64_t startTime = 0;  // clock ticks after boot, as /proc/<pid>/stat gives it
  std::string exe;
  bool stopping = false;
  bool deletePending = false;
};

std::string serializeServiceRecord(const ServiceRecord& record);
// nullopt when |text| is not a record (a required key missing, a number or an
// escape that does not parse).
std::optional<ServiceRecord> parseServiceRecord(std::string_view text);

// The file stem of |name|'s record (see service_manager.h); nullopt for a
// name that cannot be a service name (empty, longer than
// kMaxServiceNameLength, holding '/', '\' or a control character) or whose
// stem would be too long for a file name.
std::optional<std::string> serviceRecordKey(std::string_view name);

// The files of one service in |folder|.
std::filesystem::path serviceRecordPath(const std::filesystem::path& folder, std::string_view key);
std::filesystem::path serviceLogPath(const std::filesystem::path& folder, std::string_view key);
std::filesystem::path serviceOldLogPath(const std::filesystem::path& folder, std::string_view key);

// Reads the record |key|: 0 and |*record|, ENOENT when there is none,
// EBADMSG when the file is not a record, or the read's errno.
int loadServiceRecord(const std::filesystem::path& folder, std::string_view key, ServiceRecord* record);

// The folder's exclusive lock, held while the object lives.
class ServiceRegistryLock {
 public:
  // 0 when locked, else the errno of opening or locking services/.lock.
  int acquire(const std::filesystem::path& folder);

 private:
  ScopedFd fd_;
};

// Replaces the record |key| with |record| (temporary file, flush, rename,
// folder flush). The caller holds the lock. 0 or an errno.
int storeServiceRecord(const std::filesystem::path& folder, std::string_view key, const ServiceRecord& record);
// Removes the record |key| and its log files. The caller holds the lock.
int removeServiceRecord(const std::filesystem::path& folder, std::string_view key);
// Moves the record file |key| aside to "<record file>.broken" (replacing an
// earlier one), keeping its bytes for a look by hand; |*movedTo| gets the new
// path. The caller holds the lock. 0 or an errno.
int setAsideServiceRecord(const std::filesystem::path& folder, std::string_view key, std::filesystem::path* movedTo);

}  // namespace platform
