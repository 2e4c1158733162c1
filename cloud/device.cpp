/*
 * Builds the device documents sent at registration and reads the cloud's record back.
 * getConnectCode picks one of three documents: a controller's short description, setDeviceData's
 * fresh description of this PC, or toJson of the stored record. It adds the GUID, sends the
 * document through requestCloud and, on a valid answer, fills the record with fromJson and stores
 * the new connection code in the settings. The remaining functions check and format connection
 * codes and map a peer's device-type text to a kind and a label.
 */
#include "cloud/device.h"

#include <unistd.h>
#include <ctime>

#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "cloud/client_version.h"
#include "cloud/cloud_request.h"
#include "cloud/system_info.h"

namespace cloud {

std::string deviceGuid() {
  // A stored GUID is reused as it is, so each registration of this installation sends the same
  // one.
  std::string guid = readRegistryGuid(kInstallationRegistryKey);
  if (!guid.empty()) return guid;
  std::string braced = newGuid();
  // The braced form from newGuid is what gets written; the caller receives it with the braces
  // stripped, and the write's outcome is not checked.
  writeRegistryGuid(kInstallationRegistryKey, braced);
  return stripBraces(braced);
}

void setDeviceData(Json::Value& root, const settings::Settings& settings) {
  LOG(INFO) << "setDeviceData BEGIN";
  root["guid"] = deviceGuid();
  root["clientPlatform"] = kClientPlatform;
  Json::Value info(Json::objectValue);
  std::string mac;
  getMacAddress(&mac);
  info["macAddress"] = mac;
  info["deviceName"] = getComputerName();
  info["privateIP"] = getPrivateIp();
  info["startTime"] = 0;
  // addTime is the current time in seconds since the epoch; startTime and lastConnectTime go out
  // as 0 in this first form.
  info["addTime"] = Json::Int64(std::time(nullptr));
  info["lastConnectTime"] = 0;
  info["reMark"] = "";
  info["systemOsVer"] = getSystemOsVer();
  info["is64bit"] = isNativeOs64() ? 1 : 0;
  info["cpuInfo"] = getCpuInfo();
  info["graphicsInfo"] = getGraphicsInfo();
  info["netCardInfo"] = getNetCardInfo();
  info["memoryInfo"] = getMemoryInfo();
  info["screenInfo"] = getScreenInfo();
  info["pcvs"] = kClientVersion;
  info["relayApiVer"] = 2;
  info["clientPlatform"] = kClientPlatform;
  info["clientId"] = settings.getClientId();
  // The protocol version goes out under both "protocolVersion" and "pcProtocolVer", and the
  // platform goes out both here and at the top level.
  info["protocolVersion"] = kProtocolVersion;
  info["pcProtocolVer"] = kProtocolVersion;
  root["info"] = info;
}

void toJson(const Device& device, Json::Value& root) {
  // A negative id leaves "id" out of the document entirely.
  if (device.id >= 0) root["id"] = device.id;
  Json::Value info(Json::objectValue);
  info["macAddress"] = device.macAddress;
  info["deviceName"] = device.deviceName;
  info["clientPlatform"] = device.clientPlatform;
  info["privateIP"] = device.privateIP;
  info["publicIp"] = device.publicIp;
  info["connectionCode"] = device.connectionCode;
  info["addTime"] = Json::Int64(device.addTime);
  info["lastConnectTime"] = Json::Int64(device.lastConnectTime);
  info["remark"] = device.remark;
  info["version"] = device.version;
  info["protocolVersion"] = device.protocolVersion;
  info["systemOsVer"] = device.systemOsVer;
  info["is64bit"] = device.is64bit;
  info["cpuInfo"] = device.cpuInfo;
  info["graphicsInfo"] = device.graphicsInfo;
  info["netCardInfo"] = device.netCardInfo;
  info["memoryInfo"] = device.memoryInfo;
  info["screenInfo"] = device.screenInfo;
  info["hardDiskInfo"] = device.hardDiskInfo;
  info["baseBoardInfo"] = device.baseBoardInfo;
  info["mqttClientId"] = device.mqttClientId;
  info["relayVersion"] = device.relayProtocolVer;
  info["isLockScreen"] = device.isLockScreen;
  info["isLockClient"] = device.isLockClient;
  info["isClientVersionStopUse"] = device.isClientVersionStopUse;
  info["startTime"] = Json::Int64(device.startTime);
  info["lastLoginTime"] = Json::Int64(device.lastLoginTime);
  info["lastLoginIp"] = device.lastLoginIp;
  info["lastLoginIpAddress"] = device.lastLoginIpAddress;
  root["info"] = info;
}

bool fromJson(Device* device, const Json::Value& answer) {
  // "info": null is no record at all; reading it would reset every field.
  const Json::Value* infoMember = base::jsonMember(answer, "info");
  if (!device || !infoMember || !infoMember->isObject()) return false;
  const Json::Value& info = *infoMember;
  Device& d = *device;
  // The id inside "info" is read first, and the top-level "id" replaces it when present; when
  // either is missing, the earlier value is kept.
  d.id = base::jsonInt(info, "id", d.id);
  d.id = base::jsonInt(answer, "id", d.id);
  d.macAddress = base::jsonString(info, "macAddress");
  d.deviceName = base::jsonString(info, "deviceName");
  // Fields read without a fallback take the helper's default when the member is missing, so each
  // call overwrites them. clientPlatform falls back to 6 and relayProtocolVer to 2, matching the
  // struct defaults.
  d.clientPlatform = base::jsonInt(info, "clientPlatform", 6);
  d.privateIP = base::jsonString(info, "privateIP");
  d.publicIp = base::jsonString(info, "publicIp");
  d.publicIpAddress = base::jsonString(info, "publicIpAddress");
  d.publicIpIsp = base::jsonString(info, "publicIpIsp");
  // The connection code, the signalling client id, "online" and "bind" come from the answer's top
  // level, not from "info".
  d.connectionCode = base::jsonString(answer, "code");
  d.addTime = base::jsonInt64(info, "addTime");
  d.lastConnectTime = base::jsonInt64(info, "lastConnectTime");
  d.remark = base::jsonString(info, "remark");
  // "pcvs" is read first and "version" overrides it when present; the protocol version follows the
  // same pattern with "pcProtocolVer" and "protocolVersion".
  d.version = base::jsonString(info, "pcvs");
  d.version = base::jsonString(info, "version", d.version);
  d.protocolVersion = base::jsonString(info, "pcProtocolVer");
  d.protocolVersion = base::jsonString(info, "protocolVersion", d.protocolVersion);
  d.systemOsVer = base::jsonString(info, "systemOsVer");
  // Only the number 1 counts as 64-bit, while the lock flags below take any nonzero value as true.
  d.is64bit = base::jsonInt64(info, "is64bit") == 1;
  d.cpuInfo = base::jsonString(info, "cpuInfo");
  d.graphicsInfo = base::jsonString(info, "graphicsInfo");
  d.netCardInfo = base::jsonString(info, "netCardInfo");
  d.memoryInfo = base::jsonString(info, "memoryInfo");
  d.screenInfo = base::jsonString(info, "screenInfo");
  d.hardDiskInfo = base::jsonString(info, "hardDiskInfo");
  d.baseBoardInfo = base::jsonString(info, "baseBoardInfo");
  d.mqttClientId = base::jsonString(answer, "clientId");
  d.relayProtocolVer = base::jsonInt(info, "relayProtocolVer", 2);
  d.isLockScreen = base::jsonInt(info, "isLockScreen") != 0;
  d.isLockClient = base::jsonInt(info, "isLockClient") != 0;
  d.isClientVersionStopUse = base::jsonInt(info, "isClientVersionStopUse") != 0;
  d.startTime = base::jsonInt64(info, "startTime");
  d.online = base::jsonInt64(answer, "online") == 1;
  d.lastLoginTime = base::jsonInt64(info, "lastLoginTime");
  d.lastLoginIp = base::jsonString(info, "lastLoginIp");
  d.lastLoginIpAddress = base::jsonString(info, "lastLoginIpAddress");
  d.bind = base::jsonInt64(answer, "bind") == 1;
  d.groupId = base::jsonInt(info, "groupId");
  // |guid| is never read from the answer, so the GUID the caller set survives.
  return true;
}

bool getConnectCode(Device& device, const settings::Settings& settings, Registrant registrant) {
  const bool thisPc = registrant == Registrant::kThisPc;
  // This PC always uses the installation GUID; a controlling device must bring its own, which is
  // checked just below.
  const std::string guid = thisPc ? deviceGuid() : device.guid;
  CloudRequest request;
  request.name = "getConnectCode";
  if (!thisPc) {
    if (guid.empty()) {
      LOG(ERROR) << "getConnectCode: a controlling device registers only under its own GUID";
      return false;
    }
    // The cloud needs to know the device, not the machine it runs on.
    Json::Value& info = request.document["info"];
    info["deviceName"] = device.deviceName;
    info["deviceType"] = "controller";
    info["clientPlatform"] = kClientPlatform;
    info["pcvs"] = kClientVersion;
    info["protocolVersion"] = kProtocolVersion;
  } else if (device.guid.empty()) {
    setDeviceData(request.document, settings);
  } else {
    toJson(device, request.document);
  }
  // Written after the document is built, so every form carries the GUID and platform at the top
  // level; toJson writes neither.
  request.document["clientPlatform"] = kClientPlatform;
  request.document["guid"] = guid;
  request.path = "/remoteGenerator.xhtml";
  // The stored code goes back as "code"; requestCloud URL-encodes every value, so a stored code
  // cannot add or cut a query parameter.
  request.query = {{"platform", "8"}, {"pcvs", kClientVersion}, {"code", settings.getCode()}};
  // The sealed document travels in the body only, not in the URL.
  request.params = ParamsIn::kBody;
  request.connectTimeout = 5;
  request.totalTimeout = 30;

  const CloudAnswer answer = requestCloud(request, settings);
  switch (answer.status) {
    case CloudAnswer::kOk:
      break;
    case CloudAnswer::kNotConfigured:
    case CloudAnswer::kNotDelivered:
      LOG(INFO) << static_cast<long>(gettid()) << "getConnectCode failed";
      return false;
    case CloudAnswer::kNotJson:
    case CloudAnswer::kCodeNotInteger:
      LOG(INFO) << 0 << "getConnectCode failed";
      return false;
    case CloudAnswer::kRefused:
      LOG(INFO) << answer.msg << answer.code << "getConnectCode failed";
      return false;
    case CloudAnswer::kDataUnreadable:
      LOG(INFO) << "Can not parse Json file!";
      return false;
  }
  // The code is stored and sent back in every later registration URL, and
  // "info" is the whole record: an answer without either changes nothing.
  const std::string newCode = base::jsonString(answer.data, "code");
  // These checks run before anything changes, so an answer with a bad code or no "info" leaves
  // both the record and the settings untouched.
  if (!isConnectionCode(newCode)) {
    LOG(INFO) << "getConnectCode failed: the answer's connection code is not a number";
    return false;
  }
  const Json::Value* info = base::jsonMember(answer.data, "info");
  if (!info || !info->isObject()) {
    LOG(INFO) << "getConnectCode failed: the answer has no \"info\" record";
    return false;
  }
  // Read before fromJson because the id is then set to the answer's top-level value (the helper's
  // default when absent), replacing whatever fromJson took from "info".
  const int32_t newId = base::jsonInt(answer.data, "id");
  fromJson(&device, answer.data);
  device.id = newId;
  device.connectionCode = newCode;
  // The stored code is what the next registration sends back in its query.
  settings.setCode(newCode);
  return true;
}

bool isConnectionCode(std::string_view code) {
  // "123456789" passes; "", "12 3", "-5" and a run of 256 digits fail.
  return !code.empty() && code.size() <= kMaxConnectionCodeLength &&
         code.find_first_not_of("0123456789") == std::string_view::npos;
}

std::u16string formatCode(const std::string& code) {
  if (code.empty()) return {};
  // Only the first nine characters are used, so "1234567" gives "123 456 7".
  std::u16string text = base::utf16FromUtf8(code.substr(0, 3));
  if (code.size() > 3) text += u" " + base::utf16FromUtf8(code.substr(3, 3));
  if (code.size() > 6) text += u" " + base::utf16FromUtf8(code.substr(6, 3));
  return text;
}

DeviceKind deviceKindOf(const std::string& deviceType) {
  // The tests run in order, so a type containing "w" is a PC even if it also contains "d" or "s",
  // and an empty type is a PC too; "pc:win" gives kPc.
  if (deviceType.empty() || deviceType.find('w') != std::string::npos) return DeviceKind::kPc;
  if (deviceType.find('d') != std::string::npos) return DeviceKind::kAndroid;
  if (deviceType.find('s') != std::string::npos) return DeviceKind::kIos;
  return DeviceKind::kUnknown;
}

std::string deviceKindLabel(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::kPc:
      return "远程主机";
    case DeviceKind::kAndroid:
      return "Android设备";
    case DeviceKind::kIos:
      return "iOS设备";
    case DeviceKind::kUnknown:
      break;
  }
  // kUnknown, or any value outside the enumerators, gives the empty label.
  return {};
}

std::string deviceTypeText(const std::string& deviceType) { return deviceKindLabel(deviceKindOf(deviceType)); }

}  // namespace cloud
