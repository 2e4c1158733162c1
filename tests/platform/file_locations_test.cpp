/*
 * Tests how the program decides where its files live. decideFileLocations turns a program folder
 * and injected probes (is it writable, does a file exist, the config and state homes, the machine
 * settings file) into a FileLocations record. fileLocations and systemLocationInputs do the same
 * from the real filesystem and environment. A folder that is read-only or holds the installed
 * marker counts as installed, and config, logs and sockets then move under the user's homes; a
 * portable folder keeps them all inside itself. prepareLogRoot and ensureSocketDirectory then
 * create the chosen folders owner-only.
 */
#include "platform/file_locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Returns only the permission bits, or 0 when stat fails; no mode expected below is 0, so a
// missing folder still fails the check.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// The file probe answers true only for a file named kInstalledMarkerName, and only when marked is
// set; the writable probe gives the same answer for every path.
LocationInputs fakeInputs(bool writable, bool marked, fs::path configHome, fs::path stateDirectory) {
  LocationInputs inputs;
  inputs.isWritable = [writable](const fs::path&) { return writable; };
  inputs.fileExists = [marked](const fs::path& file) { return marked && file.filename() == kInstalledMarkerName; };
  inputs.configHome = std::move(configHome);
  inputs.stateDirectory = std::move(stateDirectory);
  // A fixed path that each installed case should carry through and each portable case should drop.
  inputs.machineSettingsFile = "/etc/zr/setting.cfg";
  return inputs;
}

TEST(DecideFileLocations, PortableOrInstalled) {
  const fs::path d = "/opt/zentriremotelite";
  const fs::path config = "/home/u/.config";
  const fs::path state = "/home/u/.local/state/zentriremotelite";
  struct Case {
    const char* name;
    bool writable, marked;
    fs::path configHome, stateDirectory;
    bool installed;
    fs::path configRoot, logRoot, socketDir, machineFile;
  } cases[] = {
      {"writable folder", true, false, config, state, false, d, d, d / "run", ""},
      {"read-only folder", false, false, config, state, true, config / "zentriremotelite", state, state / "run",
       "/etc/zr/setting.cfg"},
      // Root may write anywhere; the marker still makes it an installation.
      {"writable but marked", true, true, config, state, true, config / "zentriremotelite", state, state / "run",
       "/etc/zr/setting.cfg"},
      {"installed without a home", false, false, "", "", true, "", "", "", "/etc/zr/setting.cfg"},
      // A portable folder needs no home at all.
      {"portable without a home", true, false, "", "", false, d, d, d / "run", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Trace for "read-only folder": writable is false, so installed is true, configRoot is the
    // subfolder of /home/u/.config and socketDir is the state directory plus "run".
    FileLocations got = decideFileLocations(d, fakeInputs(c.writable, c.marked, c.configHome, c.stateDirectory));
    EXPECT_EQ(got.programDir, d);
    EXPECT_EQ(got.installed, c.installed);
    EXPECT_EQ(got.configRoot, c.configRoot);
    EXPECT_EQ(got.logRoot, c.logRoot);
    EXPECT_EQ(got.socketDir, c.socketDir);
    EXPECT_EQ(got.machineSettingsFile, c.machineFile);
  }
}

TEST(SystemLocationInputs, ConfigHomeFollowsXdgConfigHomeOnlyWhenAbsolute) {
  // HOME is fixed so that the fallback for any XDG_CONFIG_HOME value other than an absolute one is
  // predictable.
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* xdg;
    fs::path expected;
  } cases[] = {
      {"/srv/conf", "/srv/conf"},
      {"relative/conf", "/home/someone/.config"},  // invalid: ignored
      {"", "/home/someone/.config"},
      {nullptr, "/home/someone/.config"},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable for the scope of this iteration.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(systemLocationInputs().configHome, c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(SystemLocationInputs, RealFoldersAndTheMarker) {
  test::TempDir dir, state;
  // XDG_STATE_HOME points at a temporary folder, so the installed case's log root is predictable.
  ScopedEnv env("XDG_STATE_HOME", state.path().c_str());
  // A fresh temporary folder is writable and has no marker, so it is portable.
  FileLocations portable = fileLocations(dir.path());
  EXPECT_FALSE(portable.installed);
  EXPECT_EQ(portable.socketDir, dir.path() / "run");
  EXPECT_TRUE(portable.machineSettingsFile.empty());  // a portable program reads nothing outside D

  // The marker alone turns the same writable folder into an installation.
  dir.writeFile(kInstalledMarkerName, "");
  FileLocations installed = fileLocations(dir.path());
  EXPECT_TRUE(installed.installed);
  EXPECT_EQ(installed.logRoot, state.path() / "zentriremotelite");
  // The real inputs name a system-wide settings file, unlike the fixed path used by fakeInputs.
  EXPECT_EQ(installed.machineSettingsFile, fs::path("/etc/zentriremotelite/setting.cfg"));

  // A path that leads nowhere is no installation: the program's own files
  // fail there as they always did.
  EXPECT_FALSE(fileLocations(dir.path() / "missing").installed);
  dir.writeFile("file", "x");
  // A path below a regular file cannot exist, so it is not an installation either.
  EXPECT_FALSE(fileLocations(dir.path() / "file" / "D").installed);
}

// The real "is writable" answer as an ordinary user sees it: root passes every
// permission check, so the child drops to "nobody" (or, run by an ordinary
// user, stays that user).
TEST(SystemLocationInputs, AnOrdinaryUserCannotWriteARootOwnedFolder) {
  test::TempDir dir;
  const fs::path locked = dir.path() / "locked";
  const fs::path open = dir.path() / "open";
  fs::create_directories(locked);
  fs::create_directories(open);
  // The parent is 0755 so that the other user can reach both subfolders; locked is 0555 and open
  // is 0777.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);

  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    // Root would pass the write check on both folders, so the child drops to nobody's ids instead.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody' to drop to";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }

  // The child answers in its exit code: bit 0 "locked is installed", bit 1
  // "open is installed", 64 when it could not change its user.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user, because after giving up root the process could no
    // longer change its group.
    if (::geteuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(64);
    LocationInputs inputs = systemLocationInputs();
    // Bit 0 set: locked is installed. Bit 1 set: open is installed.
    int answer =
        (decideFileLocations(locked, inputs).installed ? 1 : 0) | (decideFileLocations(open, inputs).installed ? 2 : 0);
    ::_exit(answer);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 64) << "could not change to uid " << uid;
  // Exit code 1: only the read-only folder counts as installed.
  EXPECT_EQ(WEXITSTATUS(status), 1) << "locked must be installed, open portable";
}

TEST(PrepareLogRoot, InstalledMakesOwnerOnlyFoldersPortableMakesNone) {
  test::TempDir d, state;
  // Field order: programDir, installed, configRoot, logRoot, socketDir, machineSettingsFile.
  FileLocations portable{d.path(), false, d.path(), d.path(), d.path() / "run", ""};
  // A portable record gets its logRoot back unchanged, and nothing is created.
  EXPECT_EQ(prepareLogRoot(portable, "Prog"), d.path());
  EXPECT_FALSE(fs::exists(d.path() / "log"));  // a portable program logs only where the folder exists

  const fs::path root = state.path() / "zentriremotelite";
  FileLocations installed{d.path(), true, "", root, root / "run", ""};
  EXPECT_EQ(prepareLogRoot(installed, "Prog"), root);
  // An installed record gets root, root/log and root/log/Prog created, each with mode 0700.
  for (const fs::path& folder : {root, root / "log", root / "log" / "Prog"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }

  // The running executable's own stem when none is given.
  prepareLogRoot(installed);
  EXPECT_TRUE(fs::is_directory(root / "log" / fs::read_symlink("/proc/self/exe").stem()));

  // An installed record with no log root gives an empty result.
  FileLocations homeless{d.path(), true, "", "", "", ""};
  EXPECT_TRUE(prepareLogRoot(homeless, "Prog").empty());
}

TEST(EnsureSocketDirectory, OwnerOnlyFolderAndStateDirectory) {
  test::TempDir d, state;
  FileLocations portable{d.path(), false, d.path(), d.path(), d.path() / "run", ""};
  // Only the socket folder is created, owner-only; the portable program folder is left alone.
  ASSERT_TRUE(ensureSocketDirectory(portable));
  EXPECT_EQ(modeOf(d.path() / "run"), 0700u);

  const fs::path root = state.path() / "zentriremotelite";
  FileLocations installed{d.path(), true, "", root, root / "run", ""};
  // For an installed record both the state root and its run folder get mode 0700.
  ASSERT_TRUE(ensureSocketDirectory(installed));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root / "run"), 0700u);

  state.writeFile("blocked", "a file, not a folder");
  FileLocations blocked{d.path(), true, "", state.path() / "blocked", state.path() / "blocked" / "run", ""};
  // A regular file where a folder should be makes creation fail, and so does an empty record.
  EXPECT_FALSE(ensureSocketDirectory(blocked));
  EXPECT_FALSE(ensureSocketDirectory(FileLocations{}));
}

}  // namespace
}  // namespace platform
