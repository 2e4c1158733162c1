// zr-controller's way to the cloud: the command line that names the cloud's
// settings folder and the GUID it registers under, and a look-up through the
// real zr-cloud that fills what the command line left out without writing
// into the folder it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/device.h"
#include "settings/settings.h"
#include "standins/controller/controller.h"
#include "tests/support/cloud_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace controller {
namespace {

TEST(ControllerArgumentsTest, CloudSettingsAndGuid) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* error;  // a part of the error; nullptr: accepted
  } cases[] = {
      {"settings and code", {"--cloud-settings", "/d", "--code", "123456789", "--send", "100"}, nullptr},
      {"with a GUID",
       {"--cloud-settings", "/d", "--guid", "0aaaaaaa-1111-4222-8333-444444444444", "--code", "1", "--send", "100"},
       nullptr},
      {"settings without a code", {"--cloud-settings", "/d", "--send", "100"}, "--code is required"},
      {"no cloud and no broker values", {"--code", "1", "--send", "100"}, "--user is required"},
      {"a GUID with a query in it",
       {"--cloud-settings", "/d", "--guid", "0a&code=1", "--code", "1", "--send", "100"},
       "--guid takes a GUID"},
      {"an overlong GUID",
       {"--cloud-settings", "/d", "--guid", std::string(65, 'a'), "--code", "1", "--send", "100"},
       "--guid takes a GUID"},
      {"the removed URL option", {"--cloud", "https://x", "--code", "1", "--send", "100"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options options;
    std::string error;
    const bool parsed = parseArguments(c.args, &options, &error);
    if (!c.error) {
      EXPECT_TRUE(parsed) << error;
      EXPECT_EQ(options.cloudSettings, "/d");
    } else {
      EXPECT_FALSE(parsed);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

class ControllerCloudTest : public ::testing::Test {
 protected:
  ControllerCloudTest() : stateHome_("XDG_STATE_HOME", state_.path().c_str()), cloud_(cloudOptions()) {}
  test::CloudServer::Options cloudOptions() {
    test::CloudServer::Options options;
    options.programDir = program_.path();
    return options;
  }

  test::TempDir program_;
  test::TempDir state_;
  test::ScopedEnv stateHome_;
  test::CloudServer cloud_;
};

TEST_F(ControllerCloudTest, LooksThePcUpAndLeavesTheGivenFolderAlone) {
  ASSERT_TRUE(cloud_.start()) << cloud_.output();
  settings::Settings pcSettings(program_.path());
  cloud::Device pc;
  ASSERT_TRUE(cloud::getConnectCode(pc, pcSettings)) << cloud_.output();
  const std::string pcCode = pcSettings.getCode();

  Options options;
  options.cloudSettings = program_.path().string();
  options.guid = "0aaaaaaa-1111-4222-8333-444444444444";
  options.code = pc.connectionCode;
  options.brokerPort = 2883;  // given: the cloud's does not replace it
  std::string error;
  ASSERT_TRUE(lookUpInCloud(&options, &error)) << error << cloud_.output();
  EXPECT_EQ(options.pcClientId, pc.mqttClientId);
  EXPECT_EQ(options.clientId.rfind("ctl-", 0), 0u) << options.clientId;
  EXPECT_EQ(options.user, cloud_.brokerUser());
  EXPECT_EQ(options.password, cloud_.brokerPassword());
  EXPECT_EQ(options.brokerHost, "127.0.0.1");
  EXPECT_EQ(options.brokerPort, 2883);
  EXPECT_EQ(options.parentTopic, "Topic_remote");
  // The controller registered under its GUID, and the PC keeps its code.
  bool registered = false;
  for (const auto& device : cloud_.devices()) {
    registered =
        registered || (device["guid"].asString() == options.guid && device["clientId"].asString() == options.clientId);
  }
  EXPECT_TRUE(registered);
  EXPECT_EQ(pcSettings.getCode(), pcCode);

  // An unknown code is refused in words; a folder that is not there is not made.
  Options unknown = options;
  unknown.code = "000000001";
  EXPECT_FALSE(lookUpInCloud(&unknown, &error));
  EXPECT_NE(error.find("refused connection code 000000001: no PC has this connection code"), std::string::npos)
      << error;
  Options missing = options;
  missing.cloudSettings = (state_.path() / "no-such-folder").string();
  EXPECT_FALSE(lookUpInCloud(&missing, &error));
  EXPECT_FALSE(std::filesystem::exists(missing.cloudSettings));
}

}  // namespace
}  // namespace controller
