#include "platform/process_list.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kImageSuffix = ".exe";
constexpr std::string_view kDeletedMark = " (deleted)";

bool isPidName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The real uid of the process whose /proc folder is |dir| (the first number
// of the "Uid:" line of its status), or nullopt.
std::optional<uid_t> realUid(const fs::path& dir) {
  std::ifstream status(dir / "status");
  constexpr std::string_view kUidField = "Uid:";
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(kUidField)) continue;
    const char* begin = line.c_str() + kUidField.size();
    while (*begin == '\t' || *begin == ' ') ++begin;
    uid_t uid = 0;
    const char* end = line.c_str() + line.size();
    auto [stop, error] = std::from_chars(begin, end, uid);
    if (error != std::errc() || stop == begin) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

// The executable base name of the process whose /proc folder is |dir|, or ""
// when its exe link cannot be read.
std::string executableBaseName(const fs::path& dir) {
  std::error_code error;
  std::optional<fs::path> target = readExecutableLink(dir / "exe", error);
  return target ? baseName(target->native()) : std::string();
}

}  // namespace

std::optional<fs::path> readExecutableLink(const fs::path& exeLink, std::error_code& error) {
  fs::path target = fs::read_symlink(exeLink, error);
  if (error) return std::nullopt;
  std::string text = target.native();
  if (text.ends_with(kDeletedMark)) text.resize(text.size() - kDeletedMark.size());
  return fs::path(std::move(text));
}

std::string executableNameFromImageName(std::string_view imageName) {
  if (imageName.size() > kImageSuffix.size() && imageName.ends_with(kImageSuffix)) {
    imageName.remove_suffix(kImageSuffix.size());
  }
  return std::string(imageName);
}

bool isProcessRunningIn(const fs::path& procRoot, std::string_view imageName, uid_t uid) {
  std::string wanted = executableNameFromImageName(imageName);
  if (wanted.empty()) return false;
  std::error_code error;
  fs::directory_iterator it(procRoot, error);
  if (error) return false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return false;
    if (!isPidName(it->path().filename().string())) continue;
    if (executableBaseName(it->path()) != wanted) continue;
    // The name is checked first: most processes are not ours to look at.
    if (realUid(it->path()) == uid) return true;
  }
  return false;
}

bool isProcessRunning(std::string_view imageName) { return isProcessRunningIn("/proc", imageName, ::getuid()); }

}  // namespace platform
