// Where files that controllers send to this PC land: the user's download
// folder, then the sub-folder kDownloadSubFolder in it.
//
// The download folder is, in this order:
//   $ZR_DOWNLOAD_DIR          when set to an absolute path (tests, or an
//                             administrator who wants another place)
//   `xdg-user-dir DOWNLOAD`   its first line, at most kMaxUserDirOutput bytes,
//                             within kUserDirTimeout
//   XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
//                             ~/.config/user-dirs.dirs), read here when the
//                             program is missing or fails
//   ~/Downloads               otherwise
// A value equal to the home folder itself is what xdg-user-dir prints when
// nothing is set, so it counts as unset: files go to ~/Downloads rather than
// into a folder beside the user's dotfiles.
//
// The download folder itself may be a symbolic link (a user's Downloads on
// another disk); the sub-folder never is: it is opened without following a
// link, and one owned by anybody but this user is refused, so nobody can
// redirect the files by planting a link or a folder of their own there.
//
// Plain functions; any thread (the service calls them on its I/O thread).
// Running xdg-user-dir blocks for at most kUserDirTimeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scoped_fd.h"

namespace hostsvc {

inline constexpr char kDownloadSubFolder[] = "ZentriRemoteLite";
inline constexpr char kDownloadDirVariable[] = "ZR_DOWNLOAD_DIR";
inline constexpr std::size_t kMaxUserDirOutput = 4096;
inline constexpr std::size_t kMaxUserDirsFile = 64u << 10;
inline constexpr std::chrono::milliseconds kUserDirTimeout{2000};

// XDG_DOWNLOAD_DIR of a user-dirs.dirs text: "$HOME/..." (under |home|) or an
// absolute path in double quotes, the file's few backslash escapes undone;
// the last such line wins, as when the shell reads the file. nullopt when
// there is none or the value is of any other form (another variable, a
// relative path, text after the closing quote).
std::optional<std::filesystem::path> parseUserDirsDownload(std::string_view text, const std::filesystem::path& home);

// The user's download folder as described above; |program| is the
// xdg-user-dir to run (found on PATH when it has no slash).
std::filesystem::path findDownloadFolder(const std::string& program = "xdg-user-dir");

// Opens <|downloadFolder|>/kDownloadSubFolder as a directory, creating both
// when missing (the sub-folder 0700). Invalid, with |*why| set, when it cannot
// be made, is a symbolic link or no folder, or belongs to another user.
platform::ScopedFd openReceiveFolder(const std::filesystem::path& downloadFolder, std::string* why);

}  // namespace hostsvc
