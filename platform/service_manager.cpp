/*
 * Implements the registry and service handles on top of the record store and process helpers.
 * ServiceManager::open maps generic rights and checks the folder's permissions, then hands out
 * Service handles, each tied to a record key and a random record id. Every change runs through
 * lockAndLoad or updateRecord: check that the folder is writable, take the registry lock, reload
 * the record, confirm the id still matches, change it and store it. Reads take no lock; they treat
 * a missing record, or one with another id, as marked for deletion. A marked service whose process
 * has ended is removed lazily, by the next openService that finds it.
 */
#include "platform/service_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/paths.h"
#include "platform/service_process.h"
#include "platform/service_record.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Subfolder of the state directory that holds the records and the lock.
constexpr char kRegistryFolderName[] = "services";

// Standard and generic rights.
constexpr uint32_t READ_CONTROL = 0x20000;
constexpr uint32_t WRITE_DAC = 0x40000;
constexpr uint32_t WRITE_OWNER = 0x80000;
constexpr uint32_t GENERIC_ALL = 0x10000000;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t GENERIC_READ = 0x80000000;

// Rights used only to build the write sets and generic mappings below; the public ones come from
// service_manager.h.
constexpr uint32_t SC_MANAGER_LOCK = 0x0008;
constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr uint32_t SERVICE_INTERROGATE = 0x0080;
constexpr uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;

// Any of these rights in a handle's mapped access makes the open require a writable registry
// folder.
constexpr uint32_t kStandardWriteRights = DELETE | WRITE_DAC | WRITE_OWNER;
constexpr uint32_t kManagerWriteRights =
    SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG | kStandardWriteRights;
constexpr uint32_t kServiceWriteRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                         SERVICE_USER_DEFINED_CONTROL | kStandardWriteRights;

// What each generic right stands for, per object kind; mapGenericRights reads it.
struct GenericMapping {
  uint32_t read;
  uint32_t write;
  uint32_t execute;
  uint32_t all;
};
constexpr GenericMapping kManagerMapping{SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL,
                                         SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG | READ_CONTROL,
                                         SC_MANAGER_CONNECT | SC_MANAGER_LOCK | READ_CONTROL, SC_MANAGER_ALL_ACCESS};
constexpr GenericMapping kServiceMapping{
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS | READ_CONTROL,
    SERVICE_CHANGE_CONFIG | READ_CONTROL,
    SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL,
    SERVICE_ALL_ACCESS};

// Replaces each generic bit by its specific rights and keeps the other bits. Example: GENERIC_READ
// (0x80000000) with kManagerMapping gives 0x4 | 0x10 | 0x20000 = 0x20014.
uint32_t mapGenericRights(uint32_t access, const GenericMapping& mapping) {
  uint32_t mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= mapping.read;
  if (access & GENERIC_WRITE) mapped |= mapping.write;
  if (access & GENERIC_EXECUTE) mapped |= mapping.execute;
  if (access & GENERIC_ALL) mapped |= mapping.all;
  return mapped;
}

// Whether this user may read (or change) the registry in |folder|. A missing
// folder is an empty registry to a reader. Permission bits count even for
// root, so a folder made read-only by hand stays so.
bool folderGrants(const fs::path& folder, bool write) {
  struct stat info {};
  // A stat failure grants nothing to a writer, and grants a reader access only when the folder is
  // absent.
  if (::stat(folder.c_str(), &info) != 0) return !write && errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return false;
  // Example: a folder in mode 0555 has no bit in 0222, so a write check fails even for root, whom
  // access() alone would allow.
  mode_t bits = write ? 0222 : 0444;
  return (info.st_mode & bits) != 0 && ::access(folder.c_str(), (write ? W_OK : R_OK) | X_OK) == 0;
}

bool validServiceType(uint32_t type) {
  // The interactive flag may accompany either base type: 0x110 passes, while 0x130 (both bases)
  // and 0 fail.
  uint32_t base = type & ~SERVICE_INTERACTIVE_PROCESS;
  return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}
// Unsigned compare: 0 to 4 pass, and SERVICE_NO_CHANGE fails, which is why changeConfig tests for
// it first.
bool validStartType(uint32_t type) { return type <= SERVICE_DISABLED; }
bool validErrorControl(uint32_t value) { return value <= SERVICE_ERROR_CRITICAL; }
bool validText(std::string_view text) {
  return text.size() <= kMaxServiceNameLength && text.find('\0') == std::string_view::npos;
}

// Record id that lets a handle tell its service from a later one registered under the same name.
// Two 32-bit draws fill the 64 bits, and 0 is drawn again, so the result is never 0.
uint64_t newRecordId() {
  std::random_device device;
  uint64_t id = 0;
  while (id == 0) id = (static_cast<uint64_t>(device()) << 32) | device();
  return id;
}

bool isRunning(const ServiceRecord& record) {
  // A pid of 0 means no process was recorded; otherwise the recorded start time must match the
  // live process.
  return record.pid > 0 && isSameLiveProcess(ProcessIdentity{record.pid, record.startTime, record.exe});
}

// Removes |key|'s record when it is still the marked, stopped service |id|.
// Best effort: without write access the record stays, and still counts as
// gone.
void collectDeletedService(const fs::path& folder, const std::string& key, uint64_t id) {
  // The stored record is read again under the lock, because between the caller's unlocked read and
  // now it may have been restarted or replaced. Only the same id, still marked and still stopped,
  // is removed. Failures are ignored.
  if (!folderGrants(folder, true)) return;
  ServiceRegistryLock lock;
  if (lock.acquire(folder) != 0) return;
  ServiceRecord record;
  if (loadServiceRecord(folder, key, &record) != 0) return;
  if (record.id == id && record.deletePending && !isRunning(record)) removeServiceRecord(folder, key);
}

// The service type is always copied. State and pid keep their stopped defaults unless the process
// is live.
ServiceStatus statusOf(const ServiceRecord& record) {
  ServiceStatus status;
  status.serviceType = record.serviceType;
  if (isRunning(record)) {
    status.currentState = record.stopping ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
    status.processId = record.pid;
  }
  return status;
}

}  // namespace

// ---- ServiceManager --------------------------------------------------------

ServiceManager::ServiceManager(fs::path folder, uint32_t access) : folder_(std::move(folder)), access_(access) {}

ServiceManager::~ServiceManager() = default;

std::unique_ptr<ServiceManager> ServiceManager::open(uint32_t access, ServiceError* error) {
  // The stored access_ is the mapped form, so createService can test SC_MANAGER_CREATE_SERVICE
  // even when GENERIC_ALL was asked for.
  access = mapGenericRights(access, kManagerMapping);
  fs::path state = stateDirectory();
  if (state.empty()) {
    *error = kErrorDatabaseDoesNotExist;
    return nullptr;
  }
  fs::path folder = state / kRegistryFolderName;
  bool write = (access & kManagerWriteRights) != 0;
  if (write) {
    // Cleared so that a failure which sets no errno is reported as EACCES rather than a stale
    // value.
    errno = 0;
    if (ensureStateDirectory().empty() || !createDirectories(folder, fs::perms::owner_all)) {
      *error = errno != 0 ? static_cast<ServiceError>(errno) : EACCES;
      return nullptr;
    }
  }
  // Also covers readers: an absent folder passes, a folder without read permission fails.
  if (!folderGrants(folder, write)) {
    *error = EACCES;
    return nullptr;
  }
  *error = kServiceSuccess;
  // Every manager handle includes SC_MANAGER_CONNECT, whatever was requested.
  return std::unique_ptr<ServiceManager>(new ServiceManager(std::move(folder), access | SC_MANAGER_CONNECT));
}

std::unique_ptr<Service> ServiceManager::openService(std::string_view name, uint32_t access, ServiceError* error) {
  access = mapGenericRights(access, kServiceMapping);
  std::optional<std::string> key = serviceRecordKey(name);
  if (!key) {
    *error = EINVAL;
    return nullptr;
  }
  // Write rights need a writable folder at open time. Read-only opens rely on the record load to
  // fail.
  if ((access & kServiceWriteRights) && !folderGrants(folder_, true)) {
    *error = EACCES;
    return nullptr;
  }
  ServiceRecord record;
  int loaded = loadServiceRecord(folder_, *key, &record);
  if (loaded != 0) {
    *error = loaded == ENOENT ? kErrorServiceDoesNotExist : static_cast<ServiceError>(loaded);
    return nullptr;
  }
  // A marked service that is still running can still be opened; once stopped, it is collected and
  // reported as not existing.
  if (record.deletePending && !isRunning(record)) {
    collectDeletedService(folder_, *key, record.id);
    *error = kErrorServiceDoesNotExist;
    return nullptr;
  }
  *error = kServiceSuccess;
  // The handle keeps the name as stored in the record, not as passed, since the key ignores letter
  // case.
  return std::unique_ptr<Service>(new Service(folder_, record.name, record.id, access));
}

std::unique_ptr<Service> ServiceManager::createService(std::string_view name, uint32_t access,
                                                       const ServiceConfig& config, ServiceError* error,
                                                       fs::path* setAside) {
  // Cleared first, so an empty path afterwards means nothing was moved aside.
  if (setAside) setAside->clear();
  access = mapGenericRights(access, kServiceMapping);
  std::optional<std::string> key = serviceRecordKey(name);
  // Parameters are validated before rights, so bad input gives EINVAL even to a handle without
  // create rights.
  if (!key || !validServiceType(config.serviceType) || !validStartType(config.startType) ||
      !validErrorControl(config.errorControl) || !validText(config.displayName) ||
      config.binaryPath.find('\0') != std::string::npos) {
    *error = EINVAL;
    return nullptr;
  }
  if (!(access_ & SC_MANAGER_CREATE_SERVICE) || !folderGrants(folder_, true)) {
    *error = EACCES;
    return nullptr;
  }
  // Held across the load and the store, so two creators cannot both find the name free.
  ServiceRegistryLock lock;
  if (int locked = lock.acquire(folder_)) {
    *error = static_cast<ServiceError>(locked);
    return nullptr;
  }
  ServiceRecord existing;
  int loaded = loadServiceRecord(folder_, *key, &existing);
  // A marked record whose process has ended falls through and is overwritten. The new random id
  // makes old handles see it as deleted.
  if (loaded == 0) {
    if (!existing.deletePending) {
      *error = kErrorServiceExists;
      return nullptr;
    }
    if (isRunning(existing)) {
      *error = kErrorServiceMarkedForDelete;
      return nullptr;
    }
  } else if (loaded == EBADMSG) {
    // A record that does not read as one (cut short, emptied, garbage) would
    // block the name for good; it is kept beside, and the name registered anew.
    fs::path movedTo;
    if (int moved = setAsideServiceRecord(folder_, *key, &movedTo)) {
      *error = static_cast<ServiceError>(moved);
      return nullptr;
    }
    if (setAside) *setAside = movedTo;
  } else if (loaded != ENOENT) {
    // A record that could not be read now (no permission, an I/O error) keeps
    // its name: nothing stored is overwritten.
    *error = static_cast<ServiceError>(loaded);
    return nullptr;
  }

  // Fields not set here (description, failure actions, process, marks) start at the record's
  // defaults.
  ServiceRecord record;
  record.name = std::string(name);
  record.id = newRecordId();
  record.displayName = config.displayName;
  record.binaryPath = config.binaryPath;
  record.serviceType = config.serviceType;
  record.startType = config.startType;
  record.errorControl = config.errorControl;
  if (int stored = storeServiceRecord(folder_, *key, record)) {
    *error = static_cast<ServiceError>(stored);
    return nullptr;
  }
  *error = kServiceSuccess;
  return std::unique_ptr<Service>(new Service(folder_, record.name, record.id, access));
}

// ---- Service ---------------------------------------------------------------

namespace {

// Loads the service |id| of |key|: kErrorServiceMarkedForDelete once that
// service has gone (deleted, or replaced by a new one of the same name).
ServiceError loadOwnRecord(const fs::path& folder, const std::string& key, uint64_t id, ServiceRecord* record) {
  int loaded = loadServiceRecord(folder, key, record);
  // ENOENT and a foreign id both mean this handle's service is gone. Other load errors pass
  // through unchanged.
  if (loaded == ENOENT || (loaded == 0 && record->id != id)) return kErrorServiceMarkedForDelete;
  return static_cast<ServiceError>(loaded);
}

// Takes the registry lock for a change and loads this service's record.
ServiceError lockAndLoad(const fs::path& folder, const std::string& key, uint64_t id, ServiceRegistryLock* lock,
                         ServiceRecord* record) {
  // Checked before the lock, so a read-only registry fails with EACCES without touching the lock
  // file.
  if (!folderGrants(folder, true)) return EACCES;
  if (int locked = lock->acquire(folder)) return static_cast<ServiceError>(locked);
  return loadOwnRecord(folder, key, id, record);
}

// Runs |change| on this service's record under the registry lock and stores
// the result. |change| returns an error to leave the record as it was.
template <typename Change>
ServiceError updateRecord(const fs::path& folder, const std::string& key, uint64_t id, Change change) {
  ServiceRegistryLock lock;
  ServiceRecord record;
  if (ServiceError error = lockAndLoad(folder, key, id, &lock, &record)) return error;
  // An error from |change| returns before the store, so the file stays as it was. The lock is
  // released when the function returns.
  if (ServiceError error = change(record)) return error;
  return static_cast<ServiceError>(storeServiceRecord(folder, key, record));
}

}  // namespace

// key_ is derived from name_ after the move, which relies on name_ being declared before key_.
// Where the name yields no key, key_ is empty.
Service::Service(fs::path folder, std::string name, uint64_t id, uint32_t access)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      key_(serviceRecordKey(name_).value_or(std::string())),
      id_(id),
      access_(access) {}

Service::~Service() = default;

// Every bit of |right| must be granted: with DELETE (0x10000) missing, markForDelete fails with
// EACCES.
ServiceError Service::check(uint32_t right) const { return (access_ & right) == right ? kServiceSuccess : EACCES; }

ServiceError Service::changeConfig(const ServiceConfigChange& change) {
  if (ServiceError error = check(SERVICE_CHANGE_CONFIG)) return error;
  // Checked before the lock. SERVICE_NO_CHANGE and nullopt fields skip validation and are not
  // written.
  if ((change.serviceType != SERVICE_NO_CHANGE && !validServiceType(change.serviceType)) ||
      (change.startType != SERVICE_NO_CHANGE && !validStartType(change.startType)) ||
      (change.errorControl != SERVICE_NO_CHANGE && !validErrorControl(change.errorControl)) ||
      (change.displayName && !validText(*change.displayName)) ||
      (change.binaryPath && change.binaryPath->find('\0') != std::string::npos)) {
    return EINVAL;
  }
  return updateRecord(folder_, key_, id_, [&change](ServiceRecord& record) -> ServiceError {
    // A service marked for deletion refuses every configuration change.
    if (record.deletePending) return kErrorServiceMarkedForDelete;
    if (change.serviceType != SERVICE_NO_CHANGE) record.serviceType = change.serviceType;
    if (change.startType != SERVICE_NO_CHANGE) record.startType = change.startType;
    if (change.errorControl != SERVICE_NO_CHANGE) record.errorControl = change.errorControl;
    if (change.binaryPath) record.binaryPath = *change.binaryPath;
    if (change.displayName) record.displayName = *change.displayName;
    return kServiceSuccess;
  });
}

ServiceError Service::setDescription(std::string_view description) {
  if (ServiceError error = check(SERVICE_CHANGE_CONFIG)) return error;
  return updateRecord(folder_, key_, id_, [description](ServiceRecord& record) -> ServiceError {
    if (record.deletePending) return kErrorServiceMarkedForDelete;
    record.description = std::string(description);
    return kServiceSuccess;
  });
}

ServiceError Service::setFailureActions(const ServiceFailureActions& actions) {
  if (ServiceError error = check(SERVICE_CHANGE_CONFIG)) return error;
  return updateRecord(folder_, key_, id_, [&actions](ServiceRecord& record) -> ServiceError {
    if (record.deletePending) return kErrorServiceMarkedForDelete;
    // The reset period is always written; the optional members replace stored values only when
    // present.
    record.failureResetPeriod = actions.resetPeriodSeconds;
    if (actions.rebootMessage) record.failureRebootMessage = *actions.rebootMessage;
    if (actions.command) record.failureCommand = *actions.command;
    if (actions.actions) record.failureActions = *actions.actions;
    return kServiceSuccess;
  });
}

// Example: path "/usr/bin/x" (10 bytes) and display name "X" (1 byte) give sizeof(ServiceConfig) +
// 11 + 2; the +1s are the terminators.
ServiceError Service::queryConfigSize(size_t* bytesNeeded) const {
  ServiceConfig config;
  if (ServiceError error = queryConfig(&config)) return error;
  *bytesNeeded = sizeof(ServiceConfig) + config.binaryPath.size() + 1 + config.displayName.size() + 1;
  return kServiceSuccess;
}

ServiceError Service::queryConfig(ServiceConfig* config) const {
  if (ServiceError error = check(SERVICE_QUERY_CONFIG)) return error;
  ServiceRecord record;
  if (ServiceError error = loadOwnRecord(folder_, key_, id_, &record)) return error;
  config->serviceType = record.serviceType;
  config->startType = record.startType;
  config->errorControl = record.errorControl;
  config->binaryPath = record.binaryPath;
  config->displayName = record.displayName;
  return kServiceSuccess;
}

ServiceError Service::queryDescription(std::string* description) const {
  if (ServiceError error = check(SERVICE_QUERY_CONFIG)) return error;
  ServiceRecord record;
  if (ServiceError error = loadOwnRecord(folder_, key_, id_, &record)) return error;
  *description = record.description;
  return kServiceSuccess;
}

ServiceError Service::queryFailureActions(ServiceFailureActions* actions) const {
  if (ServiceError error = check(SERVICE_QUERY_CONFIG)) return error;
  ServiceRecord record;
  if (ServiceError error = loadOwnRecord(folder_, key_, id_, &record)) return error;
  actions->resetPeriodSeconds = record.failureResetPeriod;
  actions->rebootMessage = record.failureRebootMessage;
  actions->command = record.failureCommand;
  actions->actions = record.failureActions;
  return kServiceSuccess;
}

ServiceError Service::queryStatus(ServiceStatus* status) const {
  if (ServiceError error = check(SERVICE_QUERY_STATUS)) return error;
  ServiceRecord record;
  ServiceError error = loadOwnRecord(folder_, key_, id_, &record);
  // A deleted or replaced service reports success with a zero status (stopped, no pid). A record
  // that is only marked reports its real state.
  if (error == kErrorServiceMarkedForDelete) {
    *status = ServiceStatus{};  // a deleted service has no process
    return kServiceSuccess;
  }
  if (error) return error;
  *status = statusOf(record);
  return kServiceSuccess;
}

ServiceError Service::start() {
  if (ServiceError error = check(SERVICE_START)) return error;
  ServiceRegistryLock lock;
  ServiceRecord record;
  // The lock is held through the spawn and the store, so two concurrent starts cannot both pass
  // the running check.
  if (ServiceError error = lockAndLoad(folder_, key_, id_, &lock, &record)) return error;
  // Checked in this order: deletion mark, then disabled, then already running.
  if (record.deletePending) return kErrorServiceMarkedForDelete;
  if (record.startType == SERVICE_DISABLED) return kErrorServiceDisabled;
  if (isRunning(record)) return kErrorServiceAlreadyRunning;
  ProcessIdentity started;
  // Output goes to the key's log, and the previous run's log is kept as the old log.
  if (int spawned = startDetachedProcess(record.binaryPath, serviceLogPath(folder_, key_),
                                         serviceOldLogPath(folder_, key_), &started)) {
    return static_cast<ServiceError>(spawned);
  }
  record.pid = started.pid;
  record.startTime = started.startTime;
  record.exe = started.exe;
  record.stopping = false;
  // stopping is cleared so a new run does not report stop-pending left over from the last one.
  if (int stored = storeServiceRecord(folder_, key_, record)) {
    // A process nobody could find again must not run on: the start failed.
    ::kill(started.pid, SIGKILL);
    return static_cast<ServiceError>(stored);
  }
  return kServiceSuccess;
}

ServiceError Service::sendStop(ServiceStatus* status) {
  if (ServiceError error = check(SERVICE_STOP)) return error;
  ServiceRecord stopped;
  ServiceError error = updateRecord(folder_, key_, id_, [&stopped](ServiceRecord& record) -> ServiceError {
    // Runs under the registry lock, so the signal and the stopping mark are stored together.
    if (!isRunning(record)) return kErrorServiceNotActive;
    // ESRCH (the process vanished after the check) counts as not active; any other kill failure is
    // reported as EACCES.
    if (::kill(record.pid, SIGTERM) != 0) return errno == ESRCH ? kErrorServiceNotActive : EACCES;
    record.stopping = true;
    // Copied before the store. statusOf checks the process again, so a process that is already
    // gone shows as stopped rather than stop-pending.
    stopped = record;
    return kServiceSuccess;
  });
  if (error) return error;
  *status = statusOf(stopped);
  return kServiceSuccess;
}

ServiceError Service::markForDelete() {
  if (ServiceError error = check(DELETE)) return error;
  ServiceRegistryLock lock;
  ServiceRecord record;
  if (ServiceError error = lockAndLoad(folder_, key_, id_, &lock, &record)) return error;
  if (record.deletePending) return kErrorServiceMarkedForDelete;
  // A stopped service loses its record at once, and the remove's error, or 0, is returned.
  if (!isRunning(record)) return static_cast<ServiceError>(removeServiceRecord(folder_, key_));
  // A running one is only marked. openService or createService removes or replaces it after its
  // process ends.
  record.deletePending = true;
  return static_cast<ServiceError>(storeServiceRecord(folder_, key_, record));
}

}  // namespace platform
