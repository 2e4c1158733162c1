/*
 * Tests UserLock, whose tryAcquire on a path reports one of three outcomes: acquired, held by
 * another holder, or failed. The first test hands the lock between two objects in one process,
 * then to a forked child killed with SIGKILL. The second shows that a symlink, a directory or a
 * missing parent directory yields kFailed.
 */
#include "platform/user_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using Attempt = UserLock::Attempt;

// One holder at a time, in one process or two; the lock goes with its holder,
// even one killed outright.
TEST(UserLock, OneHolderAtATimeAndFreedWhenTheHolderGoes) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "ui.lock";
  UserLock first;
  UserLock second;
  ASSERT_EQ(first.tryAcquire(file), Attempt::kAcquired);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Masking with 0077 keeps only the group and other permission bits, so zero means nobody but the
  // owner has any access.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "owner-only";
  EXPECT_EQ(first.tryAcquire(file), Attempt::kAcquired) << "held already";
  EXPECT_EQ(second.tryAcquire(file), Attempt::kHeldElsewhere);
  first.release();
  EXPECT_EQ(second.tryAcquire(file), Attempt::kAcquired);
  second.release();

  // A child holds it until it is killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserLock held;
    char ok = held.tryAcquire(file) == Attempt::kAcquired ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent closed its write end first, so if the child dies before writing, read returns 0 and
  // the assertion fails instead of blocking.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(first.tryAcquire(file), Attempt::kHeldElsewhere);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid above returns only once the child is reaped, so this retry cannot race the killed
  // holder's exit.
  EXPECT_EQ(first.tryAcquire(file), Attempt::kAcquired);
}

TEST(UserLock, ALinkOrAFolderIsNoLock) {
  test::TempDir dir;
  const std::filesystem::path target = dir.writeFile("target", "");
  std::filesystem::create_symlink(target, dir.path() / "link");
  std::filesystem::create_directories(dir.path() / "folder");
  UserLock lock;
  EXPECT_EQ(lock.tryAcquire(dir.path() / "link"), Attempt::kFailed);
  EXPECT_EQ(lock.tryAcquire(dir.path() / "folder"), Attempt::kFailed);
  EXPECT_EQ(lock.tryAcquire(dir.path() / "missing" / "ui.lock"), Attempt::kFailed);
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace platform
