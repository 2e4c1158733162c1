// Runs the built ZentriRemoteLite from a private copy of the program folder
// and checks its exit codes and the lines it leaves in D/log/ZentriRemoteLite/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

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

TEST_F(ProgramTest, DesktopAgentRoleRunsTheLibraryAndExitsOne) {
  auto result = runProgram({"--PROCESS_TYPE=zentriremote_desktop"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_THAT(messages[0], HasSubstr("Logging file: " + logDir().string() + "/ZentriRemoteLite-"));
  EXPECT_EQ(messages[1], "processType: zentriremote_desktop");
  EXPECT_EQ(messages[2], "cmd string: " + (temp_.path() / "ZentriRemoteLite").string() +
                             " --process_type=zentriremote_desktop, cmd arguments:--process_type=zentriremote_desktop");
  EXPECT_THAT(messages[3], HasSubstr("desktopAgentMain: desktop agent started"));
  EXPECT_EQ(messages[4], "desktopAgentMain: desktop agent ended");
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

// Until the window exists the UI role ends with the start-up failure code 0,
// or with 1 when a Lite host service (another test's) runs on this machine.
TEST_F(ProgramTest, UiRoleExitCode) {
  auto result = runProgram({"--process_type=Zentriremote_desktop"});
  auto messages = logMessages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[1], "processType: Zentriremote_desktop");
  bool secondInstance = std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
    return message.find("another UI instance runs") != std::string::npos;
  });
  if (secondInstance) {
    EXPECT_EQ(result.exitCode, 1);
  } else {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(messages, Contains(HasSubstr("runUiRole: the UI role is not available")));
  }
  EXPECT_THAT(messages, Not(Contains(HasSubstr("desktopAgentMain"))));
}

}  // namespace
