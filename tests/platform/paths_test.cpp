/*
 * Tests the path helpers. stateDirectory uses XDG_STATE_HOME when it is set, and otherwise a root
 * default or one under the user's home. homeDirectory takes HOME only when it is absolute.
 * ensureStateDirectory and createDirectories create folders, with the mode applied to the last
 * level. ScopedEnv swaps each variable only for its scope.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

TEST(StateDirectory, FollowsXdgStateHome) {
  test::TempDir dir;
  ScopedEnv env("XDG_STATE_HOME", dir.path().c_str());
  // The program's subfolder of XDG_STATE_HOME.
  EXPECT_EQ(stateDirectory(), dir.path() / "zentriremotelite");
  fs::path created = ensureStateDirectory();
  ASSERT_EQ(created, dir.path() / "zentriremotelite");
  struct stat info {};
  ASSERT_EQ(::stat(created.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(StateDirectory, WithoutXdgStateHomeDependsOnUser) {
  ScopedEnv env("XDG_STATE_HOME", nullptr);
  ScopedEnv home("HOME", "/home/someone");
  // For root the default is a system folder; for anyone else it sits under HOME's .local/state.
  fs::path expected = ::geteuid() == 0 ? fs::path("/var/lib/zentriremotelite")
                                       : fs::path("/home/someone/.local/state/zentriremotelite");
  EXPECT_EQ(stateDirectory(), expected);
}

// A relative HOME (or an empty one) is not a home folder: the password
// database's stands in, as it does for an unset HOME.
TEST(HomeDirectory, TakesOnlyAnAbsoluteHome) {
  fs::path fromPasswd;
  {
    ScopedEnv unset("HOME", nullptr);
    // With HOME unset the result is the password-database home, which the cases below expect for
    // every HOME that is not absolute.
    fromPasswd = homeDirectory();
  }
  struct Case {
    const char* home;
    fs::path expected;
  } cases[] = {
      {"/home/someone", "/home/someone"},
      {"relative/home", fromPasswd},
      {".", fromPasswd},
      {"", fromPasswd},
  };
  for (const Case& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(homeDirectory(), c.expected) << "HOME=" << c.home;
  }
}

TEST(StateDirectory, CreationFailsUnderARegularFile) {
  test::TempDir dir;
  dir.writeFile("file", "x");
  ScopedEnv env("XDG_STATE_HOME", (dir.path() / "file").c_str());
  // A regular file where the state folder should go yields an empty path.
  EXPECT_TRUE(ensureStateDirectory().empty());
}

TEST(CreateDirectories, GivesModeToTheLastLevelOnly) {
  test::TempDir dir;
  fs::path nested = dir.path() / "a" / "b";
  ASSERT_TRUE(createDirectories(nested, fs::perms::owner_all));
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  // Only the last level, b, is checked for mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(createDirectories(nested, fs::perms::owner_all));  // existing is fine
}

}  // namespace
}  // namespace platform
