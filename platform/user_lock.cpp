/*
 * Makes one attempt, without waiting, to take an exclusive flock on a lock file owned by the
 * effective user. The descriptor is kept in fd_ only on success, so any other outcome closes it.
 * EWOULDBLOCK means another open description holds the lock.
 */
#include "platform/user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

UserLock::Attempt UserLock::tryAcquire(const std::filesystem::path& file) {
  if (held()) return Attempt::kAcquired;
  ScopedFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Attempt::kFailed;
  struct stat info {};
  // Someone else's file (or not a file) is not this user's lock.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return Attempt::kFailed;
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Attempt::kHeldElsewhere;
    if (errno != EINTR) return Attempt::kFailed;
  }
  fd_ = std::move(fd);
  return Attempt::kAcquired;
}

}  // namespace platform
