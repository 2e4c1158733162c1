#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/scoped_fd.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A settings file is a few hundred bytes; anything far larger is not one of
// ours and is treated as unreadable rather than loaded.
constexpr off_t kMaxProfileFileSize = 16 * 1024 * 1024;

constexpr std::string_view kBlanks = " \t\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view text) {
  size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

enum class ReadResult { kOk, kMissing, kError };

// Reads the whole regular file at |file| into |out|.
ReadResult readWholeFile(const fs::path& file, std::string* out, struct stat* info) {
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kError;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProfileFileSize) {
    return ReadResult::kError;
  }
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (true) {
    if (done == text.size()) text.resize(text.size() + 4096);  // the file may have grown
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::kError;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (done > static_cast<size_t>(kMaxProfileFileSize)) return ReadResult::kError;
  }
  text.resize(done);
  *out = std::move(text);
  if (info) *info = st;
  return ReadResult::kOk;
}

// One line of the file: [begin, contentEnd) is its text without the line
// break, [contentEnd, end) the break itself ("\n", "\r\n", a lone "\r" or
// nothing at the end of the file). Reading and writing both split here, so a
// key the writer puts on a line of its own is a line of its own to the
// reader too, whatever breaks the file already has. A NUL is an ordinary
// byte of its line.
struct Line {
  size_t begin;
  size_t contentEnd;
  size_t end;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t contentEnd = text.find_first_of("\r\n", pos);
    if (contentEnd == std::string_view::npos) {
      lines.push_back({pos, text.size(), text.size()});
      break;
    }
    size_t end = contentEnd + 1;
    if (text[contentEnd] == '\r' && end < text.size() && text[end] == '\n') ++end;
    lines.push_back({pos, contentEnd, end});
    pos = end;
  }
  return lines;
}

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name
  std::string_view value;  // key value
};

ParsedLine parseLine(std::string_view text, bool first) {
  if (first && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::string_view trimmed = trim(text);
  ParsedLine parsed;
  if (trimmed.empty()) {
    parsed.kind = LineKind::kBlank;
  } else if (trimmed[0] == ';' || trimmed[0] == '#') {
    parsed.kind = LineKind::kComment;
  } else if (trimmed[0] == '[') {
    parsed.kind = LineKind::kSection;
    std::string_view inner = trimmed.substr(1);
    parsed.name = trim(inner.substr(0, inner.find(']')));
  } else if (size_t equals = trimmed.find('='); equals != std::string_view::npos) {
    parsed.kind = LineKind::kKey;
    parsed.name = trim(trimmed.substr(0, equals));
    parsed.value = trim(trimmed.substr(equals + 1));
  }
  return parsed;
}

// Where |section| and |key| are (or would go) in |text|.
struct Location {
  bool sectionFound = false;
  bool keyFound = false;
  size_t keyLine = 0;          // when keyFound
  size_t lastSectionLine = 0;  // last non-blank line of the section, when sectionFound
  std::string_view value;      // when keyFound
};

Location locate(std::string_view text, const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location where;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view content = text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin);
    ParsedLine parsed = parseLine(content, i == 0);
    if (parsed.kind == LineKind::kSection) {
      if (inSection) break;  // only the first section of that name counts
      if (equalsIgnoreCase(parsed.name, section)) {
        inSection = true;
        where.sectionFound = true;
        where.lastSectionLine = i;
      }
      continue;
    }
    if (!inSection) continue;
    if (parsed.kind != LineKind::kBlank) where.lastSectionLine = i;
    if (parsed.kind == LineKind::kKey && !where.keyFound && equalsIgnoreCase(parsed.name, key)) {
      where.keyFound = true;
      where.keyLine = i;
      where.value = parsed.value;
    }
  }
  return where;
}

bool hasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

bool storableSection(std::string_view section) {
  return !section.empty() && !hasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

bool storableKey(std::string_view key) {
  return !key.empty() && !hasLineBreakOrNul(key) && key.find('=') == std::string_view::npos && key[0] != '[' &&
         key[0] != ';' && key[0] != '#';
}

// The new file text with |key| of |section| set to |value|.
std::string withValue(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<Line> lines = splitLines(text);
  Location where = locate(text, lines, section, key);
  // New lines end as the file's first line does ("\n" for a new file).
  std::string_view eol = "\n";
  if (!lines.empty() && lines[0].end > lines[0].contentEnd) {
    eol = text.substr(lines[0].contentEnd, lines[0].end - lines[0].contentEnd);
  }
  std::string keyLine = std::string(key) + "=" + std::string(value);

  std::string result;
  result.reserve(text.size() + keyLine.size() + section.size() + 8);
  if (where.keyFound) {
    const Line& line = lines[where.keyLine];
    result.append(text.substr(0, line.begin));
    if (where.keyLine == 0 && text.starts_with(kUtf8Bom)) result.append(kUtf8Bom);
    result.append(keyLine);
    result.append(text.substr(line.contentEnd));
  } else if (where.sectionFound) {
    const Line& line = lines[where.lastSectionLine];
    result.append(text.substr(0, line.end));
    if (line.end == line.contentEnd) result.append(eol);  // that line had no break (end of file)
    result.append(keyLine);
    result.append(eol);
    result.append(text.substr(line.end));
  } else {
    result.append(text);
    if (!lines.empty() && lines.back().end == lines.back().contentEnd) result.append(eol);  // no break at the end
    result.append("[");
    result.append(section);
    result.append("]");
    result.append(eol);
    result.append(keyLine);
    result.append(eol);
  }
  return result;
}

std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::string truncateToUtf16Units(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    size_t charUnits = 1;
    size_t expected = lead >= 0xF0 && lead <= 0xF4   ? 4
                      : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xC2 && lead <= 0xDF ? 2
                                                     : 1;
    if (expected > 1 && pos + expected <= text.size()) {
      bool valid = true;
      for (size_t i = 1; i < expected; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) valid = false;
      }
      if (valid) {
        length = expected;
        charUnits = expected == 4 ? 2 : 1;
      }
    }
    if (units + charUnits > maxUnits) break;
    units += charUnits;
    pos += length;
  }
  return std::string(text.substr(0, pos));
}

std::optional<std::string> readProfileValue(const fs::path& file, std::string_view section, std::string_view key) {
  std::string text;
  if (readWholeFile(file, &text, nullptr) != ReadResult::kOk) return std::nullopt;
  std::string_view wantedSection = trim(section);
  std::string_view wantedKey = trim(key);
  std::vector<Line> lines = splitLines(text);
  Location where = locate(text, lines, wantedSection, wantedKey);
  if (!where.keyFound) return std::nullopt;
  return std::string(where.value);
}

std::string readProfileString(const fs::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue) {
  std::optional<std::string> value = readProfileValue(file, section, key);
  return truncateToUtf16Units(value ? std::string_view(*value) : defaultValue, kProfileValueMaxUnits);
}

bool writeProfileString(const fs::path& file, std::string_view section, std::string_view key, std::string_view value) {
  section = trim(section);
  key = trim(key);
  if (!storableSection(section) || !storableKey(key) || hasLineBreakOrNul(value)) return false;

  // Write through a symbolic link rather than replacing the link itself.
  fs::path target = file;
  std::error_code error;
  if (fs::is_symlink(file, error)) {
    target = fs::canonical(file, error);
    if (error) return false;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::lock_guard<std::mutex> processLock(writeMutex());
  ScopedFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid()) return false;
  while (::flock(folderFd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  // The flock is released when folderFd closes.

  std::string text;
  struct stat existing {};
  ReadResult read = readWholeFile(target, &text, &existing);
  if (read == ReadResult::kError) return false;
  bool exists = read == ReadResult::kOk;
  if (exists && ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) return false;

  AtomicReplaceOptions options;
  options.keepModeAndOwnerOf = exists ? &existing : nullptr;
  options.folderFd = folderFd.get();
  return replaceFileAtomically(target, withValue(text, section, key, value), options) == 0;
}

}  // namespace platform
