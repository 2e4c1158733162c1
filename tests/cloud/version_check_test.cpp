/*
 * Tests checkClientVersion against the fake cloud of CloudTestBase and against small servers that
 * answer with fixed bodies. A check makes up to three verify requests and calls the supplied pause
 * callback between attempts. It maps the cloud's code to a VersionState, or to nullopt when there
 * is no usable answer. The fixture counts pauses and requests to /remoteClientVerify.xhtml to
 * confirm how many attempts ran. VersionAnswerTest points the endpoint at its own server and seals
 * answer data with the configured response key, to cover envelope and code handling.
 */
#include "cloud/version_check.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "cloud/sealing.h"
#include "server/cloud/http_server.h"
#include "tests/cloud/cloud_test_env.h"

namespace cloud {

namespace {

class VersionCheckTest : public cloudtest::CloudTestBase {
 protected:
  // Runs the check; |waits| counts the pauses.
  std::optional<VersionState> check(int* waits = nullptr) {
    // Each pause between attempts runs this callback, so waits ends one below the number of
    // requests made.
    return checkClientVersion(*settings_, [&] {
      if (waits) ++*waits;
    });
  }

  size_t verifyRequests() {
    size_t count = 0;
    for (const auto& request : cloud_.requests()) count += request["path"].asString() == "/remoteClientVerify.xhtml";
    return count;
  }
};

TEST_F(VersionCheckTest, ASuccessfulFirstAttemptIsTheOnlyOne) {
  int waits = 0;
  EXPECT_EQ(check(&waits), VersionState::kCurrent);
  EXPECT_EQ(verifyRequests(), 1u);
  EXPECT_EQ(waits, 0);
  const Json::Value request = cloud_.requests()[0];
  EXPECT_EQ(request["params"]["clientPlatform"].asInt(), 6);
  EXPECT_EQ(request["params"]["version"].asString(), "1.0.32");
  // rfind at position 0 tests for a prefix: the query must open with the client version, then
  // params.
  EXPECT_EQ(request["query"].asString().rfind("pcvs=1.0.32&params=", 0), 0u);
}

TEST_F(VersionCheckTest, AFailedFirstAttemptIsRetriedOnce) {
  cloud_.updateConfig([](Json::Value& config) {
    // The fake cloud fails this many verify requests before answering, so one failure costs one
    // retry and one pause.
    config["behaviour"]["failFirstVerify"] = 1;
    config["update"]["code"] = 1;
  });
  int waits = 0;
  EXPECT_EQ(check(&waits), VersionState::kWithdrawn);
  EXPECT_EQ(verifyRequests(), 2u);
  EXPECT_EQ(waits, 1);
}

TEST_F(VersionCheckTest, ThreeFailuresGiveNoState) {
  cloud_.updateConfig([](Json::Value& config) { config["behaviour"]["failFirstVerify"] = 10; });
  int waits = 0;
  // Ten configured failures still stop after three requests and two pauses, the most a check
  // makes.
  EXPECT_EQ(check(&waits), std::nullopt);
  EXPECT_EQ(verifyRequests(), 3u);
  EXPECT_EQ(waits, 2);
}

// The cloud's codes 1 and 2 cross: 1 withdraws this build, 2 asks for an
// update. The window passes the state on as its number, which stays fixed.
TEST_F(VersionCheckTest, TheCloudsCodesBecomeNamedStates) {
  struct {
    int cloud;
    std::optional<VersionState> state;
    int number;  // the state's number as the window passes it on
  } cases[] = {{0, VersionState::kCurrent, 0},
               {1, VersionState::kWithdrawn, 2},
               {2, VersionState::kTooOld, 1},
               {3, std::nullopt, -1},
               {-1, std::nullopt, -1}};
  for (const auto& c : cases) {
    // Codes 3 and -1 fall outside the mapping, so both the full check and the direct conversion
    // give nullopt.
    cloud_.updateConfig([&](Json::Value& config) { config["update"]["code"] = c.cloud; });
    const std::optional<VersionState> state = check();
    EXPECT_EQ(state, c.state) << c.cloud;
    EXPECT_EQ(versionStateFromCloudCode(c.cloud), c.state) << c.cloud;
    if (state) {
      // kWithdrawn's number is 2 and kTooOld's is 1, the reverse of the cloud codes they come
      // from.
      EXPECT_EQ(static_cast<int>(*state), c.number) << c.cloud;
    }
  }
}

// Answers from a server of the test's own, sealed with the configured key.
class VersionAnswerTest : public VersionCheckTest {
 protected:
  void serve(std::string body) {
    // Each call replaces any earlier server, and the body is captured by value because the handler
    // runs after this call returns.
    server_ = std::make_unique<zrcloud::HttpServer>([body](const zrcloud::HttpRequest&) {
      return zrcloud::HttpResponse{200, "application/json", body, {}};
    });
    // Port 0 lets the system choose a free port, read back through port() to build the endpoint.
    ASSERT_TRUE(server_->listen(0));
    settings_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server_->port()));
  }
  std::string sealedData(const Json::Value& code) {
    Json::Value data;
    data["code"] = code;
    // Only the inner object holding code is sealed with the response key; the check opens it from
    // an envelope's data field.
    return desSeal(settings_->getCloudResponseKey(), base::writeStyledJson(data));
  }
  std::unique_ptr<zrcloud::HttpServer> server_;
};

TEST_F(VersionAnswerTest, AnEnvelopeWithoutCodeIsOpened) {
  Json::Value envelope;
  // The envelope carries no code of its own; the answer comes from the opened data, whose code 2
  // maps to kTooOld.
  envelope["data"] = sealedData(2);
  serve(base::writeStyledJson(envelope));
  EXPECT_EQ(check(), VersionState::kTooOld);
}

TEST_F(VersionAnswerTest, AnEnvelopeRefusalIsLogged) {
  // A nonzero envelope code counts as a refusal: no state, and the code and msg are written to the
  // log.
  serve("{\"code\": 17, \"msg\": \"too old\"}");
  std::optional<VersionState> state;
  std::string log = logOf([&] { state = check(); });
  EXPECT_EQ(state, std::nullopt);
  EXPECT_NE(log.find("CTaskQueryClientVerify error 17 too old"), std::string::npos) << log;
}

TEST_F(VersionAnswerTest, UnreadableAnswersGiveNoState) {
  // Non-JSON text, unsealed data, a JSON array and a non-integer code with non-text data all give
  // nullopt.
  for (std::string body : {std::string("not json"), std::string("{\"code\": 0, \"data\": \"garbage\"}"),
                           std::string("[1, 2]"), std::string("{\"code\": \"x\", \"data\": 5}")}) {
    serve(body);
    EXPECT_EQ(check(), std::nullopt) << body;
  }
}

// A "code" that is no integer, in the envelope or in the opened update
// state, is no answer: no state, whatever else it holds.
TEST_F(VersionAnswerTest, CodesThatAreNotIntegersGiveNoState) {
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
    // A null envelopeCode leaves the envelope without any code, so those cases test the opened
    // state's code alone.
    if (!c.envelopeCode.isNull()) envelope["code"] = c.envelopeCode;
    envelope["data"] = sealedData(c.stateCode);
    serve(base::writeStyledJson(envelope));
    EXPECT_EQ(check(), std::nullopt) << c.name;
  }
}

TEST_F(VersionCheckTest, AnUnusableKeyMeansNoRequest) {
  // An absent public key file makes the check fail before any request is made, with a log line
  // about the key file.
  settings_->setCloudPublicKeyFile((program_.path() / "absent.pem").string());
  std::string log = logOf([&] { EXPECT_EQ(check(), std::nullopt); });
  EXPECT_NE(log.find("public key file"), std::string::npos) << log;
  EXPECT_EQ(verifyRequests(), 0u);
}

}  // namespace

}  // namespace cloud
