/*
 * Reads settings from config/setting.cfg under the config root of the program folder, or of the
 * folder a SettingPath command set. Each value is read afresh from that file on every call.
 */
#include "host_service/links/service_settings.h"

#include "base/logging.h"
#include "platform/file_locations.h"
#include "platform/profile.h"

namespace hostsvc {

namespace fs = std::filesystem;

ServiceSettings::ServiceSettings(fs::path programDir) : programDir_(std::move(programDir)) {}

bool ServiceSettings::applySettingPath(const std::string& path) {
  std::error_code error;
  // An empty or non-directory path leaves the previous setting path in place.
  if (path.empty() || !fs::is_directory(path, error)) {
    LOG(WARNING) << "SettingPath ignored, not a directory: " << fs::path(path);
    return false;
  }
  settingPath_ = path;
  LOG(INFO) << "SettingPath " << settingPath_;
  return true;
}

fs::path ServiceSettings::settingsFile() const {
  const fs::path root = platform::fileLocations(settingPath_.empty() ? programDir_ : settingPath_).configRoot;
  // An empty config root means no file, and value() then returns its fallbacks.
  return root.empty() ? fs::path() : root / "config" / "setting.cfg";
}

std::string ServiceSettings::value(const std::string& section, const std::string& key,
                                   const std::string& fallback) const {
  const fs::path file = settingsFile();
  if (file.empty()) return fallback;
  return platform::readProfileValue(file, section, key).value_or(fallback);
}

SessionPolicy ServiceSettings::sessionPolicy() const {
  SessionPolicy policy;
  // Any value except "false", a missing key included, requires the password.
  policy.passwordRequired = value("sys", "Enter_VerifyCode", "true") != "false";
  // Turning the password off forces consent: Enter_VerifyCode "false" gives consentRequired true
  // whatever Agree_Verify says.
  policy.consentRequired = value("sys", "Agree_Verify", "false") == "true" || !policy.passwordRequired;
  policy.password = value("sys", "VerifyCode", "");
  return policy;
}

Json::Value mqttStateOf(const Json::Value& command) {
  // Only a boolean "state" is kept; any other command gives a null value.
  return command.isObject() && command.isMember("state") && command["state"].isBool() ? command["state"]
                                                                                      : Json::Value();
}

}  // namespace hostsvc
