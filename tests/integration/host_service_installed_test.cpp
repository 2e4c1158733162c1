// The host service stand-in started from an installed program folder: its
// sockets, log and settings are the user's, found the way the companion finds
// them, and nothing is written beside the program but its output file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/file_locations.h"
#include "platform/local_socket.h"
#include "proto/host_internal.pb.h"
#include "tests/support/frame_link.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/relay_commands.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

class InstalledHostServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.writeFile(platform::kInstalledMarkerName, "");
    ASSERT_TRUE(service_.start());
  }

  fs::path stateRoot() const { return state_.path() / "zentriremotelite"; }

  // Asks the service to check |password| against the stored one: errCode 0
  // when it matches.
  int connectRelayErrCode(const std::string& password) {
    auto console = test::FrameLink::connect(service_.consoleSocketPath());
    EXPECT_TRUE(console);
    if (!console) return -1;
    proto::internal::UiToService request;
    request.mutable_common_commands()->set_commands_json(base::writeCompactJson(test::connectRelayCommand(password)));
    EXPECT_TRUE(console->sendFrame(request.SerializeAsString()));
    auto frame = console->readFrame();
    proto::internal::ServiceToUi answer;
    if (!frame || !answer.ParseFromString(*frame)) return -1;
    return test::parseJsonText(answer.common_commands().commands_json())["errCode"].asInt();
  }

  test::TempDir program_, state_, config_;
  // Set before the service starts: it inherits them, as from the companion.
  test::ScopedEnv stateHome_{"XDG_STATE_HOME", state_.path().c_str()};
  test::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().c_str()};
  test::HostServiceServer service_{program_.path()};
};

TEST_F(InstalledHostServiceTest, ServesFromTheUsersSocketFolderAndLogsInTheStateDirectory) {
  EXPECT_EQ(service_.sessionSocketPath(), stateRoot() / "run" / "kelpa.ipc_ui_sos");
  // The companion's pipe mapping names the same sockets.
  EXPECT_EQ(platform::localSocketPath(program_.path(), "kelpa.ipc_console"), service_.consoleSocketPath());
  EXPECT_TRUE(fs::is_socket(service_.sessionSocketPath()));
  EXPECT_TRUE(fs::is_socket(service_.consoleSocketPath()));
  struct stat info {};
  ASSERT_EQ(::stat((stateRoot() / "run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(program_.path() / "run"));

  EXPECT_NE(readAll(stateRoot() / "log" / "ZentriRemoteLite_Host_Service").find("Host service serving"),
            std::string::npos);
}

TEST_F(InstalledHostServiceTest, ReadsTheUsersSettingsEvenWhenToldTheProgramFolder) {
  config_.writeFile("zentriremotelite/config/setting.cfg", "[sys]\nVerifyCode=user-pass\n");
  program_.writeFile("config/setting.cfg", "[sys]\nVerifyCode=beside-the-program\n");
  EXPECT_EQ(connectRelayErrCode("user-pass"), 0);

  // The companion names its program folder in SettingPath.
  auto session = test::FrameLink::connect(service_.sessionSocketPath());
  ASSERT_TRUE(session);
  Json::Value keys;
  keys["op"] = "SettingPath";
  keys["path"] = program_.path().string();
  proto::internal::UiToService message;
  message.mutable_common_commands()->set_commands_json(base::writeCompactJson(keys));
  ASSERT_TRUE(session->sendFrame(message.SerializeAsString()));
  ASSERT_TRUE(service_.waitForHistory("SettingPath"));
  EXPECT_EQ(connectRelayErrCode("user-pass"), 0);
  EXPECT_EQ(connectRelayErrCode("beside-the-program"), 5);
}

}  // namespace
