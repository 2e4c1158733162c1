/*
 * Replaces a file by writing a hidden temporary file beside it, renaming it over the target and
 * then syncing the folder. writeAllToFd and syncFolder also serve callers on their own. Each step
 * yields an errno value, and the first failure skips the steps after it.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/scoped_fd.h"

namespace platform {

int writeAllToFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

int syncFolderFd(int fd) { return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno; }

}  // namespace

int syncFolder(const std::filesystem::path& folder) {
  ScopedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return syncFolderFd(fd.get());
}

int replaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                          const AtomicReplaceOptions& options) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  // For /a/b.cfg the pattern is /a/.b.cfg.tmpXXXXXX. mkostemp rewrites the six X's inside
  // |pattern| itself, so |pattern| then names the temporary file for the rename and the unlink.
  std::string pattern = (folder / ("." + file.filename().string() + ".tmpXXXXXX")).string();
  ScopedFd fd(::mkostemp(pattern.data(), O_CLOEXEC));  // created 0600
  if (!fd.valid()) return errno;
  int error = writeAllToFd(fd.get(), text);
  // Mode and owner are set on the descriptor before the rename, so the target never shows up under
  // the new text with the temporary file's 0600.
  if (const struct stat* existing = options.keepModeAndOwnerOf; error == 0 && existing) {
    if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) error = errno;
    if (error == 0 && ::geteuid() == 0 && (existing->st_uid != 0 || existing->st_gid != 0)) {
      // Root rewriting someone else's file must not take it away from them.
      if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) error = errno;
    }
  }
  if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
  // release() hands the descriptor over so ScopedFd does not close it a second time, and the close
  // result still counts as an error.
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(pattern.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.c_str());
    return error;
  }

  // Without this a power loss can bring the old file back.
  return options.folderFd >= 0 ? syncFolderFd(options.folderFd) : syncFolder(folder);
}

}  // namespace platform
