// The one cloud request routine against a loopback server of the test's own:
// where the sealed document travels, how each kind of answer reads, which
// unusable settings stop a request before it is sent, and that a request
// keeps the settings it started with.
#include "cloud/cloud_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "cloud/sealing.h"
#include "server/cloud/http_server.h"
#include "tests/cloud/cloud_test_env.h"

namespace cloud {

namespace {

// CloudTestBase supplies settings_ and program_. serve() points the configured endpoint at a
// loopback server, so requestCloud reaches the test's handler.
class CloudRequestTest : public cloudtest::CloudTestBase {
 protected:
  // Answers every request with |respond| and records it.
  void serve(std::function<zrcloud::HttpResponse(const zrcloud::HttpRequest&)> respond) {
    // The handler runs on the server's thread, so seen_ is only touched under mutex_, and seen()
    // returns a copy.
    server_ = std::make_unique<zrcloud::HttpServer>([this, respond](const zrcloud::HttpRequest& request) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(request);
      }
      return respond(request);
    });
    // Listening on port 0 lets the system pick a free port, which is read back through port() to
    // build the endpoint.
    ASSERT_TRUE(server_->listen(0));
    // The endpoint ends in "/", and a later check expects the path to arrive without a doubled
    // slash.
    settings_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server_->port()) + "/");
  }
  void serveBody(std::string body, int status = 200) {
    serve([body, status](const zrcloud::HttpRequest&) {
      return zrcloud::HttpResponse{status, "application/json", body, {}};
    });
  }
  std::vector<zrcloud::HttpRequest> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Clearing the record lets each loop case count only its own requests.
  void forgetSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // {"code": 0, "msg": "ok", "data": |data| sealed with the configured key}.
  std::string sealedAnswer(const Json::Value& data) {
    Json::Value envelope;
    envelope["code"] = 0;
    envelope["msg"] = "ok";
    // data is written styled, sealed with the response key from the settings and stored as a
    // string under "data". The envelope itself is written compact.
    envelope["data"] = desSeal(settings_->getCloudResponseKey(), base::writeStyledJson(data));
    return base::writeCompactJson(envelope);
  }
  // Every request carries platform=8 in its query and a document whose "code" is 123456789. The
  // tests look for that number in the sent text to show the document does not travel in clear.
  CloudRequest makeRequest(ParamsIn params = ParamsIn::kQueryAndBody) {
    CloudRequest request;
    request.name = "testRequest";
    request.path = "/probe.xhtml";
    request.query = {{"platform", "8"}};
    request.document["code"] = "123456789";
    request.params = params;
    request.connectTimeout = 5;
    request.totalTimeout = 30;
    return request;
  }

  std::unique_ptr<zrcloud::HttpServer> server_;
  std::mutex mutex_;
  std::vector<zrcloud::HttpRequest> seen_;
};

TEST_F(CloudRequestTest, TheSealedDocumentTravelsWhereTheRequestSays) {
  // For each ParamsIn value, these flags say whether the sealed document must appear as the params
  // query value, as the body, or as both.
  struct {
    ParamsIn params;
    bool inQuery;
    bool inBody;
  } cases[] = {{ParamsIn::kBody, false, true}, {ParamsIn::kQuery, true, false}, {ParamsIn::kQueryAndBody, true, true}};
  Json::Value data;
  data["a"] = 1;
  serveBody(sealedAnswer(data));
  for (const auto& c : cases) {
    forgetSeen();
    // Each case gets the same sealed {"a": 1} back, so requestCloud must succeed whichever way it
    // sent the document.
    ASSERT_TRUE(requestCloud(makeRequest(c.params), *settings_).ok());
    ASSERT_EQ(seen().size(), 1u);
    const zrcloud::HttpRequest request = seen()[0];
    EXPECT_EQ(request.path, "/probe.xhtml") << "the endpoint's trailing slash is dropped";
    // rfind at position 0 checks that the query starts with platform=8, so the request's own query
    // values come before params.
    EXPECT_EQ(request.query.rfind("platform=8", 0), 0u) << request.query;
    bool present = false;
    const std::string inQuery = request.queryValue("params", &present);
    EXPECT_EQ(present, c.inQuery) << request.query;
    EXPECT_EQ(!request.body.empty(), c.inBody);
    // sealed is the params query value whenever the document goes in the query, and the body
    // otherwise.
    const std::string& sealed = c.inQuery ? inQuery : request.body;
    EXPECT_GT(sealed.size(), 100u) << "an RSA seal, not the document itself";
    EXPECT_EQ(sealed.find("123456789"), std::string::npos);
    if (c.inQuery && c.inBody) {
      // With both, the query value and the body carry the identical sealed string.
      EXPECT_EQ(inQuery, request.body);
    }
  }
}

// One row of the answer table: the HTTP status and body the server returns, then the status, code
// and msg the answer must carry.
struct AnswerCase {
  const char* name;
  int httpStatus;
  std::string body;  // "<sealed>" stands for a sealed {"id": 7}
  CloudAnswer::Status status;
  int64_t code;
  std::string msg;
};

class CloudAnswerTest : public CloudRequestTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CloudAnswerTest, EachAnswerBecomesATypedResult) {
  const AnswerCase& c = GetParam();
  Json::Value data;
  data["id"] = 7;
  std::string body = c.body;
  // The placeholder "<sealed>" is 8 characters long and is replaced in place by the sealed {"id":
  // 7}. The body stays valid JSON, with data as a string.
  if (const size_t at = body.find("<sealed>"); at != std::string::npos) {
    body.replace(at, 8, desSeal(settings_->getCloudResponseKey(), base::writeStyledJson(data)));
  }
  serveBody(body, c.httpStatus);
  CloudAnswer answer;
  // ASSERT_NO_THROW covers bodies that do not parse, such as 2000 nested brackets. requestCloud
  // must report those as kNotJson instead of throwing.
  ASSERT_NO_THROW(answer = requestCloud(makeRequest(ParamsIn::kQueryAndBody), *settings_));
  EXPECT_EQ(answer.status, c.status) << answer.describe();
  EXPECT_EQ(answer.code, c.code);
  EXPECT_EQ(answer.msg, c.msg);
  // Only a kOk answer carries data, and every other status leaves it null.
  if (answer.ok()) {
    EXPECT_EQ(answer.data, data);
  } else {
    EXPECT_TRUE(answer.data.isNull());
  }
}

// Every request reads "code" the same way: an integer or nothing; any other
// value fails, whatever "data" holds.
INSTANTIATE_TEST_SUITE_P(
    Answers, CloudAnswerTest,
    ::testing::Values(
        AnswerCase{"Success", 200, R"({"code":0,"msg":"ok","data":"<sealed>"})", CloudAnswer::kOk, 0, "ok"},
        AnswerCase{"NoCodeIsSuccess", 200, R"({"data":"<sealed>"})", CloudAnswer::kOk, 0, ""},
        AnswerCase{"NullCodeIsSuccess", 200, R"({"code":null,"data":"<sealed>"})", CloudAnswer::kOk, 0, ""},
        AnswerCase{"Refused", 200, R"({"code":17,"msg":"too old"})", CloudAnswer::kRefused, 17, "too old"},
        AnswerCase{"Restricted", 200, R"({"code":210010})", CloudAnswer::kRefused, 210010, ""},
        AnswerCase{"CodeBeyond32BitsIsARefusal", 200, R"({"code":1099511627776,"data":"<sealed>"})",
                   CloudAnswer::kRefused, 1099511627776, ""},
        AnswerCase{"HttpError", 503, R"({"code":0,"data":"<sealed>"})", CloudAnswer::kNotDelivered, 0, ""},
        AnswerCase{"NotJson", 200, "<html>busy</html>", CloudAnswer::kNotJson, 0, ""},
        AnswerCase{"DeeplyNested", 200, std::string(2000, '[') + std::string(2000, ']'), CloudAnswer::kNotJson, 0, ""},
        AnswerCase{"TextCode", 200, R"({"code":"2","data":"<sealed>"})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"TextZeroCode", 200, R"({"code":"0","data":"<sealed>"})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"BooleanCode", 200, R"({"code":false,"data":"<sealed>"})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"FractionCode", 200, R"({"code":0.5,"data":"<sealed>"})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"ObjectCode", 200, R"({"code":{},"data":"<sealed>"})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"CodeBeyond64Bits", 200, R"({"code":18446744073709551615})", CloudAnswer::kCodeNotInteger, 0, ""},
        AnswerCase{"DataDoesNotOpen", 200, R"({"code":0,"data":"%%%"})", CloudAnswer::kDataUnreadable, 0, ""},
        AnswerCase{"NoData", 200, R"({"code":0})", CloudAnswer::kDataUnreadable, 0, ""},
        AnswerCase{"AnswerIsAnArray", 200, "[1,2]", CloudAnswer::kDataUnreadable, 0, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(CloudRequestTest, AnUnusableKeyMeansNoRequest) {
  Json::Value data;
  data["a"] = 1;
  serveBody(sealedAnswer(data));
  // The good key file and response key are saved so each case can break one setting and then
  // restore both.
  const std::string goodKeyFile = settings_->getCloudPublicKeyFile();
  const std::string goodResponseKey = settings_->getCloudResponseKey();
  struct {
    const char* name;
    std::function<void()> breakSetting;
    const char* logged;  // the line naming the setting
  } cases[] = {
      {"no public key file", [&] { settings_->setCloudPublicKeyFile((program_.path() / "absent.pem").string()); },
       "cannot be read"},
      {"public key setting empty", [&] { settings_->setCloudPublicKeyFile(""); }, "\"PublicKeyFile\" is empty"},
      {"not a public key", [&] { settings_->setCloudPublicKeyFile(settings_->getCloudCaFile()); },
       "\"PublicKeyFile\") is not an RSA public key"},
      {"short response key", [&] { settings_->setCloudResponseKey("short"); }, "\"ResponseKey\" is too short"},
      {"empty response key", [&] { settings_->setCloudResponseKey(""); }, "\"ResponseKey\" is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each broken setting must stop all three ParamsIn kinds before anything is sent. The log must
    // name the setting and must never contain the response key itself.
    c.breakSetting();
    forgetSeen();
    for (ParamsIn params : {ParamsIn::kBody, ParamsIn::kQuery, ParamsIn::kQueryAndBody}) {
      std::string log =
          logOf([&] { EXPECT_EQ(requestCloud(makeRequest(params), *settings_).status, CloudAnswer::kNotConfigured); });
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(log.find(goodResponseKey), std::string::npos) << "a key's value is never logged";
    }
    EXPECT_TRUE(seen().empty()) << "nothing may be sent";
    // Both settings are restored before the next case, so only one setting is broken at a time.
    settings_->setCloudPublicKeyFile(goodKeyFile);
    settings_->setCloudResponseKey(goodResponseKey);
  }
}

TEST_F(CloudRequestTest, QueryValuesAreEncodedSoNoneAddsAParameter) {
  Json::Value data;
  data["a"] = 1;
  serveBody(sealedAnswer(data));
  // Each of the first three values holds characters that would end a value, add a parameter, start
  // a fragment or change the path if sent raw. The last one has only characters that URLs allow
  // unencoded.
  for (const std::string value : {"1&platform=9#", "123 456", "a/b?c=d", "plain-1.0_~"}) {
    SCOPED_TRACE(value);
    forgetSeen();
    CloudRequest request = makeRequest(ParamsIn::kQuery);
    request.query.emplace_back("code", value);
    ASSERT_TRUE(requestCloud(request, *settings_).ok());
    ASSERT_EQ(seen().size(), 1u);
    const zrcloud::HttpRequest sent = seen()[0];
    EXPECT_EQ(sent.path, "/probe.xhtml");
    EXPECT_EQ(sent.queryValue("platform"), "8") << sent.query;
    // queryValue returns the text as sent, so urlDecode must give back the exact value.
    EXPECT_EQ(urlDecode(sent.queryValue("code")), value) << sent.query;
    bool present = false;
    sent.queryValue("params", &present);
    EXPECT_TRUE(present) << "the sealed document still follows: " << sent.query;
    // Exactly two '&' means three parameters: platform, code and params. An unencoded '&' from the
    // first value would make three.
    EXPECT_EQ(std::count(sent.query.begin(), sent.query.end(), '&'), 2) << sent.query;
  }
}

TEST_F(CloudRequestTest, WithoutAnEndpointNothingIsSent) {
  // The server is started and then the endpoint is cleared. Both kinds must end as kNotConfigured,
  // log the empty setting and send nothing.
  serveBody("{}");
  settings_->setCloudEndpoint("");
  for (ParamsIn params : {ParamsIn::kBody, ParamsIn::kQuery}) {
    std::string log =
        logOf([&] { EXPECT_EQ(requestCloud(makeRequest(params), *settings_).status, CloudAnswer::kNotConfigured); });
    EXPECT_NE(log.find("\"Endpoint\" is empty"), std::string::npos) << log;
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(CloudRequestTest, ARequestKeepsTheSettingsItStartedWith) {
  // The response key changes while the request is on its way; the answer
  // was sealed for the key the request started with, and opens with it.
  Json::Value data;
  data["a"] = 1;
  // The answer is sealed with the response key in force before the request starts.
  const std::string answer = sealedAnswer(data);
  serve([&](const zrcloud::HttpRequest&) {
    // The key is changed from the server's thread, after the request arrived and before its answer
    // is returned.
    settings_->setCloudResponseKey("a-new-response-key-of-27-ch");
    return zrcloud::HttpResponse{200, "application/json", answer, {}};
  });
  // The answer still opens and reads as kOk with its data intact, so requestCloud used the key it
  // held when it was called.
  CloudAnswer result = requestCloud(makeRequest(), *settings_);
  EXPECT_EQ(result.status, CloudAnswer::kOk) << result.describe();
  EXPECT_EQ(result.data, data);
}

}  // namespace

}  // namespace cloud
