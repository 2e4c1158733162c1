/*
 * Tests ServiceManager and Service, which keep each service as a record file in a registry folder
 * prepared by ServiceSandbox, and which open handles with only the access rights asked for. start
 * launches the binary as a detached process and records its pid, start time and executable.
 * queryStatus counts the service as running only while that recorded identity still matches a live
 * process; sendStop signals it and reports a pending stop until it exits. markForDelete removes a
 * stopped service at once, or a running one when its process ends, and forked children race
 * creates and starts against one registry.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/service_process.h"
#include "platform/service_record.h"
#include "tests/support/child_process.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/wait_until.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr char kStandIn[] = "ZentriRemoteLite_Host_Service";
// Passed as an access mask where it must allow queryConfig but not start.
constexpr uint32_t GENERIC_READ = 0x80000000;

// Read in binary so the NUL separators in /proc files are kept.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Live processes running |exe|.
int countProcessesRunning(const std::string& exe) {
  // Only all-digit names in /proc are processes. One that ends between the listing and
  // readProcessIdentity gives no identity and is skipped, and an iteration error ends the scan
  // with the count so far.
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::optional<ProcessIdentity> identity = readProcessIdentity(std::stoi(name));
    if (identity && identity->exe == exe) ++count;
  }
  return count;
}

class ServiceManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServiceManager> openManager(uint32_t access = SC_MANAGER_ALL_ACCESS) {
    // Preset to a non-success value so the expectation proves open reported success.
    ServiceError error = 1;
    std::unique_ptr<ServiceManager> manager = ServiceManager::open(access, &error);
    EXPECT_EQ(error, kServiceSuccess);
    return manager;
  }

  std::unique_ptr<Service> openService(std::string_view name, uint32_t access, ServiceError* error) {
    // A connect-only manager is enough to open a service; it is a temporary destroyed at the end
    // of this statement, so the returned Service must keep working without it.
    return openManager(SC_MANAGER_CONNECT)->openService(name, access, error);
  }

  // Registers |name| to run |binary| on demand.
  std::unique_ptr<Service> create(std::string_view name, const std::string& binary,
                                  uint32_t startType = SERVICE_DEMAND_START) {
    ServiceConfig config;
    config.binaryPath = binary;
    config.displayName = "Display";
    config.startType = startType;
    ServiceError error = 1;
    std::unique_ptr<Service> service = openManager()->createService(name, SERVICE_ALL_ACCESS, config, &error);
    EXPECT_EQ(error, kServiceSuccess) << name;
    return service;
  }

  // Expects the query to succeed, so every status read in a test also checks queryStatus itself.
  static ServiceStatus status(const Service& service) {
    ServiceStatus status;
    EXPECT_EQ(service.queryStatus(&status), kServiceSuccess);
    return status;
  }

  static bool waitStopped(const Service& service) {
    // Polls queryStatus until the state is stopped or waitUntil gives up.
    return test::waitUntil([&] { return status(service).currentState == SERVICE_STOPPED; });
  }

  std::string standIn() const { return (programDir_ / kStandIn).string(); }
  fs::path recordFile(std::string_view name) const {
    // Dereferences serviceRecordKey's result, so it is only called with valid names.
    return serviceRecordPath(sandbox_.registryFolder(), *serviceRecordKey(name));
  }

  test::ServiceSandbox sandbox_;
  // Built after sandbox_ because members are initialised in declaration order, and makeProgramDir
  // needs the sandbox.
  fs::path programDir_ = sandbox_.makeProgramDir("Program Files");
};

TEST_F(ServiceManagerTest, CreateStoresWhatItIsGivenAndQueriesReadItBack) {
  ServiceConfig config;
  config.serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  config.startType = SERVICE_AUTO_START;
  config.errorControl = SERVICE_ERROR_SEVERE;
  config.binaryPath = "/opt/Program Files/a b/svc --not-an-argument";
  // Blanks, trailing words, non-ASCII text and '=' must all come back unchanged.
  config.displayName = "显示 = name";
  ServiceError error = 1;
  std::unique_ptr<Service> service =
      openManager()->createService("Mixed-Case.Name", SERVICE_ALL_ACCESS, config, &error);
  ASSERT_TRUE(service);
  // Line breaks, a literal backslash-n, '=', CR and a NUL must round-trip, so the record has to
  // escape them.
  const std::string description = "line one\nline two\\n with = and \r and \0 inside"s;
  EXPECT_EQ(service->setDescription(description), kServiceSuccess);
  ServiceFailureActions actions;
  actions.resetPeriodSeconds = 86400;
  actions.rebootMessage = "reboot";
  actions.command = "run this";
  actions.actions = std::vector<ServiceFailureAction>{{SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
  EXPECT_EQ(service->setFailureActions(actions), kServiceSuccess);
  // A change without texts or a list sets only the reset period.
  EXPECT_EQ(service->setFailureActions(ServiceFailureActions{}), kServiceSuccess);

  // Another handle, opened by the name in other letter case, reads it all.
  std::unique_ptr<Service> reopened =
      openService("mixed-case.NAME", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS, &error);
  ASSERT_TRUE(reopened) << error;
  EXPECT_EQ(reopened->name(), "Mixed-Case.Name");
  ServiceConfig read;
  ASSERT_EQ(reopened->queryConfig(&read), kServiceSuccess);
  EXPECT_EQ(read.serviceType, config.serviceType);
  EXPECT_EQ(read.startType, config.startType);
  EXPECT_EQ(read.errorControl, config.errorControl);
  EXPECT_EQ(read.binaryPath, config.binaryPath);
  EXPECT_EQ(read.displayName, config.displayName);
  std::string readDescription;
  ASSERT_EQ(reopened->queryDescription(&readDescription), kServiceSuccess);
  EXPECT_EQ(readDescription, description);
  ServiceFailureActions readActions;
  ASSERT_EQ(reopened->queryFailureActions(&readActions), kServiceSuccess);
  // The empty change zeroed the reset period, yet the texts and the list from the first call
  // remain.
  EXPECT_EQ(readActions.resetPeriodSeconds, 0u);
  EXPECT_EQ(readActions.rebootMessage, "reboot");
  EXPECT_EQ(readActions.command, "run this");
  EXPECT_THAT(*readActions.actions,
              ElementsAre(ServiceFailureAction{SC_ACTION_RESTART, 5000}, ServiceFailureAction{SC_ACTION_NONE, 0}));
  size_t size = 0;
  ASSERT_EQ(reopened->queryConfigSize(&size), kServiceSuccess);
  // The reported size covers at least both stored strings.
  EXPECT_GT(size, config.binaryPath.size() + config.displayName.size());
  // A service that never ran reads as stopped with pid 0.
  ServiceStatus never = status(*reopened);
  EXPECT_EQ(never.currentState, SERVICE_STOPPED);
  EXPECT_EQ(never.processId, 0);

  // The registry is private to this user.
  struct stat info {};
  ASSERT_EQ(::stat(recordFile("Mixed-Case.Name").c_str(), &info), 0);
  // The 07777 mask also requires the setuid, setgid and sticky bits to be clear.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(sandbox_.registryFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ServiceManagerTest, NamesIgnoreCaseAndNeverLeaveTheRegistryFolder) {
  // Empty names, either slash, a line break and an embedded NUL are refused with EINVAL by both
  // create and open.
  for (std::string_view invalid : {""sv, "a/b"sv, "a\\b"sv, "line\nbreak"sv, "nul\0inside"sv}) {
    ServiceError error = 0;
    EXPECT_FALSE(openManager()->createService(invalid, SERVICE_ALL_ACCESS, ServiceConfig{}, &error));
    EXPECT_EQ(error, static_cast<ServiceError>(EINVAL)) << invalid;
    EXPECT_FALSE(openService(invalid, SERVICE_QUERY_CONFIG, &error));
    EXPECT_EQ(error, static_cast<ServiceError>(EINVAL)) << invalid;
  }
  ServiceError error = 0;
  EXPECT_FALSE(openManager()->createService(std::string(kMaxServiceNameLength + 1, 'x'), SERVICE_ALL_ACCESS,
                                            ServiceConfig{}, &error));
  EXPECT_EQ(error, static_cast<ServiceError>(EINVAL));

  // Names that look like paths or like each other's file names are distinct
  // services, all stored inside the registry folder.
  const std::vector<std::string> names = {"..", ".", ".hidden", "%2E.", "a%2Fb", "名字 with blanks", "Host.Service"};
  for (const std::string& name : names) ASSERT_TRUE(create(name, "/bin/true")) << name;
  for (const std::string& name : names) {
    std::unique_ptr<Service> service = openService(name, SERVICE_QUERY_CONFIG, &error);
    ASSERT_TRUE(service) << name;
    EXPECT_EQ(service->name(), name);
  }
  // The registry folder's parent must hold nothing but the services folder, so no name created a
  // file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.registryFolder().parent_path()), fs::directory_iterator()),
            1);  // only "services"

  // Differs from "Host.Service" only in case, so it counts as the same, existing name.
  EXPECT_FALSE(openManager()->createService("HOST.service", SERVICE_ALL_ACCESS, ServiceConfig{}, &error));
  EXPECT_EQ(error, kErrorServiceExists);
  EXPECT_FALSE(openService("Host.Service2", SERVICE_QUERY_CONFIG, &error));
  EXPECT_EQ(error, kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, HandlesGrantOnlyTheRightsTheyWereOpenedWith) {
  ASSERT_TRUE(create("svc", standIn()));
  ServiceError error = 1;
  std::unique_ptr<Service> statusOnly = openService("svc", SERVICE_QUERY_STATUS, &error);
  ASSERT_TRUE(statusOnly);
  ServiceStatus serviceStatus;
  ServiceConfig config;
  std::string text;
  EXPECT_EQ(statusOnly->queryStatus(&serviceStatus), kServiceSuccess);
  EXPECT_EQ(statusOnly->queryConfig(&config), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->queryDescription(&text), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->setDescription("x"), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->changeConfig(ServiceConfigChange{}), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->start(), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->sendStop(&serviceStatus), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(statusOnly->markForDelete(), static_cast<ServiceError>(EACCES));
  // No pid was recorded, so the refused start launched nothing.
  EXPECT_EQ(sandbox_.runningPid("svc"), 0);

  // The generic read right grants the query rights but not start.
  std::unique_ptr<Service> reader = openService("svc", GENERIC_READ, &error);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->queryConfig(&config), kServiceSuccess);
  EXPECT_EQ(reader->start(), static_cast<ServiceError>(EACCES));

  std::unique_ptr<ServiceManager> connectOnly = openManager(SC_MANAGER_CONNECT);
  // Creating a service needs more than connect access on the manager.
  EXPECT_FALSE(connectOnly->createService("other", SERVICE_ALL_ACCESS, ServiceConfig{}, &error));
  EXPECT_EQ(error, static_cast<ServiceError>(EACCES));
}

TEST_F(ServiceManagerTest, ARegistryFolderWithoutWritePermissionCanOnlyBeRead) {
  std::unique_ptr<Service> writer = create("svc", standIn());
  ASSERT_TRUE(writer);
  // A 0500 folder can be read and entered but not written.
  ASSERT_EQ(::chmod(sandbox_.registryFolder().c_str(), 0500), 0);

  ServiceError error = 0;
  EXPECT_FALSE(ServiceManager::open(SC_MANAGER_ALL_ACCESS, &error));
  EXPECT_EQ(error, static_cast<ServiceError>(EACCES));
  // A service opened with write rights fails just as the manager with all access did; query-only
  // opens still succeed.
  EXPECT_FALSE(openService("svc", SERVICE_ALL_ACCESS, &error));
  EXPECT_EQ(error, static_cast<ServiceError>(EACCES));
  std::unique_ptr<Service> reader = openService("svc", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS, &error);
  ASSERT_TRUE(reader);
  // A handle opened before the change loses its write rights with the folder.
  EXPECT_EQ(writer->setDescription("changed"), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(writer->start(), static_cast<ServiceError>(EACCES));
  EXPECT_EQ(writer->markForDelete(), static_cast<ServiceError>(EACCES));
  std::string description;
  EXPECT_EQ(reader->queryDescription(&description), kServiceSuccess);
  // Empty because the earlier setDescription was refused.
  EXPECT_EQ(description, "");

  // Write permission is restored so the sandbox can remove the folder afterwards.
  ASSERT_EQ(::chmod(sandbox_.registryFolder().c_str(), 0700), 0);
}

TEST_F(ServiceManagerTest, AReaderOfARegistryNotYetMadeFindsNoServiceAndMakesNothing) {
  ServiceError error = 1;
  ASSERT_TRUE(ServiceManager::open(SC_MANAGER_CONNECT, &error));
  EXPECT_FALSE(openService("svc", SERVICE_QUERY_CONFIG, &error));
  EXPECT_EQ(error, kErrorServiceDoesNotExist);
  // Opening for connect and looking a name up must not create the registry folder.
  EXPECT_FALSE(fs::exists(sandbox_.registryFolder()));
  // Opening with all access makes the folder, owner-only.
  ASSERT_TRUE(ServiceManager::open(SC_MANAGER_ALL_ACCESS, &error));
  struct stat info {};
  ASSERT_EQ(::stat(sandbox_.registryFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(ServiceManagerTest, StartRunsTheBinaryDetachedAloneAndOnce) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  // A descriptor this process leaves open across exec must not reach the service.
  const fs::path marker = sandbox_.root() / "marker";
  int opened = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  // F_DUPFD, unlike F_DUPFD_CLOEXEC, leaves close-on-exec off, so only start's own closing of
  // inherited descriptors keeps this one out of the service.
  int markerFd = ::fcntl(opened, F_DUPFD, 100);  // well above the ones the service gets
  ::close(opened);
  ASSERT_GE(markerFd, 100);
  ServiceError started = service->start();
  ::close(markerFd);
  ASSERT_EQ(started, kServiceSuccess);

  ServiceStatus running = status(*service);
  EXPECT_EQ(running.currentState, SERVICE_RUNNING);
  const pid_t pid = running.processId;
  ASSERT_GT(pid, 0);
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  EXPECT_EQ(fs::read_symlink(proc / "exe"), standIn());
  EXPECT_EQ(readFile(proc / "cmdline"), standIn() + '\0');  // the path with its blank is one argument
  // A session id equal to the pid means the service leads its own session.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), "/");
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "0"), "/dev/null");
  const fs::path log = serviceLogPath(sandbox_.registryFolder(), "svc");
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "1"), log);
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "2"), log);
  // Apart from 1 and 2, no descriptor may point to the log or the marker; an unreadable link gives
  // an empty path instead of throwing.
  for (const auto& fd : fs::directory_iterator(proc / "fd")) {
    std::error_code ignored;
    const fs::path target = fs::read_symlink(fd.path(), ignored);
    EXPECT_NE(target, marker) << fd.path();
    if (fd.path().filename() != "1" && fd.path().filename() != "2") {
      EXPECT_NE(target, log) << fd.path();
    }
  }
  EXPECT_TRUE(test::waitUntil([&] { return fs::exists(programDir_ / "run" / "zr-host-control"); }));

  // A second start is refused and leaves the same single process running.
  EXPECT_EQ(service->start(), kErrorServiceAlreadyRunning);
  EXPECT_EQ(status(*service).processId, pid);
  EXPECT_EQ(countProcessesRunning(standIn()), 1);
}

TEST_F(ServiceManagerTest, StopIsPendingUntilTheProcessHasGone) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start(), kServiceSuccess);
  const pid_t pid = status(*service).processId;
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists(programDir_ / "run" / "zr-host-control"); }));

  // Held stopped, the process cannot act on SIGTERM yet.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ServiceStatus afterStop;
  ASSERT_EQ(service->sendStop(&afterStop), kServiceSuccess);
  // The state stays pending with the pid while the process lives, and a start is refused
  // meanwhile.
  EXPECT_EQ(afterStop.currentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(afterStop.processId, pid);
  EXPECT_EQ(status(*service).currentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(service->start(), kErrorServiceAlreadyRunning);

  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(waitStopped(*service));
  EXPECT_EQ(status(*service).processId, 0);
  // The stand-in ended cleanly: it removed its sockets.
  EXPECT_FALSE(fs::exists(programDir_ / "run" / "zr-host-control"));
  // Stopping a service that has already stopped is refused.
  EXPECT_EQ(service->sendStop(&afterStop), kErrorServiceNotActive);

  // A new run; the previous run's output is kept beside the new one.
  ASSERT_EQ(service->start(), kServiceSuccess);
  EXPECT_NE(status(*service).processId, pid);
  EXPECT_EQ(status(*service).currentState, SERVICE_RUNNING);
  // The new start moved the earlier log to the old-log path rather than overwriting it.
  EXPECT_TRUE(fs::exists(serviceOldLogPath(sandbox_.registryFolder(), "svc")));
}

TEST_F(ServiceManagerTest, AStopRightAfterTheStartStillEndsTheServiceCleanly) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(service->start(), kServiceSuccess);
    ServiceStatus afterStop;
    ASSERT_EQ(service->sendStop(&afterStop), kServiceSuccess);
    ASSERT_TRUE(waitStopped(*service));
    std::error_code ignored;
    for (const char* socket : {"kelpa.ipc_ui_sos", "kelpa.ipc_console", "zr-host-control"}) {
      EXPECT_FALSE(fs::exists(programDir_ / "run" / socket, ignored)) << socket << " after round " << round;
    }
  }
}

TEST_F(ServiceManagerTest, StartFailuresLeaveTheServiceStopped) {
  // A file with read and write bits but no execute bit.
  const fs::path notExecutable = sandbox_.root() / "not-a-program";
  std::ofstream(notExecutable) << "plain text";
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    std::string binary;
    uint32_t startType;
    ServiceError expected;
  };
  // Errors are errno values except in the disabled row. A missing, relative or empty path gives
  // ENOENT, and a file without execute permission or a folder gives EACCES.
  const Case cases[] = {
      {"missing binary", (programDir_ / "absent").string(), SERVICE_DEMAND_START, ENOENT},
      {"not executable", notExecutable.string(), SERVICE_DEMAND_START, EACCES},
      {"a folder", programDir_.string(), SERVICE_DEMAND_START, EACCES},
      {"relative path", kStandIn, SERVICE_DEMAND_START, ENOENT},
      {"empty path", "", SERVICE_DEMAND_START, ENOENT},
      {"disabled", standIn(), SERVICE_DISABLED, kErrorServiceDisabled},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "svc" + std::to_string(index++);
    std::unique_ptr<Service> service = create(name, c.binary, c.startType);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->start(), c.expected);
    EXPECT_EQ(status(*service).currentState, SERVICE_STOPPED);
    // A failed start leaves no pid in the record.
    EXPECT_EQ(sandbox_.record(name)->pid, 0);
  }
  EXPECT_EQ(countProcessesRunning(standIn()), 0);
}

TEST_F(ServiceManagerTest, ARecordedPidCountsOnlyWhileItIsTheSameProgram) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  // Waits until the child's identity names sleep, so the identity kept is the one after exec, and
  // returns the child with it.
  auto startSleeper = [] {
    test::ChildProcess::Options options;
    options.argv = {"/bin/sleep", "600"};
    auto child = std::make_unique<test::ChildProcess>(options);
    std::optional<ProcessIdentity> identity;
    EXPECT_TRUE(test::waitUntil([&] {
      identity = readProcessIdentity(child->pid());
      return identity && identity->exe.ends_with("/sleep");
    }));
    return std::make_pair(std::move(child), identity.value_or(ProcessIdentity{}));
  };
  auto [sleeper, live] = startSleeper();
  // A process that has ended and been reaped, and one that is a zombie.
  auto [reaped, reapedIdentity] = startSleeper();
  // Killed and reaped, this child's identity names a process that no longer exists.
  reaped->stop(SIGKILL);
  // This child is killed without being waited for, so it stays a zombie; the wait below ends once
  // its identity can no longer be read.
  auto [zombie, zombieIdentity] = startSleeper();
  ::kill(zombie->pid(), SIGKILL);
  ASSERT_TRUE(test::waitUntil([&] { return !readProcessIdentity(zombie->pid()); }));

  struct Case {
    const char* what;
    ProcessIdentity recorded;
    uint32_t expected;
  };
  // The second row keeps the live pid and exe but moves the start time by one, so the start time
  // alone decides, as it would for a reused pid.
  const Case cases[] = {
      {"the same process", live, SERVICE_RUNNING},
      {"the pid started later", {live.pid, live.startTime + 1, live.exe}, SERVICE_STOPPED},
      // What the pid runs now is not compared: a service may exec another program.
      {"the same process, recorded before it ran another program",
       {live.pid, live.startTime, standIn()},
       SERVICE_RUNNING},
      {"a pid that has gone", reapedIdentity, SERVICE_STOPPED},
      {"a zombie", zombieIdentity, SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ServiceRecord> record = sandbox_.record("svc");
    ASSERT_TRUE(record);
    // The record is rewritten for each row so queryStatus judges only the recorded identity.
    record->pid = c.recorded.pid;
    record->startTime = c.recorded.startTime;
    record->exe = c.recorded.exe;
    ASSERT_TRUE(sandbox_.writeRecord(*record));
    EXPECT_EQ(status(*service).currentState, c.expected);
    if (c.expected == SERVICE_STOPPED) {
      // A stop is refused and the unrelated process is left alone.
      ServiceStatus afterStop;
      EXPECT_EQ(service->sendStop(&afterStop), kErrorServiceNotActive);
      // In the row with the live pid but another start time, a signal would have reached the
      // sleeper; it must still be running.
      EXPECT_TRUE(sleeper->running());
    } else {
      EXPECT_EQ(service->start(), kErrorServiceAlreadyRunning);
    }
  }
}

// A service binary that is a wrapper (a script handing over to the real
// program with exec) stays the running service after the exec: a second
// start is refused instead of starting another copy, and a stop reaches it.
TEST_F(ServiceManagerTest, AServiceThatExecsAnotherProgramStaysRunning) {
  const fs::path wrapper = sandbox_.root() / "wrapper";
  const fs::path go = sandbox_.root() / "go";
  {
    std::ofstream out(wrapper);
    // The script waits for the go file before its exec, so the record can be checked while the
    // shell still runs.
    out << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\nexec /bin/sleep 600\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  std::unique_ptr<Service> service = create("svc", wrapper.string());
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start(), kServiceSuccess);
  const pid_t pid = status(*service).processId;
  ASSERT_GT(pid, 0);
  EXPECT_THAT(sandbox_.record("svc")->exe, ::testing::EndsWith("sh")) << "recorded while the wrapper runs";

  std::ofstream(go.string()) << "go";
  // Waits until the same pid runs sleep, which shows the exec has happened.
  ASSERT_TRUE(test::waitUntil([&] {
    std::optional<ProcessIdentity> now = readProcessIdentity(pid);
    return now && now->exe.ends_with("/sleep");
  }));
  EXPECT_EQ(status(*service).currentState, SERVICE_RUNNING);
  EXPECT_EQ(status(*service).processId, pid);
  EXPECT_EQ(service->start(), kErrorServiceAlreadyRunning);
  // The pid in the record is unchanged, so the refused start launched nothing new.
  EXPECT_EQ(sandbox_.record("svc")->pid, pid) << "no second copy was started";

  ServiceStatus afterStop;
  ASSERT_EQ(service->sendStop(&afterStop), kServiceSuccess);
  // The stop must reach the process that now runs sleep.
  EXPECT_TRUE(test::waitForProcessExit(pid));
  EXPECT_TRUE(waitStopped(*service));
}

TEST_F(ServiceManagerTest, DeletingAStoppedServiceRemovesItAtOnce) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start(), kServiceSuccess);
  ServiceStatus afterStop;
  ASSERT_EQ(service->sendStop(&afterStop), kServiceSuccess);
  ASSERT_TRUE(waitStopped(*service));

  // Deleting a stopped service removes its record and its log at once.
  ASSERT_EQ(service->markForDelete(), kServiceSuccess);
  EXPECT_FALSE(fs::exists(recordFile("svc")));
  EXPECT_FALSE(fs::exists(serviceLogPath(sandbox_.registryFolder(), "svc")));
  ServiceError error = 0;
  EXPECT_FALSE(openService("svc", SERVICE_QUERY_CONFIG, &error));
  EXPECT_EQ(error, kErrorServiceDoesNotExist);
  // The handle still held sees its service gone.
  ServiceConfig config;
  EXPECT_EQ(service->queryConfig(&config), kErrorServiceMarkedForDelete);
  EXPECT_EQ(status(*service).currentState, SERVICE_STOPPED);
  EXPECT_EQ(service->markForDelete(), kErrorServiceMarkedForDelete);
  EXPECT_EQ(service->start(), kErrorServiceMarkedForDelete);

  // The name is free again, and the old handle does not reach the new service.
  std::unique_ptr<Service> successor = create("svc", standIn());
  ASSERT_TRUE(successor);
  // The stale handle stays bound to the deleted service, so it neither writes to the successor nor
  // is revived by it.
  EXPECT_EQ(service->setDescription("stale"), kErrorServiceMarkedForDelete);
  std::string description;
  EXPECT_EQ(successor->queryDescription(&description), kServiceSuccess);
  EXPECT_EQ(description, "");
}

TEST_F(ServiceManagerTest, ARunningServiceMarkedForDeletionGoesWhenItsProcessEnds) {
  std::unique_ptr<Service> service = create("svc", standIn());
  ASSERT_TRUE(service);
  ASSERT_EQ(service->start(), kServiceSuccess);
  // Marked while running, the service stays listed and openable until its process ends.
  ASSERT_EQ(service->markForDelete(), kServiceSuccess);

  ServiceError error = 1;
  std::unique_ptr<Service> opened = openService("SVC", SERVICE_ALL_ACCESS, &error);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(status(*opened).currentState, SERVICE_RUNNING);
  ServiceConfigChange change;
  change.startType = SERVICE_AUTO_START;
  EXPECT_EQ(opened->changeConfig(change), kErrorServiceMarkedForDelete);
  EXPECT_EQ(opened->setDescription("x"), kErrorServiceMarkedForDelete);
  EXPECT_EQ(opened->markForDelete(), kErrorServiceMarkedForDelete);
  // The name cannot be reused while the marked service still exists.
  EXPECT_FALSE(openManager()->createService("svc", SERVICE_ALL_ACCESS, ServiceConfig{}, &error));
  EXPECT_EQ(error, kErrorServiceMarkedForDelete);
  EXPECT_TRUE(fs::exists(recordFile("svc")));

  ServiceStatus afterStop;
  ASSERT_EQ(opened->sendStop(&afterStop), kServiceSuccess);
  ASSERT_TRUE(waitStopped(*opened));
  EXPECT_FALSE(openService("svc", SERVICE_QUERY_CONFIG, &error));
  EXPECT_EQ(error, kErrorServiceDoesNotExist);
  // Once the process ended, the record went and the name became free.
  EXPECT_FALSE(fs::exists(recordFile("svc")));
  EXPECT_TRUE(create("svc", standIn()));
}

// An unreadable record is reported as such to every look at it, and does not
// block its name: registering the name again keeps the bad bytes beside as
// "<record>.broken" and stores a fresh record.
TEST_F(ServiceManagerTest, UnreadableRecordsAreReportedAndSetAsideWhenTheNameIsRegisteredAgain) {
  ASSERT_TRUE(create("other", standIn()));
  // A readable record's text, so only the added padding makes the last row bad.
  const std::string valid = serializeServiceRecord(*sandbox_.record("other"));
  const std::string cases[] = {
      "",  // emptied (a full disk, a crash of another writer)
      "not a record at all",
      "name=svc\n",                                                                    // required keys missing
      "name=svc\nid=1\nservice_type=16\nstart_type=three\nerror_control=1\n",          // not a number
      "name=svc\nid=1\nservice_type=16\nstart_type=3\nerror_control=1\nexe=bad\\q\n",  // unknown escape
      "name=svc\nid=1\nservice_type=16\nstart_type=3\nerror_control=1\npid=-5\n",      // negative pid
      "name=a/b\nid=1\nservice_type=16\nstart_type=3\nerror_control=1\n",              // impossible name
      valid + std::string(70 * 1024, '#'),                                             // far too large
  };
  fs::path broken = recordFile("svc");
  broken += ".broken";
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    {
      // Truncating means each row's bytes wholly replace the fresh record from the round before.
      std::ofstream out(recordFile("svc"), std::ios::binary | std::ios::trunc);
      out << text;
    }
    ServiceError error = 0;
    EXPECT_FALSE(openService("svc", SERVICE_QUERY_CONFIG, &error));
    // Every bad shape is reported as EBADMSG rather than as a missing service.
    EXPECT_EQ(error, static_cast<ServiceError>(EBADMSG));
    EXPECT_EQ(readFile(recordFile("svc")), text) << "a look changes nothing";

    ServiceConfig config;
    config.binaryPath = standIn();
    fs::path setAside;
    // The extra argument receives the path the bad bytes were moved to.
    std::unique_ptr<Service> created =
        openManager()->createService("svc", SERVICE_ALL_ACCESS, config, &error, &setAside);
    ASSERT_TRUE(created) << error;
    EXPECT_EQ(setAside, broken);
    EXPECT_EQ(readFile(broken), text) << "the bad record is kept";
    std::optional<ServiceRecord> fresh = sandbox_.record("svc");
    ASSERT_TRUE(fresh);
    // The fresh record holds this call's binary path, nothing from the bad bytes.
    EXPECT_EQ(fresh->binaryPath, standIn());
    EXPECT_TRUE(openService("svc", SERVICE_QUERY_CONFIG, &error));
    // Setting one record aside leaves the other service's record readable.
    EXPECT_TRUE(openService("other", SERVICE_QUERY_CONFIG, &error));
  }
  // A readable record is never set aside.
  fs::path setAside = "untouched";
  ServiceError error = 0;
  // setAside was preset to a non-empty path, so the check below shows create clears it when
  // nothing is set aside.
  EXPECT_FALSE(openManager()->createService("svc", SERVICE_ALL_ACCESS, ServiceConfig{}, &error, &setAside));
  EXPECT_EQ(error, kErrorServiceExists);
  EXPECT_TRUE(setAside.empty());
}

// A child process's work: |tag|'s own services (every other one deleted
// again) and a race with the other child for one shared name per round.
// Exits with the number of shared names it won, or 250+ on an error.
[[noreturn]] void hammerRegistry(char tag, int rounds) {
  // Exit codes 250 to 254 name the step that failed and stay above any win count, which is at most
  // rounds.
  int wins = 0;
  for (int i = 0; i < rounds; ++i) {
    ServiceError error = 0;
    std::unique_ptr<ServiceManager> manager = ServiceManager::open(SC_MANAGER_ALL_ACCESS, &error);
    if (!manager) ::_exit(250);
    ServiceConfig config;
    config.binaryPath = "/bin/true";
    config.displayName = std::string(1, tag);
    std::unique_ptr<Service> own =
        manager->createService(std::string(1, tag) + "-" + std::to_string(i), SERVICE_ALL_ACCESS, config, &error);
    if (!own) ::_exit(251);
    // Odd rounds delete the new service at once and even rounds give it a description; the parent
    // checks both outcomes.
    if (i % 2 == 1 && own->markForDelete() != kServiceSuccess) ::_exit(252);
    if (i % 2 == 0 && own->setDescription("described") != kServiceSuccess) ::_exit(253);
    // Both children try the same shared name in the same round, and losing is accepted only as
    // kErrorServiceExists.
    if (manager->createService("shared-" + std::to_string(i), SERVICE_ALL_ACCESS, config, &error)) {
      ++wins;
    } else if (error != kErrorServiceExists) {
      ::_exit(254);
    }
  }
  ::_exit(wins);
}

TEST_F(ServiceManagerTest, TwoProcessesChangingTheRegistryAtOnceLoseNothing) {
  constexpr int kRounds = 40;
  // Opening with all access makes the registry folder before the children start racing.
  ASSERT_TRUE(openManager());
  std::vector<pid_t> children;
  for (char tag : {'a', 'b'}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // hammerRegistry never returns, so the child does not reach the rest of the test.
    if (child == 0) hammerRegistry(tag, kRounds);
    children.push_back(child);
  }
  int wins = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A status above kRounds is one of hammerRegistry's error codes, not a win count.
    ASSERT_LE(WEXITSTATUS(status), kRounds) << "child failed with " << WEXITSTATUS(status);
    wins += WEXITSTATUS(status);
  }
  EXPECT_EQ(wins, kRounds);  // each shared name went to exactly one of them

  for (char tag : {'a', 'b'}) {
    for (int i = 0; i < kRounds; ++i) {
      std::optional<ServiceRecord> record = sandbox_.record(std::string(1, tag) + "-" + std::to_string(i));
      if (i % 2 == 1) {
        EXPECT_FALSE(record) << tag << i;
      } else {
        ASSERT_TRUE(record) << tag << i;
        EXPECT_EQ(record->description, "described");
      }
    }
  }
  for (int i = 0; i < kRounds; ++i) {
    std::optional<ServiceRecord> shared = sandbox_.record("shared-" + std::to_string(i));
    ASSERT_TRUE(shared) << i;
    // The display name shows which child's tag won the name.
    EXPECT_THAT(shared->displayName, AnyOf("a", "b"));
  }
  // No temporary file from either child's writes may remain.
  for (const auto& entry : fs::directory_iterator(sandbox_.registryFolder())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ServiceManagerTest, TwoProcessesStartingOneServiceAtOnceStartOneProcess) {
  ASSERT_TRUE(create("svc", standIn()));
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Exit 0 means this child started the service, 1 that it found it already running, 2 any other
    // start error and 3 that it could not open it.
    if (child == 0) {
      ServiceError error = 0;
      std::unique_ptr<ServiceManager> manager = ServiceManager::open(SC_MANAGER_CONNECT, &error);
      std::unique_ptr<Service> service = manager ? manager->openService("svc", SERVICE_START, &error) : nullptr;
      if (!service) ::_exit(3);
      error = service->start();
      ::_exit(error == kServiceSuccess ? 0 : error == kErrorServiceAlreadyRunning ? 1 : 2);
    }
    children.push_back(child);
  }
  std::vector<int> results;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    results.push_back(WEXITSTATUS(status));
  }
  // Exactly one start won and the other saw the service running.
  EXPECT_THAT(results, UnorderedElementsAre(0, 1));
  EXPECT_EQ(countProcessesRunning(standIn()), 1);
  EXPECT_GT(sandbox_.runningPid("svc"), 0);
}

}  // namespace
}  // namespace platform
