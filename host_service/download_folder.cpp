/*
 * Finds the folder where received files go and opens a private sub-folder inside it.
 * findDownloadFolder tries three sources in order: an absolute path in the kDownloadDirVariable
 * environment variable, then the first line printed by running |program| with DOWNLOAD, then the
 * last XDG_DOWNLOAD_DIR line of user-dirs.dirs. A result equal to the home folder is discarded,
 * and the fallback is home/Downloads. openReceiveFolder then creates that folder if needed and
 * opens kDownloadSubFolder below it through descriptors, refusing symbolic links and folders of
 * another user.
 */
#include "host_service/download_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/logging.h"
#include "platform/paths.h"

extern char** environ;

namespace hostsvc {

namespace fs = std::filesystem;

namespace {

// The value of one "XDG_DOWNLOAD_DIR=..." line; nullopt when it is not of
// the plain quoted forms the file is written in.
std::optional<fs::path> readValue(std::string_view value, const fs::path& home) {
  // The value must open with a quote, e.g. "$HOME/Downloads" with its quotes, which sets fromHome
  // and resumes at index 6.
  if (value.empty() || value.front() != '"') return std::nullopt;
  std::string text;
  bool fromHome = false;
  std::size_t i = 1;
  // $HOME counts only as a whole word, followed by the end, a slash or the closing quote; "$HOMEX"
  // falls through and is rejected at the '$' check.
  if (value.substr(1, 5) == "$HOME" && (value.size() == 6 || value[6] == '/' || value[6] == '"')) {
    fromHome = true;
    i = 6;
  }
  bool closed = false;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      closed = true;
      ++i;
      break;
    }
    // A backslash takes the next character literally; a backslash as the last character rejects
    // the value.
    if (c == '\\') {
      if (++i == value.size()) return std::nullopt;
      text.push_back(value[i]);
      continue;
    }
    // Any other expansion ($VAR, `command`) is beyond what is read here.
    if (c == '$' || c == '`') return std::nullopt;
    text.push_back(c);
  }
  if (!closed) return std::nullopt;
  // After the closing quote only blanks may follow; '\r' is allowed so lines ending in CRLF still
  // read.
  for (; i < value.size(); ++i) {
    if (value[i] != ' ' && value[i] != '\t' && value[i] != '\r') return std::nullopt;
  }
  if (fromHome) {
    if (home.empty()) return std::nullopt;
    // "$HOME/Downloads": the part after the slash, below the home folder.
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    return (text.empty() ? home : home / text).lexically_normal();
  }
  // Without $HOME the value must already be absolute.
  if (text.empty() || text.front() != '/') return std::nullopt;
  return fs::path(text).lexically_normal();
}

// Compares lexically, not by resolving links, with trailing slashes dropped, so "/home/u/" equals
// "/home/u"; a lone "/" keeps its slash.
bool sameFolder(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return normal(a) == normal(b);
}

// The first line `|program| DOWNLOAD` prints, or nullopt when it cannot run,
// fails, says too much or takes too long.
std::optional<std::string> runUserDir(const std::string& program) {
  int pipeFds[2];
  // O_CLOEXEC keeps both original ends out of the child; only the dup2 copy on its stdout
  // survives.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  platform::ScopedFd readEnd(pipeFds[0]);
  platform::ScopedFd writeEnd(pipeFds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Plain signal handling in the child, whatever the service set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string name = program;
  std::string argument = "DOWNLOAD";
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write end must close here, or read() would never see end of file after the child
  // exits.
  writeEnd.reset();
  if (spawned != 0) return std::nullopt;

  std::string output;
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + kUserDirTimeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // One deadline covers all reads, so a child that prints slowly is still cut off after
    // kUserDirTimeout.
    if (left.count() <= 0) break;
    pollfd entry{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[1024];
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
    // Too much output stops reading with complete false, so the child is killed below.
    if (output.size() > kMaxUserDirOutput) break;
  }
  int status = 0;
  // The child is killed unless its output reached end of file, and reaped in either case.
  if (!complete) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a full read and a normal exit with status 0 count.
  if (!complete || output.size() > kMaxUserDirOutput || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  // Only the first line is kept; output without a newline is returned whole.
  const std::size_t end = output.find('\n');
  if (end != std::string::npos) output.resize(end);
  return output;
}

std::optional<fs::path> readUserDirsFile(const fs::path& home) {
  fs::path config;
  // XDG_CONFIG_HOME is used only when set, non-empty and absolute; otherwise home/.config, and
  // with no home nothing is read.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value && fs::path(value).is_absolute()) {
    config = value;
  } else if (!home.empty()) {
    config = home / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  // One byte beyond the limit is asked for, so a file over kMaxUserDirsFile shows up as too large
  // instead of being cut short.
  std::string text(kMaxUserDirsFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxUserDirsFile) {
    LOG(WARNING) << "user-dirs.dirs is larger than " << kMaxUserDirsFile << " bytes; not read";
    return std::nullopt;
  }
  return parseUserDirsDownload(text, home);
}

}  // namespace

std::optional<fs::path> parseUserDirsDownload(std::string_view text, const fs::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::optional<fs::path> found;
  // Every matching line overwrites |found|, so the last one wins, and an unreadable last one
  // leaves nullopt even after a good earlier one.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Leading blanks are skipped; a line starting with '#' never matches the key.
    if (line.substr(0, kKey.size()) != kKey) continue;
    found = readValue(line.substr(kKey.size()), home);
  }
  return found;
}

fs::path findDownloadFolder(const std::string& program) {
  // An absolute path in this variable overrides every other source.
  if (const char* value = std::getenv(kDownloadDirVariable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  const fs::path home = platform::homeDirectory();
  std::optional<fs::path> found;
  if (std::optional<std::string> printed = runUserDir(program)) {
    const fs::path path(*printed);
    // The printed path must be non-empty, absolute and free of NUL bytes, or the user-dirs file is
    // read instead.
    if (!printed->empty() && path.is_absolute() && printed->find('\0') == std::string::npos) found = path;
  }
  if (!found) found = readUserDirsFile(home);
  if (found && !home.empty() && sameFolder(*found, home)) found.reset();
  if (found) return *found;
  // With no home folder the result is empty, which openReceiveFolder reports as no known folder.
  return home.empty() ? fs::path() : home / "Downloads";
}

platform::ScopedFd openReceiveFolder(const fs::path& downloadFolder, std::string* why) {
  if (downloadFolder.empty() || !downloadFolder.is_absolute()) {
    *why = "no download folder is known";
    return platform::ScopedFd();
  }
  // The user's own folder: made like any folder in the home, if missing.
  if (!platform::createDirectories(downloadFolder, fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec)) {
    *why = "the download folder cannot be made";
    return platform::ScopedFd();
  }
  // Later steps work relative to this descriptor, so the sub-folder is looked up in the folder
  // that was opened.
  platform::ScopedFd parent(::open(downloadFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    *why = std::string("the download folder cannot be opened: ") + std::strerror(errno);
    return platform::ScopedFd();
  }
  // An existing sub-folder is accepted here; the checks below decide whether it can be used.
  if (::mkdirat(parent.get(), kDownloadSubFolder, 0700) != 0 && errno != EEXIST) {
    *why = std::string("the sub-folder cannot be made: ") + std::strerror(errno);
    return platform::ScopedFd();
  }
  // O_NOFOLLOW refuses a symbolic link in place of the sub-folder (ELOOP), and O_DIRECTORY refuses
  // a non-folder (ENOTDIR).
  platform::ScopedFd folder(
      ::openat(parent.get(), kDownloadSubFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    *why = errno == ELOOP || errno == ENOTDIR ? std::string("the sub-folder is a symbolic link or no folder")
                                              : std::string("the sub-folder cannot be opened: ") + std::strerror(errno);
    return platform::ScopedFd();
  }
  struct stat info {};
  // The opened sub-folder must be a directory owned by the service's effective user.
  if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    *why = "the sub-folder belongs to another user";
    return platform::ScopedFd();
  }
  return folder;
}

}  // namespace hostsvc
