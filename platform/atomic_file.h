// Replacing a small file so that a crash or a power loss leaves either the
// old text or the new one, never a mix: the new text goes to a temporary file
// beside the target, is synced, renamed over the target, and then the folder
// is synced so the rename itself is on disk.
//
// Any thread; callers that need writers of one file serialised (across
// threads or processes) hold their own lock around the call. Errors come back
// as errno values; nothing is logged.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace platform {

struct AtomicReplaceOptions {
  // The file being replaced: the new one takes its permission bits and, when
  // root rewrites another user's file, its owner. Null: owner-only (0600).
  const struct stat* keepModeAndOwnerOf = nullptr;
  // An open descriptor of the target's folder, when the caller holds one
  // (e.g. for its lock); otherwise the folder is opened here.
  int folderFd = -1;
};

// 0 on success, else the errno of the step that failed (the temporary file is
// removed then). A folder that cannot be synced (EINVAL: the file system does
// not support it) counts as success: the text is in place.
int replaceFileAtomically(const std::filesystem::path& file, std::string_view text,
                          const AtomicReplaceOptions& options = {});

// Syncs |folder| so renames and removals in it are on disk; 0 or errno
// (EINVAL, a file system that cannot sync folders, counts as 0).
int syncFolder(const std::filesystem::path& folder);

// Writes all of |data| to |fd|, retrying short writes and EINTR; 0 or errno.
int writeAllToFd(int fd, std::string_view data);

}  // namespace platform
