/*
 * Tests the client side of cloud registration against a test cloud server: getConnectCode's two
 * request forms, what it sends and stores, and how refusals, unreadable answers and bad codes fail
 * while leaving the device and stored code unchanged. GetConnectCodeTest uses the shared fixture,
 * so each case starts with a running server, fresh settings and a private state directory holding
 * the registry GUID. Some cases point the endpoint at a local HttpServer that returns crafted
 * answers instead. The remaining tests call isConnectionCode, fromJson, toJson, formatCode and
 * deviceTypeText directly, with no server.
 */
#include "cloud/device.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/json.h"
#include "cloud/sealing.h"
#include "cloud/system_info.h"
#include "server/cloud/http_server.h"
#include "tests/cloud/cloud_test_env.h"

namespace cloud {

namespace {

using cloudtest::CloudTestBase;

// A named fixture so the registration cases share CloudTestBase's server, settings and log
// capture.
class GetConnectCodeTest : public CloudTestBase {};

TEST_F(GetConnectCodeTest, FirstRegistrationSendsTheFirstFormAndStoresTheCode) {
  Device device;
  ASSERT_TRUE(getConnectCode(device, *settings_)) << cloud_.output();
  EXPECT_EQ(device.connectionCode.size(), 9u);
  EXPECT_EQ(settings_->getCode(), device.connectionCode);
  EXPECT_GT(device.id, 0);
  EXPECT_FALSE(device.mqttClientId.empty());
  EXPECT_EQ(device.publicIp, "127.0.0.1");
  EXPECT_TRUE(device.online);

  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // No code is stored yet, so the first form carries an empty code parameter.
  EXPECT_EQ(requests[0]["query"].asString(), "platform=8&pcvs=1.0.32&code=");
  const Json::Value& sent = requests[0]["params"];
  EXPECT_EQ(sent["clientPlatform"].asInt(), 6);
  EXPECT_EQ(sent["guid"].asString().size(), 36u);
  // The GUID sent is the one kept under this registry key, which the fixture's private state
  // directory holds.
  EXPECT_EQ(sent["guid"].asString(), readRegistryGuid("SOFTWARE\\ZentriRemoteLite"));
  // The first form spells the key reMark; the second form, checked in the next test, spells it
  // remark.
  EXPECT_TRUE(sent["info"].isMember("reMark"));
  EXPECT_FALSE(sent["info"].isMember("remark"));
  EXPECT_EQ(sent["info"]["pcvs"].asString(), "1.0.32");
  EXPECT_EQ(sent["info"]["protocolVersion"].asString(), "2.5.1");
  EXPECT_EQ(sent["info"]["relayApiVer"].asInt(), 2);
}

TEST_F(GetConnectCodeTest, AKnownRecordSendsTheSecondFormWithTheStoredCode) {
  Device device;
  ASSERT_TRUE(getConnectCode(device, *settings_));
  const std::string code = device.connectionCode;
  // The second call has a stored code and a guid, so its query carries that code and its params
  // carry id and info.remark.
  device.guid = readRegistryGuid("SOFTWARE\\ZentriRemoteLite");
  device.remark = "kitchen";
  ASSERT_TRUE(getConnectCode(device, *settings_));
  EXPECT_EQ(device.connectionCode, code);  // the cloud keeps a known device's code

  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["query"].asString(), "platform=8&pcvs=1.0.32&code=" + code);
  const Json::Value& sent = requests[1]["params"];
  EXPECT_EQ(sent["guid"].asString(), device.guid);
  EXPECT_EQ(sent["info"]["remark"].asString(), "kitchen");
  EXPECT_EQ(sent["info"]["connectionCode"].asString(), code);
  EXPECT_FALSE(sent["info"].isMember("reMark"));
  EXPECT_TRUE(sent.isMember("id"));
}

TEST_F(GetConnectCodeTest, RefusalsAndFailuresLogAndStoreNothing) {
  settings_->setCode("555666777");
  // With generatorRefusal set, the server answers with a nonzero envelope code and this message.
  // The log joins message, code and text with no spaces: "refused" and 2 give
  // "refused2getConnectCode failed".
  cloud_.updateConfig([](Json::Value& config) {
    config["behaviour"]["generatorRefusal"]["code"] = 2;
    config["behaviour"]["generatorRefusal"]["msg"] = "refused";
  });
  Device device;
  std::string log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
  EXPECT_NE(log.find("refused2getConnectCode failed"), std::string::npos) << log;
  EXPECT_EQ(settings_->getCode(), "555666777");
  EXPECT_EQ(device.connectionCode, "");

  cloud_.updateConfig([](Json::Value& config) { config["behaviour"]["generatorRefusal"]["code"] = 0; });
  // A wrong response key leaves the sealed data unopenable, which is logged as a JSON parse
  // failure.
  settings_->setCloudResponseKey("a-response-key-that-is-not-it");
  log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
  EXPECT_NE(log.find("Can not parse Json file!"), std::string::npos) << log;
  EXPECT_EQ(settings_->getCode(), "555666777");

  // With the server stopped, the expected line is "] ", then the calling thread's id from gettid,
  // then the message.
  cloud_.stop();
  log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
  EXPECT_NE(log.find("] " + std::to_string(gettid()) + "getConnectCode failed"), std::string::npos) << log;
}

TEST_F(GetConnectCodeTest, AnswerThatIsNotJsonLogsZero) {
  // A 200 answer of plain text yields 0 in front of the message.
  zrcloud::HttpServer server([](const zrcloud::HttpRequest&) {
    return zrcloud::HttpResponse{200, "text/plain", "this is not json", {}};
  });
  ASSERT_TRUE(server.listen(0));
  settings_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server.port()));
  Device device;
  std::string log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
  EXPECT_NE(log.find("] 0getConnectCode failed"), std::string::npos) << log;
}

// Answers that open but lack what registration needs: a connection code of
// digits (it is stored and goes back into every later URL) and the "info"
// record. Each is a failure that stores nothing and leaves the record alone.
TEST_F(GetConnectCodeTest, AnAnswerWithoutAUsableCodeOrRecordChangesNothing) {
  // Answers are sealed with the response key the settings hold, so getConnectCode can open them.
  const std::string responseKey = settings_->getCloudResponseKey();
  // Set by the test between requests, read by the server's thread.
  std::mutex mutex;
  Json::Value data;
  Json::Value envelopeCode = 0;
  // Each request gets the current data sealed into an envelope with the current envelope code. The
  // mutex keeps the handler from reading them while the loop rewrites them.
  zrcloud::HttpServer server([&](const zrcloud::HttpRequest&) {
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value envelope;
    envelope["code"] = envelopeCode;
    envelope["data"] = desSeal(responseKey, base::writeStyledJson(data));
    return zrcloud::HttpResponse{200, "application/json", base::writeCompactJson(envelope), {}};
  });
  ASSERT_TRUE(server.listen(0));
  settings_->setCloudEndpoint("http://127.0.0.1:" + std::to_string(server.port()));

  Json::Value goodInfo;
  goodInfo["deviceName"] = "from the cloud";
  struct {
    const char* name;
    Json::Value code;
    Json::Value info;
    const char* logged;
    // Cases that leave this out get 0, so only the data decides them. The first three fail on the
    // envelope alone: the texts "0" and "2" both log 0, and 4294967296, one past the 32-bit
    // unsigned range, is logged whole.
    Json::Value envelopeCode = 0;
  } cases[] = {
      {"envelope code a text", "123456789", goodInfo, "0getConnectCode failed", "0"},
      {"envelope code a text two", "123456789", goodInfo, "0getConnectCode failed", "2"},
      {"envelope code beyond 32 bits", "123456789", goodInfo, "4294967296getConnectCode failed",
       Json::Int64(4294967296)},
      {"blank inside", "123 456", goodInfo, "connection code is not a number"},
      {"query characters", "1&platform=9#", goodInfo, "connection code is not a number"},
      {"empty", "", goodInfo, "connection code is not a number"},
      {"letter", "12a", goodInfo, "connection code is not a number"},
      {"sign", "-123", goodInfo, "connection code is not a number"},
      {"missing", Json::Value(), goodInfo, "connection code is not a number"},
      {"too long", std::string(kMaxConnectionCodeLength + 1, '1'), goodInfo, "connection code is not a number"},
      {"info null", "123456789", Json::Value(), "no \"info\" record"},
      {"info a text", "123456789", "info", "no \"info\" record"},
  };
  // Each case resets the stored code and a device with known fields, then checks that the failure
  // left all of them as they were.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->setCode("555666777");
    // The lock is released before the call, because the server's handler takes the same mutex to
    // answer; holding it would block that answer.
    std::unique_lock<std::mutex> lock(mutex);
    // data is rebuilt from an empty object each time, so no code or info from an earlier case can
    // remain. A missing code is left out, not set to null.
    data = Json::Value(Json::objectValue);
    data["id"] = 42;
    data["clientId"] = "other-client";
    if (!c.code.isNull()) data["code"] = c.code;
    data["info"] = c.info;
    envelopeCode = c.envelopeCode;
    lock.unlock();
    Device device;
    device.id = 3;
    device.deviceName = "kept";
    device.connectionCode = "555666777";
    std::string log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(settings_->getCode(), "555666777");
    EXPECT_EQ(device.id, 3);
    EXPECT_EQ(device.deviceName, "kept");
    EXPECT_EQ(device.connectionCode, "555666777");
    // mqttClientId stays empty, so the answer's clientId "other-client" was not taken either.
    EXPECT_EQ(device.mqttClientId, "");
  }

  // The same answer with a code of digits is taken whole, and the code goes
  // back in the next request's URL.
  std::unique_lock<std::mutex> lock(mutex);
  // data still holds id 42 and clientId from the last case; only code and info change. "000123456"
  // is all digits, so its leading zeros are kept and stored as they are.
  data["code"] = "000123456";
  data["info"] = goodInfo;
  envelopeCode = 0;
  lock.unlock();
  Device device;
  ASSERT_TRUE(getConnectCode(device, *settings_));
  EXPECT_EQ(device.connectionCode, "000123456");
  EXPECT_EQ(device.id, 42);
  EXPECT_EQ(device.deviceName, "from the cloud");
  EXPECT_EQ(settings_->getCode(), "000123456");
}

// isConnectionCode accepts any run of ASCII digits, including a lone "0" and all zeros. It refuses
// spaces, query characters, letters, signs, fullwidth digits and a trailing newline.
TEST(DeviceCode, OnlyDecimalDigitsAreAConnectionCode) {
  for (const char* code : {"0", "123456789", "000000000"}) EXPECT_TRUE(isConnectionCode(code)) << code;
  for (const char* code : {"", "123 456", "1&platform=9#", "12a", "+1", "１２３", "12\n"}) {
    EXPECT_FALSE(isConnectionCode(code)) << code;
  }
  // The length bound is inclusive: kMaxConnectionCodeLength nines pass, one more fails.
  EXPECT_TRUE(isConnectionCode(std::string(kMaxConnectionCodeLength, '9')));
  EXPECT_FALSE(isConnectionCode(std::string(kMaxConnectionCodeLength + 1, '9')));
}

TEST_F(GetConnectCodeTest, AStoredCodeIsSentEncoded) {
  // A settings file edited by hand cannot add a query parameter either.
  settings_->setCode("1&platform=9#");
  Device device;
  ASSERT_TRUE(getConnectCode(device, *settings_)) << cloud_.output();
  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The stored text is percent-encoded in the query: & becomes %26, = becomes %3D and # becomes
  // %23, so it stays one code value.
  EXPECT_EQ(requests[0]["query"].asString(), "platform=8&pcvs=1.0.32&code=1%26platform%3D9%23");
  EXPECT_TRUE(isConnectionCode(settings_->getCode())) << "the cloud's code replaced it";
}

TEST_F(GetConnectCodeTest, MissingCloudSettingsFailWithAClearLine) {
  // An empty endpoint fails before any request is made, as the empty request list below shows.
  settings_->setCloudEndpoint("");
  Device device;
  std::string log = logOf([&] { EXPECT_FALSE(getConnectCode(device, *settings_)); });
  EXPECT_NE(log.find("\"Endpoint\" is empty"), std::string::npos) << log;
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(GetConnectCodeTest, TheFirstFormDescribesTheScreenTheToolkitReports) {
  // The screen source is reset right after setDeviceData, so the replacement does not outlive this
  // test.
  setScreenInfoSource([] { return std::string("2560x1440"); });
  Json::Value root;
  setDeviceData(root, *settings_);
  setScreenInfoSource({});
  EXPECT_EQ(root["info"]["screenInfo"].asString(), "2560x1440");
}

TEST(DeviceJson, FromJsonReadsTheAnswer) {
  Json::Value answer;
  answer["id"] = 7;
  answer["code"] = "123456789";
  answer["clientId"] = "pc-1";
  // online and bind arrive as the numbers 1 and 0 and are read as booleans.
  answer["online"] = 1;
  answer["bind"] = 0;
  Json::Value& info = answer["info"];
  info["id"] = 99;
  info["pcvs"] = "1.0.1";
  info["version"] = "1.0.2";
  info["pcProtocolVer"] = "2.5.0";
  info["is64bit"] = 1;
  info["isLockScreen"] = true;
  info["deviceName"] = "pc";
  info["addTime"] = Json::Int64(1700000000123);
  info["groupId"] = "not a number";  // wrong types read as the default, never throw
  info["macAddress"] = Json::Value(Json::arrayValue);
  Device device;
  ASSERT_TRUE(fromJson(&device, answer));
  EXPECT_EQ(device.id, 7);
  EXPECT_EQ(device.connectionCode, "123456789");
  EXPECT_EQ(device.mqttClientId, "pc-1");
  EXPECT_TRUE(device.online);
  EXPECT_FALSE(device.bind);
  EXPECT_EQ(device.version, "1.0.2");
  EXPECT_EQ(device.protocolVersion, "2.5.0");
  EXPECT_TRUE(device.is64bit);
  EXPECT_TRUE(device.isLockScreen);
  // The answer gives no relay version, yet the device reads 2.
  EXPECT_EQ(device.relayProtocolVer, 2);
  EXPECT_EQ(device.addTime, 1700000000123);
  EXPECT_EQ(device.groupId, 0);
  EXPECT_EQ(device.macAddress, "");

  // Each refused input below leaves the device as it was: a null or text answer, no info, info
  // that is null, text or an array, and a null device pointer.
  Device untouched;
  untouched.deviceName = "same";
  EXPECT_FALSE(fromJson(&untouched, Json::Value()));
  Json::Value noInfo;
  noInfo["id"] = 3;
  EXPECT_FALSE(fromJson(&untouched, noInfo));
  for (const Json::Value& info : {Json::Value(), Json::Value("text"), Json::Value(Json::arrayValue)}) {
    noInfo["info"] = info;
    EXPECT_FALSE(fromJson(&untouched, noInfo)) << info;
  }
  EXPECT_FALSE(fromJson(&untouched, Json::Value("text")));
  EXPECT_FALSE(fromJson(nullptr, answer));
  EXPECT_EQ(untouched.deviceName, "same");
  EXPECT_EQ(untouched.id, 0);
}

TEST(DeviceJson, ToJsonWritesTheSecondForm) {
  Device device;
  device.id = 5;
  device.is64bit = true;
  device.relayProtocolVer = 3;
  device.mqttClientId = "pc-9";
  device.remark = "r";
  Json::Value root;
  // toJson writes id at the top and the rest under info. is64bit is written as a JSON bool, and
  // publicIpAddress is left out.
  toJson(device, root);
  EXPECT_EQ(root["id"].asInt(), 5);
  EXPECT_TRUE(root["info"]["is64bit"].isBool());
  EXPECT_EQ(root["info"]["relayVersion"].asInt(), 3);
  EXPECT_EQ(root["info"]["mqttClientId"].asString(), "pc-9");
  EXPECT_EQ(root["info"]["remark"].asString(), "r");
  EXPECT_FALSE(root["info"].isMember("publicIpAddress"));

  // A negative id is left out entirely, not written.
  device.id = -1;
  Json::Value negative;
  toJson(device, negative);
  EXPECT_FALSE(negative.isMember("id"));
}

// formatCode groups digits in threes from the left with single spaces: "1234567" gives "123 456
// 7", and "12" stays as it is.
TEST(DeviceText, FormatCodeAndDeviceTypeText) {
  EXPECT_EQ(formatCode(""), u"");
  EXPECT_EQ(formatCode("123456789"), u"123 456 789");
  EXPECT_EQ(formatCode("1234567"), u"123 456 7");
  EXPECT_EQ(formatCode("12"), u"12");
  EXPECT_EQ(formatCode("1234"), u"123 4");

  // "pc:win" and "dws" get the same label as an empty type, and "mac" gets an empty label.
  struct {
    const char* type;
    const char* label;
  } cases[] = {{"", "远程主机"}, {"pc:win", "远程主机"}, {"android", "Android设备"}, {"ios", "iOS设备"},
               {"mac", ""},      {"dws", "远程主机"}};
  for (const auto& c : cases) EXPECT_EQ(deviceTypeText(c.type), c.label) << c.type;
}

}  // namespace

}  // namespace cloud
