/*
 * Keeps the program's persistent settings in one profile file and reads and writes each key
 * through the platform profile functions, with no caching. The constructor lays out the files: it
 * creates the config root for installed programs, rewrites the locator and reads it back, tightens
 * the config folder, and makes sure the owner-only settings file exists. Until the constructor
 * sets settingsFile_, every read returns its default and every write is dropped. The typed
 * accessors sit on readText and writeText, parse bools and ints strictly with one warning per key,
 * and readCloud chooses which file supplies the [Cloud] section.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <set>
#include <system_error>

#include "base/files/base_paths.h"
#include "base/logging.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace settings {

namespace fs = std::filesystem;

namespace {

// The locator file and the key inside it that names the settings file under the config folder.
constexpr std::string_view kLocatorName = "config.ini";
constexpr std::string_view kLocatorSection = "Program";
constexpr std::string_view kLocatorKey = "SettingsPath";
constexpr std::string_view kSettingsFolderName = "config";
// Carries its leading slash because it is appended to the folder's text, not joined to it as a
// path component.
constexpr std::string_view kSettingsFileName = "/setting.cfg";

// Section names in the settings file.
constexpr std::string_view kSys = "sys";
constexpr std::string_view kSecureSet = "SecureSet";
constexpr std::string_view kNetSet = "NetSet";
constexpr std::string_view kCloud = "Cloud";

// The locator names the settings file relative to D/config; it is a single
// file name after the separator. Anything else (a path climbing out of the
// folder, a nested path) is not followed and the usual name is used instead.
std::string_view checkedSettingsName(std::string_view value) {
  // Accepts only a slash followed by a single name. "/a.cfg" is kept as it is, while "", "/",
  // "/../x", "sub/a" and "/." all fall back to the usual name.
  if (value.size() < 2 || value[0] != '/') return kSettingsFileName;
  std::string_view name = value.substr(1);
  if (name.find('/') != name.npos || name == "." || name == "..") return kSettingsFileName;
  return value;
}

// Makes sure |file| exists and is owner-only; false when it cannot be opened.
bool createOwnerOnlyFile(const fs::path& file) {
  // O_APPEND without O_TRUNC leaves existing content untouched; mode 0600 applies only when the
  // file is created here.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat info {};
  // Only a regular file is changed. It loses its group and other bits and keeps the owner and
  // special bits, so 0644 becomes 0600; a failed fchmod is not reported.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
    ::fchmod(fd, info.st_mode & 07700);
  }
  ::close(fd);
  return true;
}

// A hand-edited value that cannot be read is reported once per key and
// process: keys are read often, and the file stays as the user left it.
void warnUnreadable(std::string_view section, std::string_view key, std::string_view text, std::string_view fallback) {
  // Function-local statics are built once and shared by all threads, and the mutex guards the set
  // because any thread may read settings.
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The set is keyed by section and key, so the same key name in two sections warns separately.
    // The log line is written after the lock is released.
    if (!warned.insert(std::string(section) + "/" + std::string(key)).second) return;
  }
  LOG(WARNING) << "Setting [" << section << "] " << key << " has the unreadable value \"" << text << "\"; using "
               << fallback;
}

}  // namespace

Settings& Settings::instance() {
  // The lambda runs once even with concurrent first callers. The store is never deleted, so the
  // returned reference stays valid until exit.
  static Settings* const store = [] {
    fs::path programDir;  // stays empty when the directory is unknown: defaults only
    base::executableDirectory(&programDir);
    return new Settings(programDir);  // lives until the process ends
  }();
  return *store;
}

// An empty program directory gives a default-constructed FileLocations instead of asking the
// platform where the files go.
Settings::Settings(const fs::path& programDir)
    : Settings(programDir.empty() ? platform::FileLocations{} : platform::fileLocations(programDir)) {}

Settings::Settings(const platform::FileLocations& locations)
    : programDir_(locations.programDir),
      configRoot_(locations.configRoot),
      machineSettingsFile_(locations.machineSettingsFile) {
  // Without a root nothing is created and settingsFile_ stays empty, so every accessor falls back
  // to its default.
  if (configRoot_.empty()) return;
  if (locations.installed) {
    // The user's own folder for what a portable program keeps beside itself.
    platform::createDirectories(configRoot_, fs::perms::owner_all);
    LOG(INFO) << "Settings in " << configRoot_ << ": the program folder " << programDir_ << " is installed";
  }
  const fs::path locator = configRoot_ / kLocatorName;
  // The locator is rewritten to the usual name before it is read back, so the name read normally
  // equals kSettingsFileName. If the write fails, whatever the file held is still screened by
  // checkedSettingsName.
  platform::writeProfileString(locator, kLocatorSection, kLocatorKey, kSettingsFileName);
  std::string name = platform::readProfileString(locator, kLocatorSection, kLocatorKey, "");

  const fs::path folder = configRoot_ / kSettingsFolderName;
  platform::createDirectories(folder, fs::perms::owner_all);
  struct stat info {};
  // Only a directory owned by this process's effective user is changed, and it loses its group and
  // other bits: 0755 becomes 0700.
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0 &&
      info.st_uid == ::geteuid()) {
    ::chmod(folder.c_str(), info.st_mode & 07700);  // an older, looser folder is tightened
  }

  // D/config followed by the locator's value, by text concatenation.
  settingsFile_ = fs::path(folder.string() + std::string(checkedSettingsName(name)));
  // settingsFile_ is kept even when creation fails, so later reads and writes still try that path.
  if (!createOwnerOnlyFile(settingsFile_)) {
    LOG(WARNING) << "Settings file " << settingsFile_ << " cannot be created; settings keep their defaults";
  }
}

// A relative path resolves against the program directory, not the working directory. With an empty
// program directory, a relative path comes back unchanged.
fs::path Settings::resolveProgramPath(std::string_view path) const {
  if (path.empty()) return {};
  fs::path value{std::string(path)};
  if (value.is_absolute()) return value;
  return programDir_ / value;
}

// Every call goes to the file, so changes made by other threads or processes are seen at once.
std::string Settings::readText(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  if (settingsFile_.empty()) return std::string(defaultValue);
  return platform::readProfileString(settingsFile_, section, key, defaultValue);
}

void Settings::writeText(std::string_view section, std::string_view key, std::string_view value) const {
  if (settingsFile_.empty()) return;
  platform::writeProfileString(settingsFile_, section, key, value);
}

// Only the exact lowercase words count: "True" or "1" logs one warning and returns the default. A
// missing key yields the default's own text, so it never warns.
bool Settings::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
  std::string text = readText(section, key, defaultValue ? "true" : "false");
  if (text == "true") return true;
  if (text == "false") return false;
  warnUnreadable(section, key, text, defaultValue ? "true" : "false");
  return defaultValue;
}

void Settings::writeBool(std::string_view section, std::string_view key, bool value) const {
  writeText(section, key, value ? "true" : "false");
}

std::string Settings::readCloud(std::string_view key) const {
  // One file supplies the whole section: the user's once it names an
  // Endpoint, else the machine's (installed programs only).
  if (machineSettingsFile_.empty() ||
      (!settingsFile_.empty() && platform::readProfileValue(settingsFile_, kCloud, "Endpoint"))) {
    // The user's file is used when there is no machine file, or once its [Cloud] has an Endpoint
    // key; the key's presence alone decides, whatever its value.
    return readText(kCloud, key, "");
  }
  // Otherwise every [Cloud] key comes from the machine file, even a key the user's file also sets.
  return platform::readProfileString(machineSettingsFile_, kCloud, key, "");
}

// Leading whitespace (space, and tab through carriage return) is skipped and one '+' is dropped,
// and parsing stops at the first non-digit. E.g. "  +42px" reads 42, "-5" reads -5, while "x5",
// "+-3" and "3000000000" each warn and give the default.
int32_t Settings::readInt(std::string_view section, std::string_view key, int32_t defaultValue) const {
  std::string text = readText(section, key, std::to_string(defaultValue));
  std::string_view digits = text;
  while (!digits.empty() && (digits[0] == ' ' || (digits[0] >= '\t' && digits[0] <= '\r'))) digits.remove_prefix(1);
  // from_chars rejects a leading '+', hence the strip. For "+-" the '+' stays, so the value fails
  // instead of reading as negative.
  if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  (void)end;  // trailing characters are ignored
  if (error != std::errc()) {
    warnUnreadable(section, key, text, std::to_string(defaultValue));
    return defaultValue;
  }
  return value;
}

void Settings::writeInt(std::string_view section, std::string_view key, int32_t value) const {
  writeText(section, key, std::to_string(value));
}

// Each getter passes its key's default, which comes back when the key is missing, unreadable, or
// there is no settings file.
bool Settings::getAgree_Verify() const { return readBool(kSys, "Agree_Verify", false); }
void Settings::setAgree_Verify(bool value) const { writeBool(kSys, "Agree_Verify", value); }
bool Settings::getEnter_VerifyCode() const { return readBool(kSys, "Enter_VerifyCode", true); }
void Settings::setEnter_VerifyCode(bool value) const { writeBool(kSys, "Enter_VerifyCode", value); }
std::string Settings::getVerifyCode() const { return readText(kSys, "VerifyCode", ""); }
void Settings::setVerifyCode(std::string_view value) const { writeText(kSys, "VerifyCode", value); }

std::string Settings::getClientId() const { return readText(kSecureSet, "ClientId", ""); }
void Settings::setClientId(std::string_view value) const { writeText(kSecureSet, "ClientId", value); }
std::string Settings::getCode() const { return readText(kSecureSet, "Code", ""); }
void Settings::setCode(std::string_view value) const { writeText(kSecureSet, "Code", value); }
bool Settings::getCodeVisibleState() const { return readBool(kSecureSet, "codeVisibleState", true); }
void Settings::setCodeVisibleState(bool value) const { writeBool(kSecureSet, "codeVisibleState", value); }
int32_t Settings::getVerifyCodeUpdateType() const { return readInt(kSecureSet, "VerifyCodeUpdateType", 0); }
void Settings::setVerifyCodeUpdateType(int32_t value) const { writeInt(kSecureSet, "VerifyCodeUpdateType", value); }
int32_t Settings::getNextUpdateVerifyCodeTime() const { return readInt(kSecureSet, "NextUpdateVerifyCodeTime", -1); }
void Settings::setNextUpdateVerifyCodeTime(int32_t value) const {
  writeInt(kSecureSet, "NextUpdateVerifyCodeTime", value);
}

bool Settings::getNetSetProxy() const { return readBool(kNetSet, "Proxy", false); }
void Settings::setNetSetProxy(bool value) const { writeBool(kNetSet, "Proxy", value); }
int32_t Settings::getNetSetProtocol() const { return readInt(kNetSet, "Protocol", 0); }
void Settings::setNetSetProtocol(int32_t value) const { writeInt(kNetSet, "Protocol", value); }
std::string Settings::getNetSetServer() const { return readText(kNetSet, "Server", ""); }
void Settings::setNetSetServer(std::string_view value) const { writeText(kNetSet, "Server", value); }
std::string Settings::getNetSetPort() const { return readText(kNetSet, "Port", ""); }
void Settings::setNetSetPort(std::string_view value) const { writeText(kNetSet, "Port", value); }
std::string Settings::getNetSetUserName() const { return readText(kNetSet, "UserName", ""); }
void Settings::setNetSetUserName(std::string_view value) const { writeText(kNetSet, "UserName", value); }
std::string Settings::getNetSetPassWord() const { return readText(kNetSet, "PassWord", ""); }
void Settings::setNetSetPassWord(std::string_view value) const { writeText(kNetSet, "PassWord", value); }

// The Cloud getters go through readCloud and may read the machine file, but every setter writes
// the user's file. Writing any Endpoint there therefore moves all six reads to the user's file.
std::string Settings::getCloudEndpoint() const { return readCloud("Endpoint"); }
void Settings::setCloudEndpoint(std::string_view value) const { writeText(kCloud, "Endpoint", value); }
std::string Settings::getCloudLogEndpoint() const { return readCloud("LogEndpoint"); }
void Settings::setCloudLogEndpoint(std::string_view value) const { writeText(kCloud, "LogEndpoint", value); }
std::string Settings::getCloudPublicKeyFile() const { return readCloud("PublicKeyFile"); }
void Settings::setCloudPublicKeyFile(std::string_view value) const { writeText(kCloud, "PublicKeyFile", value); }
std::string Settings::getCloudResponseKey() const { return readCloud("ResponseKey"); }
void Settings::setCloudResponseKey(std::string_view value) const { writeText(kCloud, "ResponseKey", value); }
std::string Settings::getCloudReportKey() const { return readCloud("ReportKey"); }
void Settings::setCloudReportKey(std::string_view value) const { writeText(kCloud, "ReportKey", value); }
std::string Settings::getCloudCaFile() const { return readCloud("CaFile"); }
void Settings::setCloudCaFile(std::string_view value) const { writeText(kCloud, "CaFile", value); }

}  // namespace settings
