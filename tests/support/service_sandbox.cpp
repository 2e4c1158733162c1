/*
 * Gives each test a registry of its own and clears up what the test started. The constructor
 * points XDG_STATE_HOME into the temporary folder, where the record helpers then read and write,
 * and makes this process a child subreaper. The destructor gathers pids from live record entries
 * and from adopted children running from the folder, then kills and reaps each one once. After
 * that it restores the old subreaper flag, and the members restore the environment and remove the
 * folder.
 */
#include "tests/support/service_sandbox.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/service_process.h"

namespace test {

namespace fs = std::filesystem;

namespace {

// State and parent of /proc/<pid>; nullopt when it cannot be read.
struct ProcState {
  char state = '?';
  pid_t parent = 0;
};

// The fields after the last ')' are the state letter and the parent pid. The name in brackets may
// itself hold ')' or spaces, so the search runs from the end: "42 (a) b) S 1 ..." gives state 'S'
// and parent 1.
std::optional<ProcState> readProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcState state;
  if (!(fields >> state.state >> state.parent)) return std::nullopt;
  return state;
}

std::vector<pid_t> allPids() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Compares path components, not characters: with folder /tmp/zrtest-ab, the path
// /tmp/zrtest-ab/svc/prog is under it, but /tmp/zrtest-abc/prog is not.
bool isUnder(const fs::path& path, const fs::path& folder) {
  auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

// dir_ is declared before both ScopedEnv members, so the folder exists when XDG_STATE_HOME is
// pointed into it. The old subreaper flag is kept for the destructor to put back.
ServiceSandbox::ServiceSandbox()
    : stateHome_("XDG_STATE_HOME", (dir_.path() / "state").c_str()),
      watchPid_("ZR_HOST_SERVICE_WATCH_PID", std::to_string(::getpid()).c_str()) {
  ::prctl(PR_GET_CHILD_SUBREAPER, &previousSubreaper_);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ServiceSandbox::~ServiceSandbox() {
  std::set<pid_t> victims;
  // Every live process a record names.
  std::error_code error;
  for (fs::directory_iterator it(registryFolder(), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().extension() != ".service") continue;
    platform::ServiceRecord record;
    if (platform::loadServiceRecord(registryFolder(), it->path().stem().string(), &record) != 0) continue;
    if (platform::isSameLiveProcess({record.pid, record.startTime, record.exe})) victims.insert(record.pid);
  }
  // Every adopted process started from our folders, and our zombies.
  const pid_t self = ::getpid();
  // Only children of this process are looked at; as subreaper, that includes orphaned
  // double-forked services. Zombies are reaped rather than killed.
  for (pid_t pid : allPids()) {
    std::optional<ProcState> state = readProcState(pid);
    if (!state || state->parent != self) continue;
    if (state->state == 'Z') {
      ::waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    std::optional<platform::ProcessIdentity> identity = platform::readProcessIdentity(pid);
    if (identity && isUnder(identity->exe, dir_.path())) victims.insert(pid);
  }
  // A set, so a pid found by both passes gets one SIGKILL and one wait.
  for (pid_t pid : victims) killProcess(pid);
  ::prctl(PR_SET_CHILD_SUBREAPER, previousSubreaper_);
}

fs::path ServiceSandbox::registryFolder() const { return dir_.path() / "state" / "zentriremotelite" / "services"; }

fs::path ServiceSandbox::makeProgramDir(const std::string& name) const {
  fs::path dir = dir_.path() / name;
  populateProgramDir(dir, {"ZentriRemoteLite_Host_Service"});
  return dir;
}

std::optional<platform::ServiceRecord> ServiceSandbox::record(std::string_view name) const {
  std::optional<std::string> key = platform::serviceRecordKey(name);
  platform::ServiceRecord record;
  if (!key || platform::loadServiceRecord(registryFolder(), *key, &record) != 0) return std::nullopt;
  return record;
}

bool ServiceSandbox::writeRecord(const platform::ServiceRecord& record) const {
  std::optional<std::string> key = platform::serviceRecordKey(record.name);
  return key && platform::storeServiceRecord(registryFolder(), *key, record) == 0;
}

pid_t ServiceSandbox::runningPid(std::string_view name) const {
  std::optional<platform::ServiceRecord> stored = record(name);
  if (!stored || !platform::isSameLiveProcess({stored->pid, stored->startTime, stored->exe})) return 0;
  return stored->pid;
}

// Polls every 10 ms. waitpid returns the pid once it has reaped a child, 0 while the child runs,
// and a negative value for a process that is not our child. Such a process counts as ended when
// its stat cannot be read or shows 'Z' or 'X'. The deadline is checked after each try, so a zero
// limit still tries once.
bool waitForProcessExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid) return true;
    if (reaped < 0) {
      // Not our child: gone once /proc no longer shows it alive.
      std::optional<ProcState> state = readProcState(pid);
      if (!state || state->state == 'Z' || state->state == 'X') return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void killProcess(pid_t pid) {
  // kill() with 0 or a negative pid would signal a process group or every process, so such pids
  // are ignored.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  waitForProcessExit(pid);
}

}  // namespace test
