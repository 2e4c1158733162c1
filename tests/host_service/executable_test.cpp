// The real host service's executable: it serves its links from its own
// program folder and never outlives the process it stays with or a SIGTERM,
// leaving no sockets behind.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "base/json.h"
#include "proto/host_internal.pb.h"
#include "tests/support/child_process.h"
#include "tests/support/frame_link.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
constexpr char kName[] = "ZentriRemoteLite_Host_Service";

class HostServiceExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executable runs from a copy in the temporary folder, so its sockets under run/ and its
    // logs under log/<kName>/ land there too. The log folder is made up front because log() walks
    // it with the throwing directory_iterator, which would throw on a missing folder.
    fs::copy_file(test::builtProgramDir() / "host" / kName, dir_.path() / kName);
    fs::create_directories(dir_.path() / "log" / kName);
  }

  // Each call starts another process from the same copy with the temporary folder as its working
  // directory; |env| only adds variables, and stdout/stderr go to service.out.
  std::unique_ptr<test::ChildProcess> startService(std::map<std::string, std::string> env = {}) {
    test::ChildProcess::Options options;
    options.argv = {(dir_.path() / kName).string()};
    options.workingDir = dir_.path();
    options.extraEnv = std::move(env);
    options.outputFile = dir_.path() / "service.out";
    return std::make_unique<test::ChildProcess>(options);
  }

  // The console answers reconnectRelay once the service serves it.
  bool consoleServes() {
    std::unique_ptr<test::FrameLink> console;
    // The console socket appears only once the service listens, so connecting is retried until it
    // succeeds or waitUntil gives up.
    if (!test::waitUntil([&] { return (console = test::FrameLink::connect(socket("kelpa.ipc_console"))) != nullptr; }))
      return false;
    Json::Value command;
    command["op"] = "reconnectRelay";
    command["session"] = "s-9";
    proto::internal::UiToService message;
    message.mutable_common_commands()->set_commands_json(base::writeCompactJson(command));
    // A served console must echo the request's session ("s-9") in its answer. Merely accepting the
    // connection is not enough.
    if (!console->sendFrame(message.SerializeAsString())) return false;
    auto frame = console->readFrame();
    proto::internal::ServiceToUi answer;
    return frame && answer.ParseFromString(*frame) &&
           test::parseJsonText(answer.common_commands().commands_json())["session"].asString() == "s-9";
  }

  fs::path socket(const char* name) const { return dir_.path() / "run" / name; }

  std::string log() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "log" / kName)) {
      std::ifstream in(entry.path());
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text;
  }

  test::TempDir dir_;
};

TEST_F(HostServiceExecutableTest, StopsOnSigtermAndRemovesItsSockets) {
  auto service = startService();
  ASSERT_TRUE(consoleServes());
  // stop() returns the wait status. Only a normal exit with code 0 counts, not death by the signal
  // itself.
  const int status = service->stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(socket("kelpa.ipc_ui_sos")));
  EXPECT_FALSE(fs::exists(socket("kelpa.ipc_console")));
  EXPECT_NE(log().find("Host service stopping on signal 15"), std::string::npos);
}

TEST_F(HostServiceExecutableTest, StopsByItselfOnceItsUiIsGone) {
  test::ChildProcess::Options uiOptions;
  uiOptions.argv = {"/bin/sleep", "120"};
  // The sleeping child's pid goes to the service in ZR_HOST_SERVICE_WATCH_PID. Killing the child
  // must make the service exit with 0 within 10 s and remove its console socket.
  test::ChildProcess ui(uiOptions);
  const std::string pid = std::to_string(ui.pid());
  auto service = startService({{"ZR_HOST_SERVICE_WATCH_PID", pid}});
  ASSERT_TRUE(consoleServes());
  ui.stop(SIGKILL);
  const auto status = service->waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << "the service outlived its UI";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(fs::exists(socket("kelpa.ipc_console")));
  EXPECT_NE(log().find("the process it stays with (pid " + pid + ") is gone"), std::string::npos);
}

TEST_F(HostServiceExecutableTest, RefusesToStartBesideARunningInstance) {
  auto first = startService();
  ASSERT_TRUE(consoleServes());
  // The second instance shares the first one's folder, so it must exit with code 1 while the first
  // keeps serving its console.
  auto second = startService();
  const auto status = second->waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(consoleServes()) << "the first instance lost its socket";
}

}  // namespace
