// Runs the built ZentriRemoteLite from a private program folder, as a user
// starts it, and checks its exit codes, the host service it installs and
// stops, and the lines it leaves in D/log/ZentriRemoteLite/. The service
// registry is a private one (ServiceSandbox); the programs get a private
// runtime folder, where the main window publishes its wake-up socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/process_list.h"
#include "platform/service_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kServiceName[] = "ZentriRemoteLite-Host-Service";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::populateProgramDir(temp_.path(), {"ZentriRemoteLite", "libZentriRemote_Host_Core.so"});
    fs::create_directories(logDir());
  }
  fs::path logDir() const { return temp_.path() / "log" / "ZentriRemoteLite"; }
  test::CommandResult runProgram(std::vector<std::string> args) {
    args.insert(args.begin(), (temp_.path() / "ZentriRemoteLite").string());
    return test::runCommand(args);
  }
  // The messages (after "] ") of the one log file the run wrote.
  std::vector<std::string> logMessages() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logDir())) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    std::vector<std::string> messages;
    if (files.empty()) return messages;
    EXPECT_THAT(files[0].filename().string(),
                ::testing::MatchesRegex(R"(ZentriRemoteLite-[0-9]{8}-[0-9]{6}\.[0-9]{3}\.log)"));
    std::ifstream in(files[0]);
    for (std::string line; std::getline(in, line);) {
      EXPECT_THAT(line, ::testing::MatchesRegex(R"([0-9:.]{12} [0-9]+ [A-Z]+ [a-z_.]+:[0-9]+\] .*)"));
      messages.push_back(line.substr(line.find("] ") + 2));
    }
    return messages;
  }

  test::TempDir temp_;
};

// Started by hand, without the host service's socket, the agent says so in
// the program's own log (the library logs through the program's logging)
// and the role ends.
TEST_F(ProgramTest, DesktopAgentRoleRunsTheLibraryAndExitsOne) {
  auto result = test::runCommand({(temp_.path() / "ZentriRemoteLite").string(), "--PROCESS_TYPE=zentriremote_desktop"},
                                 {{"ZR_DESKTOP_AGENT_FD", ""}});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_THAT(messages[0], HasSubstr("Logging file: " + logDir().string() + "/ZentriRemoteLite-"));
  EXPECT_EQ(messages[1], "processType: zentriremote_desktop");
  EXPECT_EQ(messages[2], "cmd string: " + (temp_.path() / "ZentriRemoteLite").string() +
                             " --process_type=zentriremote_desktop, cmd arguments:--process_type=zentriremote_desktop");
  EXPECT_THAT(messages[3], HasSubstr("desktopAgentMain: desktop agent started"));
  EXPECT_EQ(messages[4],
            "desktopAgentMain: ZR_DESKTOP_AGENT_FD is not set: the desktop agent is started by the host service");
}

// A descriptor that is no local stream socket is refused before anything
// uses it.
TEST_F(ProgramTest, DesktopAgentRoleRefusesADescriptorThatIsNoSocket) {
  for (const char* value : {"2", "x3", "99999", "3 "}) {
    auto result =
        test::runCommand({(temp_.path() / "ZentriRemoteLite").string(), "--process_type=zentriremote_desktop"},
                         {{"ZR_DESKTOP_AGENT_FD", value}});
    EXPECT_EQ(result.exitCode, 1) << value;
    EXPECT_THAT(result.output, HasSubstr("ZR_DESKTOP_AGENT_FD")) << value;
  }
}

TEST_F(ProgramTest, DesktopAgentRoleWithoutTheLibraryExitsOneWithAnError) {
  fs::remove(temp_.path() / "libZentriRemote_Host_Core.so");
  auto result = runProgram({"/process_type=zentriremote_desktop"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.output, HasSubstr("cannot load"));
  EXPECT_THAT(logMessages(), Contains(HasSubstr("cannot load")));
}

TEST_F(ProgramTest, MissingLogFolderIsNotCreated) {
  fs::remove_all(temp_.path() / "log");
  auto result = runProgram({"-process_type=zentriremote_desktop"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fs::exists(temp_.path() / "log"));
}

// The UI role, with the host service stand-in beside the program in a
// private service registry.
class UiRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another program's host service stand-in (a test that just ended) would
    // make ours a second start.
    ASSERT_TRUE(test::waitUntil([] { return !platform::isProcessRunning("ZentriRemoteLite_Host_Service.exe"); }, 60s))
        << "a ZentriRemoteLite_Host_Service runs on this machine; these tests need it gone";
    program_ = sandbox_.makeProgramDir("D");
    test::populateProgramDir(program_, {"ZentriRemoteLite", "libZentriRemote_Host_Core.so"});
    fs::create_directories(program_ / "log" / "ZentriRemoteLite");
    ::chmod(runtime_.path().c_str(), 0700);
  }

  std::map<std::string, std::string> environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  }
  std::unique_ptr<test::ChildProcess> startProgram(const std::map<std::string, std::string>& overrides = {}) {
    test::ChildProcess::Options options;
    options.argv = {(program_ / "ZentriRemoteLite").string()};
    options.extraEnv = environment();
    for (const auto& [name, value] : overrides) options.extraEnv[name] = value;
    options.outputFile = temp_.path() / ("output-" + std::to_string(++starts_) + ".txt");
    return std::make_unique<test::ChildProcess>(options);
  }
  // Everything the program logged so far (all its log files).
  std::string log() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(program_ / "log" / "ZentriRemoteLite")) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
  bool logged(const std::string& fragment) const { return log().find(fragment) != std::string::npos; }
  // The main window is up: the service runs and the window answers wake-ups.
  bool uiRunning() const { return sandbox_.runningPid(kServiceName) > 0 && windowPublished(); }
  bool windowPublished() const {
    for (const auto& entry : fs::directory_iterator(runtime_.path())) {
      if (entry.path().filename().string().rfind("zrwnd-", 0) == 0) return true;
    }
    return false;
  }
  static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

  test::ServiceSandbox sandbox_;
  test::TempDir runtime_;
  test::TempDir temp_;
  fs::path program_;
  int starts_ = 0;
};

TEST_F(UiRoleTest, StartsTheServiceShowsTheWindowAndEndsCleanlyOnSigterm) {
  auto ui = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  std::optional<platform::ServiceRecord> record = sandbox_.record(kServiceName);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->binaryPath, (program_ / "ZentriRemoteLite_Host_Service").string());
  EXPECT_TRUE(ui->running()) << "the UI stays up";

  // SIGTERM is the end of the desktop session: the program's own way out.
  int status = ui->stop(SIGTERM, 20s);
  EXPECT_EQ(exitCode(status), 1) << log();
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0) << "the host service is stopped";
  EXPECT_TRUE(sandbox_.record(kServiceName)) << "and stays installed";
  EXPECT_THAT(log(), HasSubstr("WM_QUERYENDSESSION: the desktop session ends"));
  EXPECT_THAT(log(), HasSubstr("\"op\" : \"MqttState\""));
}

TEST_F(UiRoleTest, ASecondStartExitsOneAndBringsTheFirstWindowToTheFront) {
  auto first = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  const pid_t servicePid = sandbox_.runningPid(kServiceName);

  test::CommandResult second = test::runCommand({(program_ / "ZentriRemoteLite").string()}, environment(), 30s);
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_THAT(log(), HasSubstr("another UI instance runs"));
  EXPECT_TRUE(test::waitUntil([&] { return logged("UM_WAKE_UP: another start of the program"); })) << log();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(sandbox_.runningPid(kServiceName), servicePid) << "the second start restarts nothing";

  EXPECT_EQ(exitCode(first->stop(SIGTERM, 20s)), 1);
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0);
}

TEST_F(UiRoleTest, TheFullEditionRunningGivesErrorBoxTwoAndLeavesTheServiceAlone) {
  // A process whose executable is the full edition's host service.
  fs::path fullEdition = temp_.path() / "ZentriRemote_Host_Service";
  fs::copy_file("/bin/sleep", fullEdition);
  test::ChildProcess running({{fullEdition.string(), "120"}, {}, {}, {}});
  ASSERT_TRUE(test::waitUntil([] { return platform::isProcessRunning("ZentriRemote_Host_Service.exe"); }));

  auto ui = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return logged("您已开启完整版赞特远控"); }, 30s)) << log();
  // The box waits for the user; the end of the session closes it.
  EXPECT_EQ(exitCode(ui->stop(SIGTERM, 20s)), 0);
  EXPECT_FALSE(sandbox_.record(kServiceName)) << "the Lite host service is not installed";
  EXPECT_FALSE(windowPublished());
}

// Every way the session can take the program away ends it like SIGTERM: the
// host service is stopped and the program exits 1.
TEST_F(UiRoleTest, SighupAndSigintEndTheSessionLikeSigterm) {
  for (int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    auto ui = startProgram();
    ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
    EXPECT_EQ(exitCode(ui->stop(signal, 20s)), 1) << log();
    EXPECT_EQ(sandbox_.runningPid(kServiceName), 0) << "the host service is stopped";
    EXPECT_THAT(log(), HasSubstr("signal " + std::to_string(signal) + ": the end of the desktop session"));
  }
  EXPECT_THAT(log(), HasSubstr("WM_QUERYENDSESSION: the desktop session ends"));
}

// A UI killed outright cannot stop anything: its host service ends itself,
// and the next start shows a window with a service of its own.
TEST_F(UiRoleTest, AKilledUiLeavesNoServiceBehindAndTheNextStartShowsAWindow) {
  auto first = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  const pid_t oldService = sandbox_.runningPid(kServiceName);
  first->stop(SIGKILL);
  EXPECT_TRUE(test::waitForProcessExit(oldService, 20s)) << "the host service outlived its UI";

  auto second = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  EXPECT_TRUE(second->running());
  const pid_t newService = sandbox_.runningPid(kServiceName);
  EXPECT_NE(newService, oldService);
  EXPECT_EQ(exitCode(second->stop(SIGTERM, 20s)), 1);
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0);
}

// A host service left running by a UI that is gone (one that does not end
// by itself) is stopped by the next start, which then starts normally.
TEST_F(UiRoleTest, AServiceRunningWithoutItsUiIsReplacedByAFreshOne) {
  platform::ServiceError error = 1;
  auto manager = platform::ServiceManager::open(platform::SC_MANAGER_ALL_ACCESS, &error);
  ASSERT_TRUE(manager) << error;
  platform::ServiceConfig config;
  config.binaryPath = (program_ / "ZentriRemoteLite_Host_Service").string();
  auto stale = manager->createService(kServiceName, platform::SERVICE_ALL_ACCESS, config, &error);
  ASSERT_TRUE(stale) << error;
  ASSERT_EQ(stale->start(), platform::kServiceSuccess);  // it stays with this test process
  const pid_t stalePid = sandbox_.runningPid(kServiceName);
  ASSERT_GT(stalePid, 0);

  auto ui = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning() && sandbox_.runningPid(kServiceName) != stalePid; }, 30s))
      << log();
  EXPECT_TRUE(test::waitForProcessExit(stalePid));
  EXPECT_THAT(log(), HasSubstr("runs without a UI window to wake; stopping it and starting afresh"));
  EXPECT_TRUE(ui->running());
  EXPECT_EQ(exitCode(ui->stop(SIGTERM, 20s)), 1);
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0);
}

// Two starts at the same moment: one window; the other start wakes it and
// exits 1.
TEST_F(UiRoleTest, TwoStartsAtOnceGiveOneWindowAndTheOtherWakesIt) {
  std::unique_ptr<test::ChildProcess> starts[] = {startProgram(), startProgram()};
  ASSERT_TRUE(test::waitUntil([&] { return !starts[0]->running() || !starts[1]->running(); }, 60s))
      << "both starts stay up\n"
      << log();
  const int loser = starts[0]->running() ? 1 : 0;
  auto& winner = starts[1 - loser];
  EXPECT_EQ(exitCode(*starts[loser]->waitForExit(0s)), 1) << log();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  EXPECT_TRUE(test::waitUntil([&] { return logged("UM_WAKE_UP: another start of the program"); })) << log();
  EXPECT_THAT(log(), Not(HasSubstr("远程服务开启失败")));
  EXPECT_TRUE(winner->running());
  EXPECT_EQ(exitCode(winner->stop(SIGTERM, 20s)), 1);
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0);
}

// Only this user's processes that really run the host service count: a
// process renamed with `exec -a` and another user's copy stop no start.
TEST_F(UiRoleTest, OtherProgramsNamedLikeTheServiceDoNotStopAStart) {
  test::ChildProcess renamed({{"/bin/bash", "-c", "exec -a ZentriRemoteLite_Host_Service /bin/sleep 120"}, {}, {}, {}});
  std::optional<test::ChildProcess> foreign;
  if (::geteuid() == 0) {
    // A copy of sleep named like the service, run as user nobody.
    const fs::path folder = temp_.path() / "foreign";
    fs::create_directories(folder);
    fs::permissions(temp_.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path exe = folder / "ZentriRemoteLite_Host_Service";
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    foreign.emplace(test::ChildProcess::Options{
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.string(), "120"}, {}, {}, {}});
    ASSERT_TRUE(test::waitUntil([&] {
      std::error_code ignored;
      return fs::read_symlink(fs::path("/proc") / std::to_string(foreign->pid()) / "exe", ignored) == exe;
    }));
  }
  ASSERT_TRUE(test::waitUntil([&] {
    std::error_code ignored;
    return fs::read_symlink(fs::path("/proc") / std::to_string(renamed.pid()) / "exe", ignored).filename() == "sleep";
  }));

  auto ui = startProgram();
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  EXPECT_THAT(log(), Not(HasSubstr("another UI instance runs")));
  EXPECT_EQ(exitCode(ui->stop(SIGTERM, 20s)), 1);
}

// Without any window system the program says so in its log and exits 1
// (Qt alone would abort): with none named, and with one named that is not
// there.
TEST_F(UiRoleTest, WithoutADisplayTheProgramExitsOneWithALogLine) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* logged;
  } cases[] = {
      {"none named",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "no display to show the window on"},
      {"an X display that is not there",
       {{"DISPLAY", ":" + std::to_string(7000 + ::getpid() % 1000)}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
       "the window system cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ui = startProgram(c.env);
    std::optional<int> status = ui->waitForExit(30s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(exitCode(*status), 1);
    EXPECT_THAT(log(), HasSubstr(c.logged));
    EXPECT_FALSE(sandbox_.record(kServiceName)) << "nothing was installed";
  }
}

// The X server going away ends the session like SIGTERM: the host service
// does not outlive the window.
TEST_F(UiRoleTest, LosingTheDisplayStopsTheService) {
  int number = 400 + ::getpid() % 500;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  test::ChildProcess xvfb({{"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                           {},
                           {},
                           temp_.path() / "xvfb.txt"});
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 30s));

  auto ui = startProgram({{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
  ASSERT_TRUE(test::waitUntil([&] { return uiRunning(); }, 30s)) << log();
  const pid_t service = sandbox_.runningPid(kServiceName);
  xvfb.stop(SIGKILL);
  ASSERT_TRUE(ui->waitForExit(30s)) << "the program stays without its display";
  EXPECT_EQ(sandbox_.runningPid(kServiceName), 0) << log();
  EXPECT_TRUE(test::waitForProcessExit(service));
  EXPECT_THAT(log(), HasSubstr("the display is gone"));
}

}  // namespace
