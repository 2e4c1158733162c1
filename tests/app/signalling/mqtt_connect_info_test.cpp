// CMqtt::getMQTTConnectInfo against a stand-in of the cloud's connect-info
// request: what the request carries, how each kind of answer is read, and
// that a failed fetch keeps the earlier broker parameters.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/signalling/mqtt.h"
#include "base/json.h"
#include "base/main_window_messages.h"
#include "base/threading/thread.h"
#include "cloud/sealing.h"
#include "settings/settings.h"
#include "tests/support/mqtt_cloud_stub.h"
#include "tests/support/recording_message_sink.h"
#include "tests/support/temp_dir.h"

namespace {

// Every connect-info field with a distinct value, so each can be checked after storage; callers
// vary clientId to tell successive fetches apart.
Json::Value brokerParameters(const std::string& clientId) {
  Json::Value data;
  data["qos"] = 1;
  data["cleanSession"] = true;
  data["endPoint"] = "127.0.0.1";
  data["port"] = 8883;
  data["parentTopic"] = "Topic_remote";
  data["mq4IotTopic"] = "iot";
  data["clientId"] = clientId;
  data["instanceId"] = "inst-1";
  data["username"] = "broker-user";
  data["password"] = "broker-pass";
  data["keepAliveInterval"] = 45;
  return data;
}

// Settings live in a temporary folder; CMqtt gets those settings and the callback thread's task
// runner, and its window messages go to a recording sink.
class MqttConnectInfoTest : public ::testing::Test {
 protected:
  MqttConnectInfoTest() : settings_(dir_.path()) {
    callbackThread_.start();
    mqtt_ = std::make_unique<app::CMqtt>(&settings_, callbackThread_.taskRunner());
    mqtt_->setWindowMessageSink(&mainWindow_);
    cloud_.configure(settings_);
  }
  // The thread stops in the destructor body, which runs before any member is destroyed, so no
  // callback can run while mqtt_ (declared last, destroyed first) and the sink are torn down.
  ~MqttConnectInfoTest() override { callbackThread_.stop(); }

  // The message ids the sink recorded since construction or the last clear().
  std::vector<uint32_t> posted() { return mainWindow_.messages(); }

  // dir_ must be declared before settings_ because the constructor builds settings_ from
  // dir_.path(), and members initialise in declaration order.
  test::TempDir dir_;
  settings::Settings settings_;
  test::MqttCloudStub cloud_;
  test::RecordingMessageSink mainWindow_;
  base::Thread callbackThread_;
  std::unique_ptr<app::CMqtt> mqtt_;
};

// A successful fetch sends the given code, stores all eleven fields, writes clientId into settings
// and posts exactly one UM_SIGNALLING_READY.
TEST_F(MqttConnectInfoTest, StoresEveryFieldWritesTheClientIdAndPostsReady) {
  ASSERT_TRUE(cloud_.started());
  cloud_.answerConnectInfo(brokerParameters("pc-42"));

  ASSERT_TRUE(mqtt_->getMQTTConnectInfo("123456789"));

  EXPECT_EQ(cloud_.lastRequestedCode(), "123456789");
  EXPECT_TRUE(cloud_.lastRequestWellFormed()) << "params must travel in the query and as the body";
  app::MqttConnectInfo info = mqtt_->connectInfo();
  EXPECT_EQ(info.qos, 1);
  EXPECT_TRUE(info.cleanSession);
  EXPECT_EQ(info.endPoint, "127.0.0.1");
  EXPECT_EQ(info.port, 8883);
  EXPECT_EQ(info.parentTopic, "Topic_remote");
  EXPECT_EQ(info.mq4IotTopic, "iot");
  EXPECT_EQ(info.clientId, "pc-42");
  EXPECT_EQ(info.instanceId, "inst-1");
  EXPECT_EQ(info.username, "broker-user");
  EXPECT_EQ(info.password, "broker-pass");
  EXPECT_EQ(info.keepAliveInterval, 45);
  EXPECT_EQ(settings_.getClientId(), "pc-42");
  EXPECT_EQ(posted(), std::vector<uint32_t>{base::UM_SIGNALLING_READY});
}

// Absent keys fall back to 0, "" and false instead of failing, provided clientId and a non-empty
// endPoint are present; NoClientId and EmptyEndPoint below show that those two are required.
TEST_F(MqttConnectInfoTest, MissingKeysReadAsZeroEmptyAndFalse) {
  Json::Value data;
  data["clientId"] = "only-id";
  data["endPoint"] = "broker.example";
  cloud_.answerConnectInfo(data);
  ASSERT_TRUE(mqtt_->getMQTTConnectInfo("1"));
  app::MqttConnectInfo info = mqtt_->connectInfo();
  EXPECT_EQ(info.clientId, "only-id");
  EXPECT_EQ(info.endPoint, "broker.example");
  EXPECT_EQ(info.keepAliveInterval, 0);
  EXPECT_FALSE(info.cleanSession);
  EXPECT_EQ(info.username, "");
}

// The answer is built by hand: data is the styled parameters sealed with cloud::desSeal and the
// stub's response key, and there is no "code" member, yet the fetch still succeeds.
TEST_F(MqttConnectInfoTest, AnAnswerWithoutCodeCountsAsSuccess) {
  Json::Value answer;
  answer["data"] =
      cloud::desSeal(test::MqttCloudStub::kResponseKey, base::writeStyledJson(brokerParameters("no-code")));
  cloud_.answerRaw(base::writeStyledJson(answer));
  ASSERT_TRUE(mqtt_->getMQTTConnectInfo("1"));
  EXPECT_EQ(mqtt_->connectInfo().clientId, "no-code");
}

// One failing answer, installed on the stub by answer, with the window messages it must post.
struct FailureCase {
  const char* name;
  std::function<void(test::MqttCloudStub&)> answer;
  std::vector<uint32_t> posted;
  const char* stdoutText;  // expected on standard output, or nullptr
};

class MqttConnectInfoFailureTest : public MqttConnectInfoTest, public ::testing::WithParamInterface<FailureCase> {};

// A first fetch stores "earlier", then settings get client id "kept" and the sink is cleared, so
// the failing fetch must leave stored parameters, settings and messages exactly as they were.
TEST_P(MqttConnectInfoFailureTest, FailsAndKeepsTheEarlierParameters) {
  const FailureCase& c = GetParam();
  cloud_.answerConnectInfo(brokerParameters("earlier"));
  ASSERT_TRUE(mqtt_->getMQTTConnectInfo("1"));
  settings_.setClientId("kept");
  mainWindow_.clear();

  c.answer(cloud_);
  // Standard output is captured only around the failing call; cases with a null stdoutText do not
  // inspect it.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mqtt_->getMQTTConnectInfo("1"));
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(mqtt_->connectInfo().clientId, "earlier");
  EXPECT_EQ(mqtt_->connectInfo().password, "broker-pass");
  EXPECT_EQ(settings_.getClientId(), "kept");
  EXPECT_EQ(posted(), c.posted);
  if (c.stdoutText) {
    EXPECT_NE(out.find(c.stdoutText), std::string::npos) << out;
  }
}

// Only code 210010 posts UM_SERVICE_RESTRICTED; other numbers post nothing. A code given as the
// string "0", as false, or as 4294967296 (one past the 32-bit unsigned range) fails. A body,
// sealed data, or data member that cannot be read as JSON text prints the parse message. An HTTP
// 500 fails even with code 0 in the body.
INSTANTIATE_TEST_SUITE_P(
    Answers, MqttConnectInfoFailureTest,
    ::testing::Values(
        FailureCase{"ServiceRestricted",
                    [](test::MqttCloudStub& c) { c.answerCode(210010); },
                    {base::UM_SERVICE_RESTRICTED},
                    nullptr},
        FailureCase{"OtherCode", [](test::MqttCloudStub& c) { c.answerCode(500100); }, {}, nullptr},
        FailureCase{
            "CodeNotANumber", [](test::MqttCloudStub& c) { c.answerRaw(R"({"code":"0","data":"x"})"); }, {}, nullptr},
        FailureCase{"NotJson",
                    [](test::MqttCloudStub& c) { c.answerRaw("<html>busy</html>"); },
                    {},
                    "Can not parse Json file!\n"},
        FailureCase{"DataDoesNotOpen",
                    [](test::MqttCloudStub& c) { c.answerRaw(R"({"code":0,"data":"%%%"})"); },
                    {},
                    "Can not parse Json file!\n"},
        FailureCase{"DataNotAText",
                    [](test::MqttCloudStub& c) { c.answerRaw(R"({"code":0,"data":{"a":1}})"); },
                    {},
                    "Can not parse Json file!\n"},
        FailureCase{"HttpError", [](test::MqttCloudStub& c) { c.answerRaw("{\"code\":0}", 500); }, {}, nullptr},
        // Answers that open but cannot be connected with change nothing.
        FailureCase{"NoClientId",
                    [](test::MqttCloudStub& c) {
                      Json::Value data = brokerParameters("x");
                      data.removeMember("clientId");
                      c.answerConnectInfo(data);
                    },
                    {},
                    nullptr},
        FailureCase{"EmptyEndPoint",
                    [](test::MqttCloudStub& c) {
                      Json::Value data = brokerParameters("x");
                      data["endPoint"] = "";
                      c.answerConnectInfo(data);
                    },
                    {},
                    nullptr},
        FailureCase{"DataNull",
                    [](test::MqttCloudStub& c) { c.answerConnectInfo(Json::Value()); },
                    {},
                    "Can not parse Json file!\n"},
        FailureCase{"CodeOutOf32Bits",
                    [](test::MqttCloudStub& c) { c.answerRaw(R"({"code":4294967296,"data":"x"})"); },
                    {},
                    nullptr},
        FailureCase{
            "CodeABoolean", [](test::MqttCloudStub& c) { c.answerRaw(R"({"code":false,"data":"x"})"); }, {}, nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The response key, the public key file and the endpoint are each broken in turn, with configure
// restoring the settings between steps. All three calls fail, and requests() staying 0 shows the
// checks run before any request is sent.
TEST_F(MqttConnectInfoTest, MissingCloudSettingsFailWithoutARequest) {
  settings_.setCloudResponseKey("");
  EXPECT_FALSE(mqtt_->getMQTTConnectInfo("1"));
  cloud_.configure(settings_);
  settings_.setCloudPublicKeyFile((dir_.path() / "absent.pem").string());
  EXPECT_FALSE(mqtt_->getMQTTConnectInfo("1"));
  cloud_.configure(settings_);
  settings_.setCloudEndpoint("");
  EXPECT_FALSE(mqtt_->getMQTTConnectInfo("1"));
  EXPECT_EQ(cloud_.requests(), 0);
}

}  // namespace
