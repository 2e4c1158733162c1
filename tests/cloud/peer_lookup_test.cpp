// A controlling device finding a PC through the real zr-cloud: it registers
// under its own GUID, looks the PC's code up and gets the PC's client id, its
// own and the broker, sealed. Refusals (unregistered, unknown, restricted),
// the limits per asking GUID and per source address, bad params at the
// server, and answers the client cannot use from a server of the test's own.
#include "cloud/peer_lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "cloud/cloud_config.h"
#include "cloud/device.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"
#include "server/cloud/http_server.h"
#include "tests/cloud/cloud_test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cloud {

namespace {

constexpr char kGuidA[] = "0aaaaaaa-1111-4222-8333-444444444444";
constexpr char kGuidB[] = "0bbbbbbb-1111-4222-8333-444444444444";
constexpr char kGuidC[] = "0ccccccc-1111-4222-8333-444444444444";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PeerLookupTest : public cloudtest::CloudTestBase {
 protected:
  void SetUp() override {
    CloudTestBase::SetUp();
    if (HasFatalFailure()) return;
    // The PC: the companion's own registration in the program folder.
    ASSERT_TRUE(getConnectCode(pc_, *settings_)) << cloud_.output();
    // The controlling device keeps settings of its own with the same [Cloud].
    viewer_ = std::make_unique<settings::Settings>(viewerDir_.path());
    const CloudConfig config = CloudConfig::read(*settings_);
    viewer_->setCloudEndpoint(config.endpoint);
    viewer_->setCloudPublicKeyFile(config.publicKeyFile.string());
    viewer_->setCloudResponseKey(config.responseKey);
    viewer_->setCloudCaFile(config.caFile.string());
  }

  // Registers the controlling device |guid|; its registered client id.
  std::string registerViewer(const std::string& guid) {
    Device device;
    device.guid = guid;
    device.deviceName = "viewer";
    EXPECT_TRUE(getConnectCode(device, *viewer_, Registrant::kControllingDevice)) << cloud_.output();
    return device.mqttClientId;
  }

  void setLimit(double burst, double perMinute, double addressBurst, double addressPerMinute) {
    cloud_.updateConfig([&](Json::Value& config) {
      config["lookupLimit"]["burst"] = burst;
      config["lookupLimit"]["perMinute"] = perMinute;
      config["lookupLimit"]["addressBurst"] = addressBurst;
      config["lookupLimit"]["addressPerMinute"] = addressPerMinute;
    });
  }

  // A GET of /remoteLookup.xhtml with |params| as they stand; the raw answer.
  std::string rawLookup(const std::string& params, long* status) {
    HttpClient http(cloud_.caFile());
    http.setTimeouts(5, 30);
    http.get(cloud_.endpoint() + "/remoteLookup.xhtml?platform=8&params=" + params, std::string());
    *status = http.responseCode();
    return http.response();
  }
  std::string seal(const Json::Value& document) {
    PublicKey key = loadPublicKey(readFile(cloud_.publicKeyFile()));
    return rsaSeal(key.get(), base::writeStyledJson(document));
  }

  Device pc_;
  test::TempDir viewerDir_;
  std::unique_ptr<settings::Settings> viewer_;
};

TEST_F(PeerLookupTest, ARegisteredDeviceFindsThePcInASealedAnswer) {
  cloud_.updateConfig([](Json::Value& config) { config["router"] = "127.0.0.1:7310"; });
  PeerLookupResult found;
  const std::string log = logOf([&] { found = registerAndLookUp(*viewer_, kGuidA, "My-Laptop", pc_.connectionCode); });
  ASSERT_TRUE(found.ok()) << describe(found.error) << cloud_.output();
  EXPECT_EQ(found.retryAfterSeconds, -1);

  const Json::Value devices = cloud_.devices();
  std::string viewerClientId;
  for (const auto& device : devices) {
    if (device["guid"].asString() == kGuidA) viewerClientId = device["clientId"].asString();
  }
  ASSERT_FALSE(viewerClientId.empty()) << "the controlling device was not registered";
  EXPECT_EQ(found.peer.pcClientId, pc_.mqttClientId);
  EXPECT_EQ(found.peer.clientId, viewerClientId);
  EXPECT_NE(found.peer.clientId, found.peer.pcClientId);
  EXPECT_EQ(found.peer.clientId.rfind("ctl-", 0), 0u) << found.peer.clientId;
  EXPECT_EQ(found.peer.endPoint, "127.0.0.1");
  EXPECT_EQ(found.peer.port, 1883);
  EXPECT_EQ(found.peer.username, cloud_.brokerUser());
  EXPECT_EQ(found.peer.password, cloud_.brokerPassword());
  EXPECT_EQ(found.peer.parentTopic, "Topic_remote");
  EXPECT_EQ(found.peer.router, "127.0.0.1:7310");

  // The look-up travelled sealed: the request log shows what opened, the
  // query itself holds neither the GUID nor the code in clear.
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 3u);  // the PC's registration, the device's, the look-up
  EXPECT_EQ(requests[1]["params"]["info"]["deviceType"].asString(), "controller");
  EXPECT_EQ(requests[1]["params"]["guid"].asString(), kGuidA);
  EXPECT_EQ(requests[2]["path"].asString(), "/remoteLookup.xhtml");
  EXPECT_EQ(requests[2]["params"]["guid"].asString(), kGuidA);
  EXPECT_EQ(requests[2]["params"]["code"].asString(), pc_.connectionCode);
  EXPECT_EQ(requests[2]["query"].asString().find(pc_.connectionCode), std::string::npos);
  EXPECT_EQ(requests[2]["query"].asString().find(kGuidA), std::string::npos);

  // Nothing the look-up answered reaches a log: not the client's, not the
  // server's request log.
  const std::string password = cloud_.brokerPassword();
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find(pc_.mqttClientId), std::string::npos) << log;
  EXPECT_EQ(readFile(cloud_.dir() / "requests.log").find(password), std::string::npos);
  EXPECT_EQ(cloud_.output().find(password), std::string::npos);

  // The same look-up by hand: the answer on the wire holds no client id and
  // no password in clear; "data" opens with the response key.
  Json::Value document;
  document["guid"] = kGuidA;
  document["code"] = pc_.connectionCode;
  long status = 0;
  const std::string raw = rawLookup(seal(document), &status);
  ASSERT_EQ(status, 200) << raw;
  EXPECT_EQ(raw.find(pc_.mqttClientId), std::string::npos) << raw;
  EXPECT_EQ(raw.find(viewerClientId), std::string::npos) << raw;
  EXPECT_EQ(raw.find(password), std::string::npos) << raw;
  const Json::Value envelope = test::parseJsonText(raw);
  const Json::Value data = test::parseJsonText(desOpen(cloud_.responseKey(), envelope["data"].asString()));
  EXPECT_EQ(data["pcClientId"].asString(), pc_.mqttClientId);
  EXPECT_EQ(data["clientId"].asString(), viewerClientId);
}

TEST_F(PeerLookupTest, RouterIsSetAtInit) {
  EXPECT_EQ(cloud_.config()["router"].asString(), "");  // the default: none
  struct Case {
    const char* router;
    int exitCode;
  } cases[] = {{"127.0.0.1:7310", 0}, {"127.0.0.1", 2}, {":7310", 2}, {"127.0.0.1:70000", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    test::TempDir dir;
    const test::CommandResult result = test::runCommand(
        {(test::builtProgramDir() / "zr-cloud").string(), "--init", dir.path().string(), "--router", c.router});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    if (c.exitCode == 0) {
      EXPECT_EQ(test::parseJsonText(readFile(dir.path() / "zr-cloud.json"))["router"].asString(), c.router);
    }
  }
}

TEST_F(PeerLookupTest, RefusalsAreTyped) {
  registerViewer(kGuidA);
  const std::string restricted = "987654321";
  cloud_.updateConfig([&](Json::Value& config) { config["restrictedCodes"].append(pc_.connectionCode); });
  struct Case {
    const char* what;
    std::string guid;
    std::string code;
    PeerLookupError error;
    bool sent;  // whether a request reaches the cloud
  } cases[] = {
      {"unregistered GUID", kGuidB, pc_.connectionCode, PeerLookupError::kNotRegistered, true},
      {"restricted code", kGuidA, pc_.connectionCode, PeerLookupError::kRestricted, true},
      {"unknown code", kGuidA, "000000001", PeerLookupError::kUnknownCode, true},
      {"code that is no code", kGuidA, "12345678&x=1", PeerLookupError::kUnknownCode, false},
      {"no GUID", "", "123456789", PeerLookupError::kNotRegistered, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = cloud_.requests().size();
    const PeerLookupResult result = lookUpPeer(*viewer_, c.guid, c.code);
    EXPECT_EQ(result.error, c.error) << describe(result.error);
    EXPECT_EQ(result.retryAfterSeconds, -1);
    EXPECT_TRUE(result.peer.pcClientId.empty());
    EXPECT_EQ(cloud_.requests().size(), before + (c.sent ? 1 : 0));
  }
}

TEST_F(PeerLookupTest, EachGuidIsLimitedAndRecoversAsTokensComeBack) {
  registerViewer(kGuidA);
  registerViewer(kGuidB);
  // Two look-ups at once, then one a hundred minutes: the limit holds for
  // the whole test however slowly it runs.
  setLimit(2, 0.01, 100, 0.01);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(lookUpPeer(*viewer_, kGuidA, pc_.connectionCode).ok()) << i;
  const PeerLookupResult limited = lookUpPeer(*viewer_, kGuidA, pc_.connectionCode);
  EXPECT_EQ(limited.error, PeerLookupError::kRateLimited) << describe(limited.error);
  EXPECT_EQ(limited.retryAfterSeconds, 6000);  // one token in 100 minutes
  // Another device from the same address is not held back by A's limit.
  EXPECT_TRUE(lookUpPeer(*viewer_, kGuidB, pc_.connectionCode).ok());

  // The server's answer carries the wait at the envelope's root.
  Json::Value document;
  document["guid"] = kGuidA;
  document["code"] = pc_.connectionCode;
  long status = 0;
  const Json::Value envelope = test::parseJsonText(rawLookup(seal(document), &status));
  EXPECT_EQ(envelope["code"].asInt(), 4);
  EXPECT_EQ(envelope["msg"].asString(), "too many look-ups");
  EXPECT_EQ(envelope["retryAfter"].asInt(), 6000);

  // Ten tokens a second: a changed limit starts empty (no fresh burst), and
  // a token comes back within a tenth of a second.
  setLimit(2, 600, 100, 0.01);
  EXPECT_TRUE(test::waitUntil([&] { return lookUpPeer(*viewer_, kGuidA, pc_.connectionCode).ok(); }));
}

TEST_F(PeerLookupTest, OneAddressIsLimitedAcrossGuids) {
  registerViewer(kGuidA);
  registerViewer(kGuidB);
  registerViewer(kGuidC);
  setLimit(100, 0.01, 3, 0.01);
  EXPECT_TRUE(lookUpPeer(*viewer_, kGuidA, pc_.connectionCode).ok());
  EXPECT_TRUE(lookUpPeer(*viewer_, kGuidA, pc_.connectionCode).ok());
  EXPECT_TRUE(lookUpPeer(*viewer_, kGuidB, pc_.connectionCode).ok());
  // C has not asked before, but its address has asked three times.
  const PeerLookupResult result = lookUpPeer(*viewer_, kGuidC, pc_.connectionCode);
  EXPECT_EQ(result.error, PeerLookupError::kRateLimited) << describe(result.error);
  EXPECT_EQ(result.retryAfterSeconds, 6000);
  // An unregistered GUID from that address is held back just as well.
  EXPECT_EQ(lookUpPeer(*viewer_, kGuidB + std::string("0"), pc_.connectionCode).error, PeerLookupError::kRateLimited);
}

TEST_F(PeerLookupTest, BadParamsGetAClearRefusalAndTheServerGoesOn) {
  registerViewer(kGuidA);
  Json::Value notAnObject(Json::arrayValue);
  notAnObject.append(kGuidA);
  Json::Value guidNotText;
  guidNotText["guid"] = 5;
  guidNotText["code"] = pc_.connectionCode;
  struct Case {
    const char* what;
    std::string params;
    long status;
    int code;
  } cases[] = {
      {"not base64 of anything", "garbage", 400, 2},
      {"a broken escape", "%zz%", 400, 2},
      {"nothing", "", 400, 2},
      {"far too long", std::string(20000, 'A'), 400, 2},
      {"a wrong-sized cipher", base64Encode(std::string(100, 'x')), 400, 2},
      {"a right-sized cipher that does not open", urlEncode(base64Encode(std::string(128, 'x'))), 400, 2},
      {"a JSON array", seal(notAnObject), 400, 2},
      {"a GUID that is not text", seal(guidNotText), 200, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long status = 0;
    const Json::Value envelope = test::parseJsonText(rawLookup(c.params, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(envelope["code"].asInt(), c.code);
    EXPECT_FALSE(envelope["msg"].asString().empty());
    EXPECT_FALSE(envelope.isMember("data"));
  }
  EXPECT_TRUE(cloud_.running());
  EXPECT_TRUE(lookUpPeer(*viewer_, kGuidA, pc_.connectionCode).ok()) << cloud_.output();
}

// Answers the real cloud never gives, from a loopback server of the test's own.
TEST_F(PeerLookupTest, AnswersThatCannotBeUsedAreBadAnswers) {
  const std::string key = viewer_->getCloudResponseKey();
  auto sealed = [&](const Json::Value& data) {
    Json::Value envelope;
    envelope["code"] = 0;
    envelope["data"] = desSeal(key, base::writeStyledJson(data));
    return base::writeCompactJson(envelope);
  };
  Json::Value good;
  good["pcClientId"] = "pc-1";
  good["clientId"] = "ctl-1";
  good["endPoint"] = "127.0.0.1";
  good["port"] = 1883;
  auto with = [&](const char* member, Json::Value value) {
    Json::Value data = good;
    if (value.isNull()) {
      data.removeMember(member);
    } else {
      data[member] = value;
    }
    return sealed(data);
  };
  struct Case {
    const char* what;
    int status;
    std::string body;
    PeerLookupError error;
    int retryAfter;
  } cases[] = {
      {"usable", 200, sealed(good), PeerLookupError::kNone, -1},
      {"HTTP 500", 500, sealed(good), PeerLookupError::kUnreachable, -1},
      {"not JSON", 200, "<html>", PeerLookupError::kBadAnswer, -1},
      {"data not sealed", 200, R"({"code":0,"data":{"pcClientId":"pc-1"}})", PeerLookupError::kBadAnswer, -1},
      {"no PC client id", 200, with("pcClientId", Json::Value()), PeerLookupError::kBadAnswer, -1},
      {"no own client id", 200, with("clientId", Json::Value()), PeerLookupError::kBadAnswer, -1},
      {"client id a number", 200, with("pcClientId", 7), PeerLookupError::kBadAnswer, -1},
      {"port out of range", 200, with("port", 70000), PeerLookupError::kBadAnswer, -1},
      {"port a text", 200, with("port", "1883"), PeerLookupError::kBadAnswer, -1},
      {"huge text", 200, with("username", std::string(5000, 'u')), PeerLookupError::kBadAnswer, -1},
      {"cleanSession a text", 200, with("cleanSession", "yes"), PeerLookupError::kBadAnswer, -1},
      {"another code", 200, R"({"code":99,"msg":"?"})", PeerLookupError::kBadAnswer, -1},
      {"limited without a time", 200, R"({"code":4})", PeerLookupError::kRateLimited, 60},
      {"limited with a text time", 200, R"({"code":4,"retryAfter":"5"})", PeerLookupError::kRateLimited, 60},
      {"limited for ages", 200, R"({"code":4,"retryAfter":1000000000000})", PeerLookupError::kRateLimited, 86400},
      {"limited for no time", 200, R"({"code":4,"retryAfter":-3})", PeerLookupError::kRateLimited, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrcloud::HttpServer server([&](const zrcloud::HttpRequest&) {
      return zrcloud::HttpResponse{c.status, "application/json", c.body, {}};
    });
    ASSERT_TRUE(server.listen(0));
    viewer_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server.port()));
    const PeerLookupResult result = lookUpPeer(*viewer_, kGuidA, "123456789");
    EXPECT_EQ(result.error, c.error) << describe(result.error);
    EXPECT_EQ(result.retryAfterSeconds, c.retryAfter);
    server.stop();
  }
  viewer_->setCloudEndpoint("");
  EXPECT_EQ(lookUpPeer(*viewer_, kGuidA, "123456789").error, PeerLookupError::kUnreachable);
}

}  // namespace

}  // namespace cloud
