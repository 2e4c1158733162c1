// What a host service reads of the companion: the program folder it names in
// "SettingPath" and the user's settings below it, read-only (the companion
// alone writes them). The settings of an installed program folder are the
// user's own (platform/file_locations.h); before any "SettingPath" the
// service's own folder is taken.
//
// Thread: the service's I/O thread. Owner: the service object.
#pragma once

#include <json/json.h>

#include <filesystem>
#include <string>

namespace hostsvc {

// How a session is let in, read from [sys] when it starts, so a change in
// the window applies to the next session.
struct SessionPolicy {
  // [sys] Enter_VerifyCode: anything but "false" asks for the password.
  bool passwordRequired = true;
  // [sys] Agree_Verify "true", or no password asked: nobody gets in on a
  // connection code alone.
  bool consentRequired = true;
  // [sys] VerifyCode; empty matches nothing.
  std::string password;
};

class ServiceSettings {
 public:
  explicit ServiceSettings(std::filesystem::path programDir);

  // "SettingPath": remembered when |path| is an existing directory; false
  // (with a log line) otherwise.
  bool applySettingPath(const std::string& path);
  // The folder named by the last accepted "SettingPath"; empty before.
  const std::filesystem::path& settingPath() const { return settingPath_; }
  // <config root of the named folder>/config/setting.cfg; empty when the
  // user has no folders.
  std::filesystem::path settingsFile() const;
  std::string value(const std::string& section, const std::string& key, const std::string& fallback) const;
  SessionPolicy sessionPolicy() const;

 private:
  std::filesystem::path programDir_;
  std::filesystem::path settingPath_;
};

// The "state" of a "MqttState" command: its boolean, or null when it is
// missing or not a boolean.
Json::Value mqttStateOf(const Json::Value& command);

}  // namespace hostsvc
