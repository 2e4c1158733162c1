/*
 * Builds a JSON snapshot of this PC and its settings, seals it with the report key from a
 * CloudConfig read fresh on each call, and posts it to the log endpoint. Two values stay fixed for
 * the process. The rest are queried again for every report. sendUsageReport and uploadLog work on
 * the calling thread. reportUsage seals on the calling thread, then hands its own copies of the
 * URL and text to a detached thread.
 */
#include "cloud/usage.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "cloud/client_version.h"
#include "cloud/cloud_config.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"
#include "cloud/system_info.h"

namespace cloud {

namespace {

struct ProcessValues {
  std::string osVersion;
  std::string clientSession;
};

// call_once lets the first caller on any thread fill both values. A concurrent caller waits for
// that, and every later caller reads the same pair.
const ProcessValues& processValues() {
  static std::once_flag once;
  static ProcessValues values;
  std::call_once(once, [] {
    values.osVersion = getOsVersionTag();
    values.clientSession = newGuid();
  });
  return values;
}

// An unusable key yields an empty string, which every caller takes to mean nothing is sent.
std::string sealReport(int menuId, const settings::Settings& settings, const CloudConfig& config) {
  const std::string key = checkedReportKey(config);
  if (key.empty()) return {};
  return desSeal(key, base::writeStyledJson(buildUsageReportDocument(menuId, settings)));
}

// A fresh client serves each post, with 5 s to connect and 30 s in all.
bool post(const std::string& url, const std::string& text) {
  HttpClient client;
  client.setTimeouts(5, 30);
  return client.post(url, text.data(), text.size());
}

// An empty endpoint means no request is made at all.
bool upload(const std::string& text, const CloudConfig& config) {
  const std::string url = checkedLogEndpoint(config);
  return !url.empty() && post(url, text);
}

}  // namespace

Json::Value buildUsageReportDocument(int menuId, const settings::Settings& settings) {
  const ProcessValues& process = processValues();
  Json::Value report(Json::objectValue);
  report["clientbit"] = "32";
  report["pcguid"] = readRegistryGuid(kInstallationRegistryKey);
  report["clientversion"] = kClientVersion;
  report["osversion"] = process.osVersion;
  report["clientSession"] = process.clientSession;
  report["type"] = 36;
  report["channelType"] = "700001";
  report["clientPlatform"] = kClientPlatform;
  report["connectionCode"] = settings.getCode();
  report["cpuInfo"] = getCpuInfo();
  // Seconds since the epoch, stored as a 64-bit integer.
  report["currentTime"] = Json::Int64(std::time(nullptr));
  report["devQuantity"] = 0;
  report["deviceName"] = getComputerName();
  report["graphicsInfo"] = getGraphicsInfo();
  report["is64bit"] = isWow64() ? 1 : 0;
  std::string mac;
  // The result is ignored: with no 6-byte adapter, mac stays empty and "" is reported.
  getMacAddress(&mac);
  report["macAddress"] = mac;
  report["memoryInfo"] = getMemoryInfo();
  report["menuid"] = menuId;
  report["netCardInfo"] = getNetCardInfo();
  report["pcProtocolVer"] = kProtocolVersion;
  report["privateIP"] = getPrivateIp();
  report["screenInfo"] = getScreenInfo();
  report["systemOsVer"] = getSystemOsVer();
  report["userID"] = "";
  report["verifyUpdate"] = settings.getVerifyCodeUpdateType();
  report["autoLockScreen"] = true;
  report["startingUp"] = 2;
  report["safetyVerifyType"] = 1;
  report["isBind"] = false;
  // The approval switches are the settings keys [sys] "Agree_Verify" and
  // "Enter_VerifyCode".
  const bool agree = settings.getAgree_Verify();
  const bool enter = settings.getEnter_VerifyCode();
  report["isFastRemoteEnabled"] = agree;
  // Worked mapping: both switches on gives 3, only Enter_VerifyCode gives 1, only Agree_Verify
  // gives 2, neither gives 0.
  report["fastRemoteVeifyType"] = agree && enter ? 3 : enter ? 1 : agree ? 2 : 0;
  return report;
}

std::string buildUsageReport(int menuId, const settings::Settings& settings) {
  return sealReport(menuId, settings, CloudConfig::read(settings));
}

bool uploadLog(const std::string& text, const settings::Settings& settings) {
  return upload(text, CloudConfig::read(settings));
}

bool sendUsageReport(int menuId, const settings::Settings& settings) {
  const CloudConfig config = CloudConfig::read(settings);
  // A report that could not be sealed (the key is unusable, logged there)
  // is not sent at all: an empty body would only be a request that fails.
  const std::string report = sealReport(menuId, settings, config);
  // Short-circuit: upload, and with it the endpoint check, runs only for a non-empty sealed
  // report.
  return !report.empty() && upload(report, config);
}

void reportUsage(int menuId, const settings::Settings& settings) {
  const CloudConfig config = CloudConfig::read(settings);
  std::string report = sealReport(menuId, settings, config);
  if (report.empty()) return;
  std::string url = checkedLogEndpoint(config);
  if (url.empty()) return;
  // The lambda owns moved copies, so the detached thread needs neither settings nor config; post's
  // result is dropped.
  std::thread([url = std::move(url), report = std::move(report)] { post(url, report); }).detach();
}

}  // namespace cloud
