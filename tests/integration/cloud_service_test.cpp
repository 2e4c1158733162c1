// zr-cloud as the program sees it: sealed requests over HTTPS verified with
// its CA, sealed answers, the log service, persistence and bad input.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"
#include "tests/support/cloud_server.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CloudServiceTest : public ::testing::Test {
 protected:
  // On failure, the server's output is printed with the assertion.
  void SetUp() override { ASSERT_TRUE(cloud_.start()) << cloud_.output(); }

  // Loads the server's RSA public key from its file on each call and seals the styled JSON.
  std::string seal(const Json::Value& document) {
    cloud::PublicKey key = cloud::loadPublicKey(readFile(cloud_.publicKeyFile()));
    return cloud::rsaSeal(key.get(), base::writeStyledJson(document));
  }

  // GET |path| with |body|; the envelope, and "data" opened when code is 0.
  Json::Value call(const std::string& path, const std::string& body, Json::Value* data = nullptr,
                   long* status = nullptr) {
    cloud::HttpClient client;
    client.setCaFile(cloud_.caFile());
    client.setTimeouts(5, 30);
    client.get(cloud_.endpoint() + path, body);
    if (status) *status = client.responseCode();
    Json::Value envelope = test::parseJsonText(client.response());
    if (data && envelope["code"].asInt() == 0)
      *data = test::parseJsonText(cloud::desOpen(cloud_.responseKey(), envelope["data"].asString()));
    return envelope;
  }

  // The body is the sealed document; the query carries platform, pcvs and an empty code.
  Json::Value registerDevice(const std::string& guid, Json::Value* data) {
    Json::Value document;
    document["guid"] = guid;
    document["clientPlatform"] = 6;
    document["info"]["deviceName"] = "test-pc";
    document["info"]["reMark"] = "";
    return call("/remoteGenerator.xhtml?platform=8&pcvs=1.0.32&code=", seal(document), data);
  }

  test::CloudServer cloud_;
};

TEST_F(CloudServiceTest, RegistrationKeepsAKnownDevicesCodeAcrossRestarts) {
  Json::Value first, second, other;
  ASSERT_EQ(registerDevice("11111111-2222-3333-4444-555555555555", &first)["code"].asInt(), 0);
  std::string code = first["code"].asString();
  // A new device gets a code of nine digits.
  EXPECT_EQ(code.size(), 9u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_FALSE(first["clientId"].asString().empty());
  EXPECT_EQ(first["info"]["deviceName"].asString(), "test-pc");

  // After a restart, the same guid must get back the same code, id and clientId, so registrations
  // persist on disk.
  cloud_.stop();
  ASSERT_TRUE(cloud_.start());
  ASSERT_EQ(registerDevice("11111111-2222-3333-4444-555555555555", &second)["code"].asInt(), 0);
  EXPECT_EQ(second["code"].asString(), code);
  EXPECT_EQ(second["id"].asInt(), first["id"].asInt());
  EXPECT_EQ(second["clientId"].asString(), first["clientId"].asString());

  ASSERT_EQ(registerDevice("99999999-2222-3333-4444-555555555555", &other)["code"].asInt(), 0);
  // A different guid gets a different code and id.
  EXPECT_NE(other["code"].asString(), code);
  EXPECT_NE(other["id"].asInt(), first["id"].asInt());

  auto requests = cloud_.requests();
  // Requests across the restart are all recorded: three registrations, with the opened guid under
  // params and the raw query.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["params"]["guid"].asString(), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(requests[0]["query"].asString(), "platform=8&pcvs=1.0.32&code=");
}

TEST_F(CloudServiceTest, BrokerParametersForACode) {
  Json::Value device;
  registerDevice("aaaaaaaa-2222-3333-4444-555555555555", &device);
  std::string code = device["code"].asString();
  Json::Value request;
  request["code"] = code;
  std::string params = seal(request);

  Json::Value broker;
  // The sealed params travel both in the query and as the body.
  ASSERT_EQ(call("/remoteActive.xhtml?platform=8&params=" + params, params, &broker)["code"].asInt(), 0);
  EXPECT_EQ(broker["endPoint"].asString(), "127.0.0.1");
  EXPECT_EQ(broker["port"].asInt(), 1883);
  EXPECT_EQ(broker["clientId"].asString(), device["clientId"].asString());
  EXPECT_EQ(broker["username"].asString(), cloud_.brokerUser());
  EXPECT_EQ(broker["password"].asString(), cloud_.brokerPassword());
  EXPECT_EQ(broker["parentTopic"].asString(), "Topic_remote");
  EXPECT_TRUE(broker["keepAliveInterval"].isInt());
  EXPECT_TRUE(broker["cleanSession"].isBool());

  // The open, unsealed path that handed this out to anyone is gone: a
  // controlling device registers and asks /remoteLookup.xhtml (tests/cloud).
  long status = 0;
  call("/controllerConnect.xhtml?code=" + code, "", nullptr, &status);
  EXPECT_EQ(status, 404);

  // updateConfig changes the running server's configuration; the same sealed request then gets
  // code 210010.
  cloud_.updateConfig([&](Json::Value& config) { config["restrictedCodes"].append(code); });
  EXPECT_EQ(call("/remoteActive.xhtml?platform=8&params=" + params, params)["code"].asInt(), 210010);

  Json::Value unknown;
  unknown["code"] = "000000000";
  std::string unknownParams = seal(unknown);
  // A well-sealed request for an unregistered code gets code 2.
  EXPECT_EQ(call("/remoteActive.xhtml?platform=8&params=" + unknownParams, unknownParams)["code"].asInt(), 2);
}

TEST_F(CloudServiceTest, VersionStateComesFromTheConfiguration) {
  Json::Value request;
  request["clientPlatform"] = 6;
  request["version"] = "1.0.32";
  std::string path = "/remoteClientVerify.xhtml?pcvs=1.0.32&params=" + seal(request);
  Json::Value data;
  ASSERT_EQ(call(path, "", &data)["code"].asInt(), 0);
  EXPECT_EQ(data["code"].asInt(), 0);
  EXPECT_EQ(data["clientLatestVersion"]["6"].asString(), "1.0.32");
  // The answer's inner code follows update.code in the configuration: 0 before the edit, 2 after
  // it.
  cloud_.updateConfig([](Json::Value& config) { config["update"]["code"] = 2; });
  ASSERT_EQ(call(path, "", &data)["code"].asInt(), 0);
  EXPECT_EQ(data["code"].asInt(), 2);
}

TEST_F(CloudServiceTest, LogServiceOpensAndKeepsReports) {
  std::string report = "{\n\t\"menuid\" : 90000\n}\n";
  // The report is DES-sealed with the report key; the server keeps both the opened report and the
  // raw body, along with the query it arrived with.
  std::string body = cloud::desSeal(cloud_.reportKey(), report);
  cloud::HttpClient client;
  ASSERT_TRUE(client.post(cloud_.logEndpoint(), body.data(), body.size()));
  auto reports = cloud_.usageReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["report"]["menuid"].asInt(), 90000);
  EXPECT_EQ(reports[0]["body"].asString(), body);
  EXPECT_EQ(reports[0]["query"].asString(), "type=36");

  cloud::HttpClient bad;
  // A body that does not open is rejected with 400, and no report is stored.
  EXPECT_FALSE(bad.post(cloud_.logEndpoint(), "garbage", 7));
  EXPECT_EQ(bad.responseCode(), 400);
  EXPECT_EQ(cloud_.usageReports().size(), 1u);
}

TEST_F(CloudServiceTest, BadRequestsGetErrorsAndTheServerStays) {
  long status = 0;
  // Unsealed bodies, undecodable params, missing params and a document without a guid each get
  // code 2; an unknown path gets 404.
  EXPECT_EQ(call("/remoteGenerator.xhtml?platform=8", "not sealed", nullptr, &status)["code"].asInt(), 2);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(call("/remoteActive.xhtml?platform=8&params=%zz", "", nullptr, &status)["code"].asInt(), 2);
  EXPECT_EQ(call("/remoteClientVerify.xhtml", "", nullptr, &status)["code"].asInt(), 2);
  call("/nowhere", "", nullptr, &status);
  EXPECT_EQ(status, 404);
  Json::Value noGuid;
  noGuid["info"]["deviceName"] = "x";
  EXPECT_EQ(call("/remoteGenerator.xhtml?platform=8", seal(noGuid))["code"].asInt(), 2);
  // A garbled configuration edit does not stop it either: the loaded one stays.
  std::ofstream(cloud_.dir() / "zr-cloud.json") << "{ not json";
  cloud::HttpClient bare;
  bare.setCaFile(cloud_.caFile());
  EXPECT_TRUE(bare.get(cloud_.endpoint(), ""));
  EXPECT_TRUE(cloud_.running());
}

TEST(CloudServiceInit, WritesTheProgramsCloudSettingsAndABrokerPasswordFile) {
  test::TempDir program;
  test::CloudServer cloud(
      {.programDir = program.path(), .brokerPort = 1883, .brokerUser = "u1", .brokerPassword = "p1"});
  ASSERT_TRUE(cloud.start());
  std::string settings = program.readFile("config/setting.cfg");
  EXPECT_NE(settings.find("Endpoint=" + cloud.endpoint()), std::string::npos) << settings;
  EXPECT_NE(settings.find("LogEndpoint=" + cloud.logEndpoint()), std::string::npos);
  EXPECT_NE(settings.find("ResponseKey=" + cloud.responseKey()), std::string::npos);
  EXPECT_NE(settings.find("ReportKey=" + cloud.reportKey()), std::string::npos);
  // The response key must be 27 characters long and the report key 32.
  EXPECT_EQ(cloud.responseKey().size(), 27u);
  EXPECT_EQ(cloud.reportKey().size(), 32u);
  EXPECT_EQ(cloud.brokerUser(), "u1");
  // Group and others must not be able to read the private key.
  auto mode = std::filesystem::status(cloud.privateKeyFile()).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::group_read, std::filesystem::perms::none);
  EXPECT_EQ(mode & std::filesystem::perms::others_read, std::filesystem::perms::none);

  test::TempDir other;
  // Runs the built program's --init into another folder; the password file it writes must begin
  // with the given broker user.
  auto result =
      test::runCommand({(test::builtProgramDir() / "zr-cloud").string(), "--init", (other.path() / "c").string(),
                        "--mosquitto-passwd", (other.path() / "pw").string(), "--broker-user", "someone"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(other.readFile("pw").rfind("someone:", 0), 0u);
}

}  // namespace
