// The settings store: the program's few persistent settings, read and written
// key by key in the settings file <root>/config/setting.cfg. The root is the
// program directory D, or for an installed (read-only) D the user's folder
// ~/.config/zentriremotelite (platform/file_locations.h decides). Nothing is
// cached: every read goes to the file, so a value written anywhere (any
// thread, any process) is seen by the next read.
//
// Files:
//   <root>/config.ini          the locator: [Program] SettingsPath, rewritten
//                              to "/setting.cfg" at every start
//   <root>/config/             owner-only folder (0700); an installed
//                              program's <root> is made owner-only too
//   <root>/config/setting.cfg  the settings file, owner-only (0600): it holds
//                              the connection password, the proxy password
//                              and keys
//
// [Cloud] of an installed program: the six keys describe one cloud (its
// address and the key material that goes with it), so they are taken as a
// whole from one file. The user's settings file supplies them once its
// [Cloud] names an "Endpoint" (whatever its value); until then they come from
// the machine's settings file /etc/zentriremotelite/setting.cfg, which the
// package installs and the administrator fills in, so a first start needs no
// set-up by hand. The machine's file is only read, never copied into the
// user's; writes always go to the user's file. A portable program reads only
// its own file.
//
// Text values are UTF-8 (on Linux the "ANSI"/"OEM" code pages are UTF-8, so
// the wide and 8-bit kinds of text read and write the same bytes); a read
// gives at most 255 UTF-16 units. Bools are stored as "true"/"false" and read
// exactly: any other text reads as the key's default (false for "Proxy").
// Ints are signed 32-bit decimal; a value that does not start with a number
// (after blanks) or does not fit reads as the key's default. A write that
// fails (folder or file not creatable, read-only file) is lost without a
// report; reads then give the defaults.
//
// Thread-safety: any thread may call any method at any time; the store has
// no state besides its fixed paths, and the profile layer serialises writers
// across threads and processes. Settings::instance() is built once
// (thread-safe) and lives until the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_locations.h"

namespace settings {

class Settings {
 public:
  // The process-wide store over the executable's directory.
  static Settings& instance();

  // A store over the program directory |programDir|: performs the start-up
  // steps (rewrites the locator, creates the folder and the settings file)
  // where platform::fileLocations(|programDir|) puts them. Settings::instance()
  // is this over the executable's directory; tests use it with a temporary
  // folder.
  explicit Settings(const std::filesystem::path& programDir);
  // The same over given locations (tests of an installed layout).
  explicit Settings(const platform::FileLocations& locations);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const std::filesystem::path& programDirectory() const { return programDir_; }
  // The folder holding config.ini and config/: D, or the user's folder for an
  // installed D. Empty when unknown.
  const std::filesystem::path& configRoot() const { return configRoot_; }
  // D/config/setting.cfg in practice; empty when the program directory is
  // unknown (every read then gives its default, every write is lost).
  const std::filesystem::path& settingsFilePath() const { return settingsFile_; }

  // |path| as an absolute path: a relative one is taken from the program
  // directory. Empty for an empty |path|.
  std::filesystem::path resolveProgramPath(std::string_view path) const;

  // [sys]
  bool getAgree_Verify() const;  // default false
  void setAgree_Verify(bool value) const;
  bool getEnter_VerifyCode() const;  // default true
  void setEnter_VerifyCode(bool value) const;
  std::string getVerifyCode() const;  // the connection password; default ""
  void setVerifyCode(std::string_view value) const;

  // [SecureSet]
  std::string getClientId() const;  // the MQTT client id; default ""
  void setClientId(std::string_view value) const;
  std::string getCode() const;  // the connection code; default ""
  void setCode(std::string_view value) const;
  bool getCodeVisibleState() const;  // key "codeVisibleState"; default true
  void setCodeVisibleState(bool value) const;
  int32_t getVerifyCodeUpdateType() const;  // 0, 1 or 2; default 0
  void setVerifyCodeUpdateType(int32_t value) const;
  int32_t getNextUpdateVerifyCodeTime() const;  // seconds since 1970; -1 (default) means none
  void setNextUpdateVerifyCodeTime(int32_t value) const;

  // [NetSet]
  bool getNetSetProxy() const;  // default false; any text but "true" reads false
  void setNetSetProxy(bool value) const;
  int32_t getNetSetProtocol() const;  // default 0
  void setNetSetProtocol(int32_t value) const;
  std::string getNetSetServer() const;  // default ""
  void setNetSetServer(std::string_view value) const;
  std::string getNetSetPort() const;  // kept as text; default ""
  void setNetSetPort(std::string_view value) const;
  std::string getNetSetUserName() const;  // default ""
  void setNetSetUserName(std::string_view value) const;
  std::string getNetSetPassWord() const;  // default ""
  void setNetSetPassWord(std::string_view value) const;

  // [Cloud]: where the cloud service is and its key material. Paths may be
  // relative to the program directory (see resolveProgramPath). An installed
  // program may read them from the machine's file (see above).
  std::string getCloudEndpoint() const;  // https base URL without a trailing slash
  void setCloudEndpoint(std::string_view value) const;
  std::string getCloudLogEndpoint() const;  // the whole usage-report URL
  void setCloudLogEndpoint(std::string_view value) const;
  std::string getCloudPublicKeyFile() const;  // PEM file of the service public key
  void setCloudPublicKeyFile(std::string_view value) const;
  std::string getCloudResponseKey() const;
  void setCloudResponseKey(std::string_view value) const;
  std::string getCloudReportKey() const;
  void setCloudReportKey(std::string_view value) const;
  std::string getCloudCaFile() const;  // PEM bundle verifying the cloud's TLS certificate
  void setCloudCaFile(std::string_view value) const;

 private:
  std::string readText(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  void writeText(std::string_view section, std::string_view key, std::string_view value) const;
  bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
  void writeBool(std::string_view section, std::string_view key, bool value) const;
  int32_t readInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
  void writeInt(std::string_view section, std::string_view key, int32_t value) const;
  std::string readCloud(std::string_view key) const;

  std::filesystem::path programDir_;
  std::filesystem::path configRoot_;
  std::filesystem::path settingsFile_;
  std::filesystem::path machineSettingsFile_;
};

}  // namespace settings
