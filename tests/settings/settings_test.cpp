/*
 * Tests for Settings, which keeps the program's options in an INI-style file named by a config.ini
 * locator and reached through typed getters and setters. The tests build Settings over temporary
 * folders, then check the files and permissions it leaves behind, the text each setter writes
 * under its section and key, and how getters fall back to defaults on text they cannot parse. They
 * also cover folders that cannot be created or written, the installed layout where files sit in
 * the user's config root and [Cloud] may come from a machine-wide file, and the process-wide
 * instance() built over the executable's own folder.
 */
#include "settings/settings.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/profile.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

// Keeps only the permission bits and returns 0 when stat fails, so a missing path never matches an
// expected mode such as 0700 or 0600.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// The defaults every fresh or unusable store must report: Enter_VerifyCode and CodeVisibleState
// default to true, NextUpdateVerifyCodeTime to -1, and every other flag, number and text to false,
// 0 or empty.
void expectAllDefaults(const Settings& s) {
  EXPECT_FALSE(s.getAgree_Verify());
  EXPECT_TRUE(s.getEnter_VerifyCode());
  EXPECT_EQ(s.getVerifyCode(), "");
  EXPECT_EQ(s.getClientId(), "");
  EXPECT_EQ(s.getCode(), "");
  EXPECT_TRUE(s.getCodeVisibleState());
  EXPECT_EQ(s.getVerifyCodeUpdateType(), 0);
  EXPECT_EQ(s.getNextUpdateVerifyCodeTime(), -1);
  EXPECT_FALSE(s.getNetSetProxy());
  EXPECT_EQ(s.getNetSetProtocol(), 0);
  EXPECT_EQ(s.getNetSetServer(), "");
  EXPECT_EQ(s.getNetSetPort(), "");
  EXPECT_EQ(s.getNetSetUserName(), "");
  EXPECT_EQ(s.getNetSetPassWord(), "");
  EXPECT_EQ(s.getCloudEndpoint(), "");
  EXPECT_EQ(s.getCloudLogEndpoint(), "");
  EXPECT_EQ(s.getCloudPublicKeyFile(), "");
  EXPECT_EQ(s.getCloudResponseKey(), "");
  EXPECT_EQ(s.getCloudReportKey(), "");
  EXPECT_EQ(s.getCloudCaFile(), "");
}

TEST(SettingsStart, FirstStartInAnEmptyFolder) {
  test::TempDir d;
  Settings settings(d.path());
  // A first start writes the locator file, creates the config folder and an empty settings file
  // beneath it.
  EXPECT_EQ(d.readFile("config.ini"), "[Program]\nSettingsPath=/setting.cfg\n");
  EXPECT_TRUE(fs::is_directory(d.path() / "config"));
  EXPECT_EQ(settings.settingsFilePath(), d.path() / "config" / "setting.cfg");
  ASSERT_TRUE(fs::is_regular_file(d.path() / "config" / "setting.cfg"));
  EXPECT_EQ(fs::file_size(d.path() / "config" / "setting.cfg"), 0u);
  EXPECT_EQ(modeOf(d.path() / "config"), 0700u);
  EXPECT_EQ(modeOf(d.path() / "config" / "setting.cfg"), 0600u);
  expectAllDefaults(settings);

  // A write must leave the file's mode at 0600 rather than widening it.
  settings.setNetSetPassWord("secret");
  EXPECT_EQ(modeOf(d.path() / "config" / "setting.cfg"), 0600u);
}

TEST(SettingsStart, HandEditedSettingsPathIsRewritten) {
  test::TempDir d;
  // The locator's section and key are matched without regard to case; the path is rewritten under
  // its canonical spelling, while the comment and the unrelated key keep their places.
  d.writeFile("config.ini", "; mine\n[program]\nsettingspath=/../../elsewhere.cfg\nOther=1\n");
  Settings settings(d.path());
  EXPECT_EQ(d.readFile("config.ini"), "; mine\n[program]\nSettingsPath=/setting.cfg\nOther=1\n");
  EXPECT_EQ(settings.settingsFilePath(), d.path() / "config" / "setting.cfg");
}

TEST(SettingsStart, UnwritableLocatorDoesNotRedirectOutsideTheFolder) {
  test::TempDir d;
  d.writeFile("config.ini", "[Program]\nSettingsPath=/../../etc/evil\n");
  // With config.ini read-only, the locator cannot be rewritten, yet the settings file must still
  // be placed under the program's own config folder.
  ASSERT_EQ(::chmod((d.path() / "config.ini").c_str(), 0444), 0);
  Settings settings(d.path());
  EXPECT_EQ(settings.settingsFilePath(), d.path() / "config" / "setting.cfg");
}

TEST(SettingsStart, LooseExistingFolderAndFileAreTightened) {
  test::TempDir d;
  d.writeFile("config/setting.cfg", "[sys]\nVerifyCode=kept\n");
  // Looser modes are set only after the file is written, so the constructor has existing paths to
  // narrow while keeping their content.
  ASSERT_EQ(::chmod((d.path() / "config").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((d.path() / "config" / "setting.cfg").c_str(), 0644), 0);
  Settings settings(d.path());
  EXPECT_EQ(modeOf(d.path() / "config"), 0700u);
  EXPECT_EQ(modeOf(d.path() / "config" / "setting.cfg"), 0600u);
  EXPECT_EQ(settings.getVerifyCode(), "kept");
}

class SettingsTest : public ::testing::Test {
 protected:
  void setRaw(std::string_view section, std::string_view key, std::string_view value) {
    // An ASSERT inside a helper returns only from the helper, so a failed raw write is reported
    // but the calling test keeps running.
    ASSERT_TRUE(platform::writeProfileString(settings_.settingsFilePath(), section, key, value));
  }
  std::string raw(std::string_view section, std::string_view key) {
    // The "<missing>" fallback tells an absent key apart from one stored with an empty value.
    return platform::readProfileString(settings_.settingsFilePath(), section, key, "<missing>");
  }

  test::TempDir d_;
  // Members are built in declaration order, so d_ must come before settings_ for its path to exist
  // when Settings is constructed.
  Settings settings_{d_.path()};
};

TEST_F(SettingsTest, EveryKeyRoundTripsUnderItsSectionAndName) {
  struct TextKey {
    const char* section;
    const char* key;
    // Setters are const member functions, so the pointer types carry const as well.
    void (Settings::*set)(std::string_view) const;
    std::string (Settings::*get)() const;
  } texts[] = {
      {"sys", "VerifyCode", &Settings::setVerifyCode, &Settings::getVerifyCode},
      {"SecureSet", "ClientId", &Settings::setClientId, &Settings::getClientId},
      {"SecureSet", "Code", &Settings::setCode, &Settings::getCode},
      {"NetSet", "Server", &Settings::setNetSetServer, &Settings::getNetSetServer},
      {"NetSet", "Port", &Settings::setNetSetPort, &Settings::getNetSetPort},
      {"NetSet", "UserName", &Settings::setNetSetUserName, &Settings::getNetSetUserName},
      {"NetSet", "PassWord", &Settings::setNetSetPassWord, &Settings::getNetSetPassWord},
      {"Cloud", "Endpoint", &Settings::setCloudEndpoint, &Settings::getCloudEndpoint},
      {"Cloud", "LogEndpoint", &Settings::setCloudLogEndpoint, &Settings::getCloudLogEndpoint},
      {"Cloud", "PublicKeyFile", &Settings::setCloudPublicKeyFile, &Settings::getCloudPublicKeyFile},
      {"Cloud", "ResponseKey", &Settings::setCloudResponseKey, &Settings::getCloudResponseKey},
      {"Cloud", "ReportKey", &Settings::setCloudReportKey, &Settings::getCloudReportKey},
      {"Cloud", "CaFile", &Settings::setCloudCaFile, &Settings::getCloudCaFile},
  };
  for (const TextKey& k : texts) {
    // The non-ASCII suffix checks that multibyte UTF-8 text is stored and read back byte for byte.
    std::string value = std::string("value of ") + k.key + " 中文";
    (settings_.*k.set)(value);
    EXPECT_EQ(raw(k.section, k.key), value) << k.key;
    EXPECT_EQ((settings_.*k.get)(), value) << k.key;
  }

  struct BoolKey {
    const char* section;
    const char* key;
    void (Settings::*set)(bool) const;
    bool (Settings::*get)() const;
  } bools[] = {
      {"sys", "Agree_Verify", &Settings::setAgree_Verify, &Settings::getAgree_Verify},
      {"sys", "Enter_VerifyCode", &Settings::setEnter_VerifyCode, &Settings::getEnter_VerifyCode},
      {"SecureSet", "codeVisibleState", &Settings::setCodeVisibleState, &Settings::getCodeVisibleState},
      {"NetSet", "Proxy", &Settings::setNetSetProxy, &Settings::getNetSetProxy},
  };
  for (const BoolKey& k : bools) {
    for (bool value : {true, false}) {
      (settings_.*k.set)(value);
      // Booleans are stored as the lowercase words "true" and "false".
      EXPECT_EQ(raw(k.section, k.key), value ? "true" : "false") << k.key;
      EXPECT_EQ((settings_.*k.get)(), value) << k.key;
    }
  }

  struct IntKey {
    const char* section;
    const char* key;
    void (Settings::*set)(int32_t) const;
    int32_t (Settings::*get)() const;
  } ints[] = {
      {"SecureSet", "VerifyCodeUpdateType", &Settings::setVerifyCodeUpdateType, &Settings::getVerifyCodeUpdateType},
      {"SecureSet", "NextUpdateVerifyCodeTime", &Settings::setNextUpdateVerifyCodeTime,
       &Settings::getNextUpdateVerifyCodeTime},
      {"NetSet", "Protocol", &Settings::setNetSetProtocol, &Settings::getNetSetProtocol},
  };
  for (const IntKey& k : ints) {
    // Each value is checked as decimal text and read back; the extremes show both ends of int32_t
    // survive, and every key ends at 0.
    for (int32_t value : {2, INT32_MAX, INT32_MIN, 0}) {
      (settings_.*k.set)(value);
      EXPECT_EQ(raw(k.section, k.key), std::to_string(value)) << k.key;
      EXPECT_EQ((settings_.*k.get)(), value) << k.key;
    }
  }
}

TEST_F(SettingsTest, NegativeNextUpdateTimeKeepsItsSign) {
  // -1 is this key's default, so the raw check shows it is really written as "-1" and not merely
  // read back as a fallback.
  settings_.setNextUpdateVerifyCodeTime(-1);
  EXPECT_EQ(raw("SecureSet", "NextUpdateVerifyCodeTime"), "-1");
  EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), -1);
  settings_.setNextUpdateVerifyCodeTime(1700000000);
  EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), 1700000000);
}

TEST_F(SettingsTest, BoolTextOtherThanTrueOrFalseReadsAsDefault) {
  // Only the exact lowercase words count, so each of these texts reads as the key's default: false
  // for Proxy and Agree_Verify, true for codeVisibleState.
  for (const char* text : {"TRUE", "True", "1", "yes", "", " true x"}) {
    setRaw("NetSet", "Proxy", text);
    EXPECT_FALSE(settings_.getNetSetProxy()) << text;
    setRaw("SecureSet", "codeVisibleState", text);
    EXPECT_TRUE(settings_.getCodeVisibleState()) << text;  // its default
    setRaw("sys", "Agree_Verify", text);
    EXPECT_FALSE(settings_.getAgree_Verify()) << text;
  }
  // Enter_VerifyCode defaults to true, so reading false proves the exact word "false" is honoured.
  setRaw("sys", "Enter_VerifyCode", "false");
  EXPECT_FALSE(settings_.getEnter_VerifyCode());
}

TEST_F(SettingsTest, IntParsing) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"42", 42},        {"  -7", -7},       {"+9", 9},
      {"12abc", 12},     {"abc", 5},         {"", 5},
      {"-", 5},          {"+-3", 5},         {"2147483647", INT32_MAX},
      {"2147483648", 5}, {"-2147483649", 5}, {"99999999999999999999", 5},
  };
  settings_.setNetSetProtocol(5);  // not the default, to tell "default" from "parsed"
  // In the table, 5 marks text that must fall back to the default. For example "12abc" parses its
  // leading digits to 12, while "2147483648" overflows int32_t and "+-3" has no digits after its
  // sign, so both read as 0 for Protocol and -1 for NextUpdateVerifyCodeTime.
  for (const Case& c : cases) {
    setRaw("NetSet", "Protocol", c.text);
    int32_t expected = c.expected == 5 ? 0 : c.expected;  // the key's default is 0
    EXPECT_EQ(settings_.getNetSetProtocol(), expected) << c.text;
    setRaw("SecureSet", "NextUpdateVerifyCodeTime", c.text);
    expected = c.expected == 5 ? -1 : c.expected;  // the key's default is -1
    EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), expected) << c.text;
  }
}

TEST_F(SettingsTest, LongTextReadsBackCutTo255) {
  // 400 characters are written, but only the first 255 come back from the getter.
  settings_.setNetSetServer(std::string(400, 'h'));
  EXPECT_EQ(settings_.getNetSetServer(), std::string(255, 'h'));
}

TEST_F(SettingsTest, HandEditedFileIsReadWithoutCache) {
  // The file is rewritten behind the object's back; the getters must see it at once, matching
  // section and key names without regard to case and ignoring spaces around the equals sign.
  d_.writeFile("config/setting.cfg", "[NETSET]\nproxy = true\nserver = proxy.local\n");
  EXPECT_TRUE(settings_.getNetSetProxy());
  EXPECT_EQ(settings_.getNetSetServer(), "proxy.local");
  settings_.setNetSetPort("8080");
  // A new key is appended under its canonical name at the end of the existing section, while the
  // hand-written lines are left as they were.
  EXPECT_EQ(d_.readFile("config/setting.cfg"), "[NETSET]\nproxy = true\nserver = proxy.local\nPort=8080\n");
}

TEST_F(SettingsTest, ValueWithLineBreakIsNotStored) {
  settings_.setNetSetServer("good");
  // A value with a line break is refused as a whole, so the earlier value stays and the embedded
  // lines never become a Proxy key.
  settings_.setNetSetServer("bad\n[NetSet]\nProxy=true");
  EXPECT_EQ(settings_.getNetSetServer(), "good");
  EXPECT_FALSE(settings_.getNetSetProxy());
}

TEST_F(SettingsTest, ResolvesProgramRelativePaths) {
  // A relative path is joined to the program folder, an absolute one is returned unchanged, and an
  // empty one stays empty.
  EXPECT_EQ(settings_.resolveProgramPath("keys/public.pem"), d_.path() / "keys/public.pem");
  EXPECT_EQ(settings_.resolveProgramPath("/etc/ssl/ca.pem"), fs::path("/etc/ssl/ca.pem"));
  EXPECT_TRUE(settings_.resolveProgramPath("").empty());
}

TEST_F(SettingsTest, ThreadsWritingDifferentKeysLoseNothing) {
  constexpr int kWrites = 30;
  // Each writer owns a different key, so a lost update can only come from one thread's rewrite of
  // the file dropping another's change.
  std::vector<std::function<void(int)>> writers = {
      [&](int i) { settings_.setVerifyCode("v" + std::to_string(i)); },
      [&](int i) { settings_.setCode("c" + std::to_string(i)); },
      [&](int i) { settings_.setNetSetProtocol(i); },
      [&](int i) { settings_.setNextUpdateVerifyCodeTime(-i); },
  };
  std::vector<std::thread> threads;
  for (auto& write : writers) {
    threads.emplace_back([&write] {
      for (int i = 0; i < kWrites; ++i) write(i);
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread's last write is i = 29, so each key must hold the value made from 29.
  EXPECT_EQ(settings_.getVerifyCode(), "v" + std::to_string(kWrites - 1));
  EXPECT_EQ(settings_.getCode(), "c" + std::to_string(kWrites - 1));
  EXPECT_EQ(settings_.getNetSetProtocol(), kWrites - 1);
  EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), -(kWrites - 1));
}

// A settings folder that cannot be created (its place is taken by a file):
// reads give defaults and writes are lost, without a crash.
TEST(SettingsFailure, FolderCannotBeCreated) {
  test::TempDir d;
  // A regular file takes the place of the config folder, so the folder cannot be created there.
  d.writeFile("config", "a regular file where the folder should be");
  Settings settings(d.path());
  expectAllDefaults(settings);
  settings.setNetSetProxy(true);
  settings.setVerifyCode("123456");
  EXPECT_FALSE(settings.getNetSetProxy());
  EXPECT_EQ(settings.getVerifyCode(), "");
  // The blocking file must be left untouched by the failed setup and the dropped writes.
  EXPECT_EQ(d.readFile("config"), "a regular file where the folder should be");
}

TEST(SettingsFailure, ProgramDirectoryUnderAFile) {
  test::TempDir d;
  d.writeFile("file", "x");
  // The program folder would have to be created beneath a regular file, which cannot succeed.
  Settings settings(d.path() / "file" / "D");
  expectAllDefaults(settings);
  settings.setCode("123");
  EXPECT_EQ(settings.getCode(), "");
}

TEST(SettingsFailure, ReadOnlySettingsFileKeepsItsValues) {
  test::TempDir d;
  d.writeFile("config/setting.cfg", "[sys]\nVerifyCode=old\n");
  Settings settings(d.path());
  // The mode is changed after construction because the constructor narrows the file to 0600, which
  // would otherwise undo this read-only mode.
  ASSERT_EQ(::chmod(settings.settingsFilePath().c_str(), 0400), 0);
  settings.setVerifyCode("new");
  settings.setNetSetProxy(true);
  EXPECT_EQ(settings.getVerifyCode(), "old");
  EXPECT_FALSE(settings.getNetSetProxy());
}

TEST(SettingsFailure, EmptyProgramDirectoryGivesDefaults) {
  Settings settings{fs::path()};
  // With no program folder there is no settings path, and writes are dropped while reads give
  // defaults.
  EXPECT_TRUE(settings.settingsFilePath().empty());
  settings.setVerifyCode("x");
  expectAllDefaults(settings);
}

// An installed (read-only) program folder: the files live in the user's
// folder, and [Cloud] may come from the machine's file.
class InstalledSettingsTest : public ::testing::Test {
 protected:
  // The program folder must exist but stay empty, so the test can check that nothing is ever
  // written beside the program.
  void SetUp() override { fs::create_directories(programDir()); }
  fs::path programDir() const { return d_.path() / "opt" / "zentriremotelite"; }
  fs::path configRoot() const { return home_.path() / ".config" / "zentriremotelite"; }
  fs::path machineFile() const { return machine_.path() / "setting.cfg"; }
  // The installed layout: a program folder, a config root inside the temporary home, and a
  // machine-wide settings file in its own folder.
  platform::FileLocations locations() const {
    platform::FileLocations l;
    l.programDir = programDir();
    l.installed = true;
    l.configRoot = configRoot();
    l.machineSettingsFile = machineFile();
    return l;
  }

  // Three separate folders let the program, user and machine files be inspected on their own.
  test::TempDir d_, home_, machine_;
};

TEST_F(InstalledSettingsTest, FilesGoToTheUsersOwnerOnlyFolder) {
  Settings settings(locations());
  EXPECT_EQ(settings.programDirectory(), programDir());
  EXPECT_EQ(settings.configRoot(), configRoot());
  EXPECT_EQ(settings.settingsFilePath(), configRoot() / "config" / "setting.cfg");
  EXPECT_EQ(home_.readFile(".config/zentriremotelite/config.ini"), "[Program]\nSettingsPath=/setting.cfg\n");
  // The config root itself is created owner-only, not just the config folder inside it.
  EXPECT_EQ(modeOf(configRoot()), 0700u);
  EXPECT_EQ(modeOf(configRoot() / "config"), 0700u);
  EXPECT_EQ(modeOf(settings.settingsFilePath()), 0600u);
  expectAllDefaults(settings);

  settings.setVerifyCode("246810");
  EXPECT_EQ(home_.readFile(".config/zentriremotelite/config/setting.cfg"), "[sys]\nVerifyCode=246810\n");
  EXPECT_TRUE(fs::is_empty(programDir()));  // nothing is written beside the program
  // Relative key files are still the program's own.
  EXPECT_EQ(settings.resolveProgramPath("keys/ca.pem"), programDir() / "keys/ca.pem");
}

// [Cloud] is taken as a whole from the user's file when that file has a Cloud Endpoint key, even
// an empty one, and otherwise as a whole from the machine file; keys from the two files are never
// mixed.
TEST_F(InstalledSettingsTest, CloudSectionComesWholeFromOneFile) {
  const std::string machine =
      "[Cloud]\nEndpoint=https://machine\nLogEndpoint=http://machine/log\nPublicKeyFile=/m/pub.pem\n"
      "ResponseKey=machine-response\nReportKey=machine-report\nCaFile=/m/ca.pem\n";
  struct Case {
    const char* name;
    const char* user;     // the user's settings file
    const char* machine;  // nullptr: no machine file
    const char* endpoint;
    const char* responseKey;
    const char* caFile;
  } cases[] = {
      {"only the machine names a cloud", "", machine.c_str(), "https://machine", "machine-response", "/m/ca.pem"},
      {"other sections of the user do not count", "[sys]\nVerifyCode=1\n[Cloud]\n", machine.c_str(), "https://machine",
       "machine-response", "/m/ca.pem"},
      // Key material of one cloud is never paired with another's address.
      {"the user names an endpoint", "[Cloud]\nEndpoint=https://mine\nCaFile=/u/ca.pem\n", machine.c_str(),
       "https://mine", "", "/u/ca.pem"},
      {"a user key without an endpoint is not used", "[Cloud]\nResponseKey=stray\n", machine.c_str(), "https://machine",
       "machine-response", "/m/ca.pem"},
      {"an empty endpoint of the user still counts", "[cloud]\nendpoint=\n", machine.c_str(), "", "", ""},
      {"no machine file", "", nullptr, "", "", ""},
  };
  // Each case gets a fresh home and machine folder, so no case sees files left by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home, machineDir;
    platform::FileLocations l = locations();
    l.configRoot = home.path();
    l.machineSettingsFile = machineDir.path() / "setting.cfg";
    if (c.machine) machineDir.writeFile("setting.cfg", c.machine);
    // The user's file is written before construction, so Settings starts over it as it finds it.
    home.writeFile("config/setting.cfg", c.user);
    Settings settings(l);
    EXPECT_EQ(settings.getCloudEndpoint(), c.endpoint);
    EXPECT_EQ(settings.getCloudResponseKey(), c.responseKey);
    EXPECT_EQ(settings.getCloudCaFile(), c.caFile);
  }
}

TEST_F(InstalledSettingsTest, CloudWritesGoToTheUsersFileAndTakeOverWithTheEndpoint) {
  const std::string machine = "[Cloud]\nEndpoint=https://machine\nReportKey=machine-report\n";
  machine_.writeFile("setting.cfg", machine);
  Settings settings(locations());
  // The key is written to the user's file, but the user's file has no endpoint yet, so reads still
  // come from the machine's [Cloud].
  settings.setCloudReportKey("user-report");
  EXPECT_EQ(settings.getCloudReportKey(), "machine-report");  // the user names no cloud yet
  // Once the user names an endpoint, the user's whole [Cloud] section is used, including the
  // report key written earlier.
  settings.setCloudEndpoint("https://mine");
  EXPECT_EQ(settings.getCloudEndpoint(), "https://mine");
  EXPECT_EQ(settings.getCloudReportKey(), "user-report");
  EXPECT_EQ(machine_.readFile("setting.cfg"), machine);  // only ever read
}

TEST(SettingsPortable, ProgramFolderThatIsNotInstalledKeepsEverythingInIt) {
  test::TempDir d;
  Settings settings(d.path());
  // When not installed, the config root is the program folder itself.
  EXPECT_EQ(settings.configRoot(), d.path());
  EXPECT_EQ(settings.settingsFilePath(), d.path() / "config" / "setting.cfg");
}

// Settings::instance() works over the executable's own folder, so the check
// runs in a copy of this test program placed in a temporary folder.
TEST(SettingsInstance, IsBuiltOnceOverTheExecutableDirectory) {
  // In the child copy, four threads race for instance() and must all get one object; its write
  // then lands in the copy's folder for the parent to check.
  if (getenv("ZR_SETTINGS_INSTANCE_CHILD")) {
    std::vector<Settings*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = &Settings::instance(); });
    for (auto& t : threads) t.join();
    for (Settings* s : seen) ASSERT_EQ(s, seen[0]);
    seen[0]->setVerifyCode("from-instance");
    return;
  }
  test::TempDir d;
  fs::path copy = d.path() / "settings_tests_copy";
  std::error_code error;
  // A hard link is tried first; when linking fails, for example across file systems, the
  // executable is copied instead.
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), copy, error);
  if (error) fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  // The filter runs only this test in the child, and the environment variable sends it down the
  // child branch.
  test::CommandResult result =
      test::runCommand({copy.string(), "--gtest_filter=SettingsInstance.IsBuiltOnceOverTheExecutableDirectory"},
                       {{"ZR_SETTINGS_INSTANCE_CHILD", "1"}});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(d.readFile("config.ini"), "[Program]\nSettingsPath=/setting.cfg\n");
  EXPECT_EQ(d.readFile("config/setting.cfg"), "[sys]\nVerifyCode=from-instance\n");
}

}  // namespace

}  // namespace settings
