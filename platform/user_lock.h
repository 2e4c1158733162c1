// A lock file of this user's, taken without waiting and held until the
// object (or the process) goes: the kernel drops it when the process ends in
// any way, a crash and SIGKILL included, so a lock is never left behind.
//
// The file is made owner-only (0600); it is never followed through a
// symbolic link and never handed to a child (close-on-exec). flock belongs to
// the open file description, so two UserLock objects exclude each other in
// one process as they do in two.
//
// Used by one thread; owned by its caller.
#pragma once

#include <filesystem>

#include "platform/scoped_fd.h"

namespace platform {

class UserLock {
 public:
  enum class Attempt {
    kAcquired,       // held by this object now
    kHeldElsewhere,  // another holder has it
    kFailed,         // the file cannot be opened or locked
  };

  // One attempt on |file| (its folder must exist); kAcquired again when this
  // object holds it already.
  Attempt tryAcquire(const std::filesystem::path& file);
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  ScopedFd fd_;
};

}  // namespace platform
