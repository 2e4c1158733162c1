/*
 * Tests the usage report the cloud module seals and uploads, using the fake cloud of
 * CloudTestBase. The fake records each arrival as its raw body, query and opened report.
 * reportUsage sends from its own thread, so tests poll the recorded reports with waitUntil.
 * buildUsageReportDocument gives the plain JSON, buildUsageReport the sealed text, and
 * sendUsageReport and uploadLog send synchronously. Sealing failures caused by a bad report key
 * are checked in the log text captured by logOf.
 */
#include "cloud/usage.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "cloud/sealing.h"
#include "cloud/system_info.h"
#include "tests/cloud/cloud_test_env.h"
#include "tests/support/wait_until.h"

namespace cloud {

namespace {

class UsageTest : public cloudtest::CloudTestBase {};

TEST_F(UsageTest, AReportArrivesSealedAndWrapped) {
  settings_->setCode("987654321");
  reportUsage(90101, *settings_);
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.usageReports().size() == 1; })) << cloud_.output();
  const Json::Value arrived = cloud_.usageReports()[0];

  // URL-encoded base64 with an encoded line end after every 76 characters.
  const std::string body = arrived["body"].asString();
  // No raw '+', '/', '=' or CR/LF may remain in the body, so the base64 padding, symbols and line
  // breaks must all be percent-encoded.
  EXPECT_EQ(body.find_first_of("+/=\r\n"), std::string::npos);
  const std::string base64 = urlDecode(body);
  // Each 76-character line plus its CR LF makes a 78-character stride, so breaks sit at offsets
  // 76, 154, 232 and so on.
  for (size_t at = 76; at < base64.size(); at += 78) {
    ASSERT_EQ(base64.substr(at, 2), "\r\n") << at;
  }
  EXPECT_NE(body.find("%0D%0A"), std::string::npos);
  EXPECT_EQ(arrived["query"].asString(), "type=36");

  const Json::Value& report = arrived["report"];
  EXPECT_EQ(report["menuid"].asInt(), 90101);
  EXPECT_EQ(report["connectionCode"].asString(), "987654321");
  EXPECT_EQ(report["clientbit"].asString(), "32");
  EXPECT_EQ(report["clientversion"].asString(), "1.0.32");
  EXPECT_EQ(report["type"].asInt(), 36);
  EXPECT_EQ(report["channelType"].asString(), "700001");
  EXPECT_EQ(report["clientPlatform"].asInt(), 6);
  EXPECT_EQ(report["pcProtocolVer"].asString(), "2.5.1");
  EXPECT_EQ(report["osversion"].asString(), getOsVersionTag());
  // 38 characters fits a braced GUID: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(report["clientSession"].asString().size(), 38u);
  EXPECT_TRUE(report["autoLockScreen"].isBool());
  EXPECT_TRUE(report["isBind"].isBool());
  for (const char* key :
       {"pcguid", "cpuInfo", "currentTime", "devQuantity", "deviceName", "graphicsInfo", "is64bit", "macAddress",
        "memoryInfo", "netCardInfo", "privateIP", "screenInfo", "systemOsVer", "userID", "verifyUpdate", "startingUp",
        "safetyVerifyType", "isFastRemoteEnabled", "fastRemoteVeifyType"}) {
    EXPECT_TRUE(report.isMember(key)) << key;
  }
}

// The upload thread owns its report: the settings it was read from may go
// at once (a window closing right after a click).
TEST_F(UsageTest, AReportOutlivesTheSettingsItWasReadFrom) {
  settings_->setCode("111222333");
  reportUsage(90102, *settings_);
  // Resetting settings_ before the report arrives checks that the menu id and code still reach the
  // cloud afterwards.
  settings_.reset();
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.usageReports().size() == 1; })) << cloud_.output();
  EXPECT_EQ(cloud_.usageReports()[0]["report"]["menuid"].asInt(), 90102);
  EXPECT_EQ(cloud_.usageReports()[0]["report"]["connectionCode"].asString(), "111222333");
}

TEST_F(UsageTest, OneClientSessionPerRun) {
  Json::Value first = buildUsageReportDocument(90000, *settings_);
  Json::Value second = buildUsageReportDocument(90201, *settings_);
  // Two builds in one run share the session and OS tag, and the session keeps its leading brace,
  // unlike pcguid.
  EXPECT_EQ(first["clientSession"], second["clientSession"]);
  EXPECT_EQ(first["osversion"], second["osversion"]);
  EXPECT_EQ(first["clientSession"].asString().front(), '{');
}

TEST_F(UsageTest, FastRemoteFieldsFollowTheApprovalSettings) {
  struct {
    bool agree, enter;
    int type;
  } cases[] = {{true, true, 3}, {false, true, 1}, {true, false, 2}, {false, false, 0}};
  for (const auto& c : cases) {
    settings_->setAgree_Verify(c.agree);
    settings_->setEnter_VerifyCode(c.enter);
    Json::Value report;
    // The sealed text is opened with the fake cloud's report key before parsing, so this also
    // checks which key buildUsageReport seals with.
    ASSERT_TRUE(base::parseJson(desOpen(cloud_.reportKey(), buildUsageReport(90000, *settings_)), &report));
    EXPECT_EQ(report["fastRemoteVeifyType"].asInt(), c.type) << c.agree << c.enter;
    EXPECT_EQ(report["isFastRemoteEnabled"].asBool(), c.agree);
  }
}

TEST_F(UsageTest, PcGuidIsReadButNeverMade) {
  // The report reads the stored GUID without creating one: empty before, and after a braced GUID
  // is stored the report carries it unbraced.
  EXPECT_EQ(buildUsageReportDocument(90000, *settings_)["pcguid"].asString(), "");
  EXPECT_EQ(readRegistryGuid("SOFTWARE\\ZentriRemoteLite"), "");
  writeRegistryGuid("SOFTWARE\\ZentriRemoteLite", "{01234567-89AB-4CDE-8F01-23456789ABCD}");
  EXPECT_EQ(buildUsageReportDocument(90000, *settings_)["pcguid"].asString(), "01234567-89AB-4CDE-8F01-23456789ABCD");
}

TEST_F(UsageTest, AReportThatCannotBeSealedIsNotSent) {
  EXPECT_TRUE(sendUsageReport(90000, *settings_));
  ASSERT_EQ(cloud_.usageReports().size(), 1u);
  // Counts the log-service marker in the fake cloud's output, taken as one per received log
  // request, so extra requests would show up.
  const auto logRequests = [&] {
    const std::string output = cloud_.output();
    size_t count = 0;
    for (size_t at = output.find("zr-cloud log:"); at != std::string::npos; at = output.find("zr-cloud log:", at + 1)) {
      ++count;
    }
    return count;
  };
  const size_t before = logRequests();
  // Both a short key and an empty key must stop the send, and each must log a message naming
  // ReportKey.
  for (const char* key : {"short", ""}) {
    settings_->setCloudReportKey(key);
    std::string log = logOf([&] { EXPECT_FALSE(sendUsageReport(90000, *settings_)) << key; });
    EXPECT_NE(log.find("\"ReportKey\""), std::string::npos) << log;
  }
  EXPECT_EQ(logRequests(), before) << "no request, not even an empty one";
}

TEST_F(UsageTest, UploadFailuresReturnFalse) {
  EXPECT_TRUE(uploadLog(buildUsageReport(90000, *settings_), *settings_));
  EXPECT_FALSE(uploadLog("not a sealed report", *settings_));  // the log service answers 400
  settings_->setCloudReportKey("short");
  std::string log = logOf([&] { EXPECT_EQ(buildUsageReport(90000, *settings_), ""); });
  EXPECT_NE(log.find("\"ReportKey\" is too short"), std::string::npos) << log;
  // With the fake cloud stopped, the upload cannot connect and also returns false.
  cloud_.stop();
  EXPECT_FALSE(uploadLog("x", *settings_));
}

}  // namespace

}  // namespace cloud
