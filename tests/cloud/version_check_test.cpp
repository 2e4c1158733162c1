#include "cloud/version_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/json.h"
#include "base/main_window_messages.h"
#include "cloud/sealing.h"
#include "standins/cloud/http_server.h"
#include "tests/cloud/cloud_test_env.h"
#include "tests/support/recording_message_sink.h"

namespace cloud {

namespace {

class VersionCheckTest : public cloudtest::CloudTestBase {
 protected:
  // Runs the check; returns the update states it posted, each as
  // UM_VERSION_RESULT. |waits| counts the pauses.
  std::vector<int> check(int* waits = nullptr) {
    test::RecordingMessageSink mainWindow;
    checkClientVersion(&mainWindow, *settings_, [&] {
      if (waits) ++*waits;
    });
    std::vector<int> states;
    for (const test::PostedMessage& posted : mainWindow.posted()) {
      EXPECT_EQ(posted.message, base::UM_VERSION_RESULT);
      EXPECT_EQ(posted.lParam, 0);
      states.push_back(static_cast<int>(posted.wParam));
    }
    return states;
  }

  size_t verifyRequests() {
    size_t count = 0;
    for (const auto& request : cloud_.requests()) count += request["path"].asString() == "/remoteClientVerify.xhtml";
    return count;
  }
};

TEST_F(VersionCheckTest, ASuccessfulFirstAttemptIsTheOnlyOne) {
  int waits = 0;
  EXPECT_EQ(check(&waits), std::vector<int>{0});
  EXPECT_EQ(verifyRequests(), 1u);
  EXPECT_EQ(waits, 0);
  const Json::Value request = cloud_.requests()[0];
  EXPECT_EQ(request["params"]["clientPlatform"].asInt(), 6);
  EXPECT_EQ(request["params"]["version"].asString(), "1.0.32");
  EXPECT_EQ(request["query"].asString().rfind("pcvs=1.0.32&params=", 0), 0u);
}

TEST_F(VersionCheckTest, AFailedFirstAttemptIsRetriedOnce) {
  cloud_.updateConfig([](Json::Value& config) {
    config["behaviour"]["failFirstVerify"] = 1;
    config["update"]["code"] = 1;
  });
  int waits = 0;
  EXPECT_EQ(check(&waits), std::vector<int>{2});  // the cloud's 1 is posted as 2
  EXPECT_EQ(verifyRequests(), 2u);
  EXPECT_EQ(waits, 1);
}

TEST_F(VersionCheckTest, ThreeFailuresPostNothing) {
  cloud_.updateConfig([](Json::Value& config) { config["behaviour"]["failFirstVerify"] = 10; });
  int waits = 0;
  EXPECT_TRUE(check(&waits).empty());
  EXPECT_EQ(verifyRequests(), 3u);
  EXPECT_EQ(waits, 2);
}

TEST_F(VersionCheckTest, UpdateStatesCross) {
  struct {
    int cloud;
    std::vector<int> posted;
  } cases[] = {{0, {0}}, {1, {2}}, {2, {1}}, {3, {}}, {-1, {}}};
  for (const auto& c : cases) {
    cloud_.updateConfig([&](Json::Value& config) { config["update"]["code"] = c.cloud; });
    EXPECT_EQ(check(), c.posted) << c.cloud;
  }
}

// Answers from a server of the test's own, sealed with the configured key.
class VersionAnswerTest : public VersionCheckTest {
 protected:
  void serve(std::string body) {
    server_ = std::make_unique<zrcloud::HttpServer>([body](const zrcloud::HttpRequest&) {
      return zrcloud::HttpResponse{200, "application/json", body, {}};
    });
    ASSERT_TRUE(server_->listen(0));
    settings_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server_->port()));
  }
  std::string sealedData(const Json::Value& code) {
    Json::Value data;
    data["code"] = code;
    return desSeal(settings_->getCloudResponseKey(), base::writeStyledJson(data));
  }
  std::unique_ptr<zrcloud::HttpServer> server_;
};

TEST_F(VersionAnswerTest, AnEnvelopeWithoutCodeIsOpened) {
  Json::Value envelope;
  envelope["data"] = sealedData(2);
  serve(base::writeStyledJson(envelope));
  EXPECT_EQ(check(), std::vector<int>{1});
}

TEST_F(VersionAnswerTest, AnEnvelopeRefusalIsLogged) {
  serve("{\"code\": 17, \"msg\": \"too old\"}");
  std::vector<int> posted;
  std::string log = logOf([&] { posted = check(); });
  EXPECT_TRUE(posted.empty());
  EXPECT_NE(log.find("CTaskQueryClientVerify error 17 too old"), std::string::npos) << log;
}

TEST_F(VersionAnswerTest, UnreadableAnswersPostNothing) {
  for (std::string body : {std::string("not json"), std::string("{\"code\": 0, \"data\": \"garbage\"}"),
                           std::string("[1, 2]"), std::string("{\"code\": \"x\", \"data\": 5}")}) {
    serve(body);
    EXPECT_TRUE(check().empty()) << body;
  }
}

// A "code" that is no integer, in the envelope or in the opened update
// state, is no answer: nothing is posted, whatever else it holds.
TEST_F(VersionAnswerTest, CodesThatAreNotIntegersPostNothing) {
  struct {
    const char* name;
    Json::Value envelopeCode;  // null: none
    Json::Value stateCode;
  } cases[] = {
      {"envelope code a text", "0", 0},
      {"envelope code a boolean", false, 0},
      {"envelope code beyond 32 bits", Json::Int64(4294967296), 0},
      {"state a text", Json::Value(), "1"},
      {"state a boolean", Json::Value(), true},
      {"state a fraction", Json::Value(), 1.5},
      {"state beyond 32 bits", Json::Value(), Json::Int64(4294967297)},
      {"state missing", Json::Value(), Json::Value()},
  };
  for (const auto& c : cases) {
    Json::Value envelope;
    if (!c.envelopeCode.isNull()) envelope["code"] = c.envelopeCode;
    envelope["data"] = sealedData(c.stateCode);
    serve(base::writeStyledJson(envelope));
    EXPECT_TRUE(check().empty()) << c.name;
  }
}

TEST_F(VersionCheckTest, AnUnusableKeyMeansNoRequest) {
  settings_->setCloudPublicKeyFile((program_.path() / "absent.pem").string());
  std::string log = logOf([&] { EXPECT_TRUE(check().empty()); });
  EXPECT_NE(log.find("public key file"), std::string::npos) << log;
  EXPECT_EQ(verifyRequests(), 0u);
}

}  // namespace

}  // namespace cloud
