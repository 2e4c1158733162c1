#include "cloud/usage.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "cloud/cloud_config.h"
#include "cloud/http_client.h"
#include "cloud/sealing.h"
#include "cloud/system_info.h"

namespace cloud {

namespace {

constexpr char kRegistryKey[] = "SOFTWARE\\ZentriRemoteLite";

struct ProcessValues {
  std::string osVersion;
  std::string clientSession;
};

const ProcessValues& processValues() {
  static std::once_flag once;
  static ProcessValues values;
  std::call_once(once, [] {
    values.osVersion = getOsVersionTag();
    values.clientSession = newGuid();
  });
  return values;
}

}  // namespace

Json::Value buildUsageReportDocument(int menuId, const settings::Settings& settings) {
  const ProcessValues& process = processValues();
  Json::Value report(Json::objectValue);
  report["clientbit"] = "32";
  report["pcguid"] = readRegistryGuid(kRegistryKey);
  report["clientversion"] = "1.0.32";
  report["osversion"] = process.osVersion;
  report["clientSession"] = process.clientSession;
  report["type"] = 36;
  report["channelType"] = "700001";
  report["clientPlatform"] = 6;
  report["connectionCode"] = settings.getCode();
  report["cpuInfo"] = getCpuInfo();
  report["currentTime"] = Json::Int64(std::time(nullptr));
  report["devQuantity"] = 0;
  report["deviceName"] = getComputerName();
  report["graphicsInfo"] = getGraphicsInfo();
  report["is64bit"] = isWow64() ? 1 : 0;
  std::string mac;
  getMacAddress(&mac);
  report["macAddress"] = mac;
  report["memoryInfo"] = getMemoryInfo();
  report["menuid"] = menuId;
  report["netCardInfo"] = getNetCardInfo();
  report["pcProtocolVer"] = "2.5.1";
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
  report["fastRemoteVeifyType"] = agree && enter ? 3 : enter ? 1 : agree ? 2 : 0;
  return report;
}

std::string buildUsageReport(int menuId, const settings::Settings& settings) {
  const std::string key = cloudReportKey(settings);
  if (key.empty()) return {};
  return desSeal(key, base::writeStyledJson(buildUsageReportDocument(menuId, settings)));
}

bool uploadLog(const std::string& text, const settings::Settings& settings) {
  const std::string url = cloudLogEndpoint(settings);
  if (url.empty()) return false;
  HttpClient client;
  client.setTimeouts(5, 30);
  return client.post(url, text.data(), text.size());
}

void reportUsage(int menuId, const settings::Settings& settings) {
  std::thread([menuId, &settings] { uploadLog(buildUsageReport(menuId, settings), settings); }).detach();
}

}  // namespace cloud
