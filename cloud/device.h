// The device record of this PC and its registration with the cloud service,
// which hands out the connection code.
//
// `Device` is a plain copyable record. The main window owns one process-wide
// record; registration threads (the start-up connection loop, single logon
// attempts, background registrations) each fill their own copy through
// getConnectCode() and hand it back. getConnectCode() may run on several
// threads at once: it shares only the settings file and the registry value,
// both written as whole values.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace cloud {

struct Device {
  int32_t id = 0;
  std::string macAddress;
  std::string deviceName;
  int32_t clientPlatform = 6;
  std::string privateIP;
  std::string publicIp;
  std::string publicIpAddress;
  std::string publicIpIsp;
  std::string connectionCode;
  int64_t addTime = 0;
  int64_t lastConnectTime = 0;
  std::string remark;
  std::string version;
  std::string protocolVersion;
  std::string systemOsVer;
  bool is64bit = false;
  std::string cpuInfo;
  std::string graphicsInfo;
  std::string netCardInfo;
  std::string memoryInfo;
  std::string screenInfo;
  std::string hardDiskInfo;
  std::string baseBoardInfo;
  std::string mqttClientId;
  int32_t relayProtocolVer = 2;
  bool isLockScreen = false;
  bool isLockClient = false;
  bool isClientVersionStopUse = false;
  std::string guid;  // set by the main window from the registry
  int64_t startTime = 0;
  bool online = false;
  int64_t lastLoginTime = 0;
  std::string lastLoginIp;
  std::string lastLoginIpAddress;
  bool bind = false;
  int32_t groupId = 0;
};

// The installation GUID without braces: the registry's, or a new one that is
// stored (when storing fails it is used for this request only).
std::string deviceGuid();

// The first form of the device document: a fresh description of this PC
// (with "reMark"), written into |root|.
void setDeviceData(Json::Value& root, const settings::Settings& settings = settings::Settings::instance());

// The second form: the record (with "remark" and "connectionCode").
void toJson(const Device& device, Json::Value& root);

// Fills |device| from an opened registration answer. False, with nothing
// changed, when |device| is null, or |answer| has no "info" object (missing,
// null or of another type).
bool fromJson(Device* device, const Json::Value& answer);

// Who registers. This PC sends its installation GUID (deviceGuid) and a
// description of its hardware. A controlling device (the viewer,
// zr-controller) registers so that the cloud lets it look PCs up
// (cloud/peer_lookup.h): it sends the GUID it keeps itself, |device.guid|,
// and only its name, |device.deviceName|, with "deviceType": "controller".
enum class Registrant { kThisPc, kControllingDevice };

// Registers this PC (or a controlling device, see Registrant): this PC sends
// the first form when |device.guid| is empty, the second otherwise, with the
// stored connection code. Succeeds only when the answer carries a connection
// code (isConnectionCode) and an "info" record; then the record holds the
// answer and the code is stored in the settings. Any other answer is a
// failure that changes neither. A controlling device without a GUID fails
// without a request.
bool getConnectCode(Device& device, const settings::Settings& settings = settings::Settings::instance(),
                    Registrant registrant = Registrant::kThisPc);

// The longest code the settings can hand back whole (a profile value is read
// to at most 255 characters).
inline constexpr size_t kMaxConnectionCodeLength = 255;

// A connection code as it may be stored and sent back: 1 to
// kMaxConnectionCodeLength decimal digits, nothing else (no blank, sign,
// separator or query character).
bool isConnectionCode(std::string_view code);

// "123 456 789": groups of three characters separated by single blanks.
std::u16string formatCode(const std::string& code);

// The kind of a peer's device, read from its "device_type" text.
enum class DeviceKind { kUnknown, kPc, kAndroid, kIos };
// "w" or nothing: a PC; "d": Android; "s": iOS (the first that matches).
DeviceKind deviceKindOf(const std::string& deviceType);
// The label the windows show for a kind ("远程主机"); "" for kUnknown.
std::string deviceKindLabel(DeviceKind kind);

// The label of a peer's device type ("pc:win" → "远程主机").
std::string deviceTypeText(const std::string& deviceType);

}  // namespace cloud
