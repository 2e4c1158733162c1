/*
 * Keeps each service's record as a text file of escaped "key=value" lines in the registry folder.
 * serializeServiceRecord and parseServiceRecord convert between ServiceRecord and that text.
 * serviceRecordKey turns a service name into the file stem, and the path helpers add their
 * suffixes to it. loadServiceRecord reads with no lock, relying on the record being replaced by
 * rename so that an open file is one whole version. Storing, setting aside and removing change the
 * folder and are done under ServiceRegistryLock, the folder's exclusive flock.
 */
#include "platform/service_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/atomic_file.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; a far larger file is not one of ours.
constexpr off_t kMaxRecordSize = 64 * 1024;
// Room for ".service", ".log.1", ".broken" and the temporary file's suffix in
// a 255-byte file name.
constexpr size_t kMaxKeyLength = 230;

// Each service's files are its key plus one of these suffixes; ".lock" is the folder's single lock
// file, and no key can clash with it because serviceRecordKey writes a leading '.' as "%2E".
constexpr std::string_view kRecordSuffix = ".service";
constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kOldLogSuffix = ".log.1";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kBrokenSuffix = ".broken";

// Writes each backslash, line feed, carriage return and NUL as a two-character escape, so a value
// never holds a line break and a record line ends at its first '\n'; '=' stays as it is because
// the parser splits a line at its first '='. Example: "a\nb" becomes a, \, n, b.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

template <typename T>
bool parseNumber(std::string_view text, T* value) {
  // from_chars takes no '+', no leading space and no '-' for unsigned types, and reports overflow
  // as an error; requiring the end to be the text's end also refuses trailing bytes, so "12x" and
  // "" both fail.
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Joins "type:delay" pairs with commas, e.g. {1,5000},{0,0} gives "1:5000,0:0"; an empty list
// gives "", which parseActions reads back as an empty list.
std::string actionsText(const std::vector<ServiceFailureAction>& actions) {
  std::string text;
  for (const ServiceFailureAction& action : actions) {
    if (!text.empty()) text += ',';
    text += std::to_string(action.type) + ':' + std::to_string(action.delayMs);
  }
  return text;
}

// Splits at commas, then each item at its first colon; an item with no colon, an empty part or a
// non-number fails the whole list. A single trailing comma leaves an empty remainder that ends the
// loop, so "1:5000," reads as one action.
bool parseActions(std::string_view text, std::vector<ServiceFailureAction>* actions) {
  actions->clear();
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t colon = item.find(':');
    ServiceFailureAction action;
    if (colon == std::string_view::npos || !parseNumber(item.substr(0, colon), &action.type) ||
        !parseNumber(item.substr(colon + 1), &action.delayMs)) {
      return false;
    }
    actions->push_back(action);
  }
  return true;
}

}  // namespace

// Writes every field, empty ones included, in a fixed order, numbers in decimal and flags as "0"
// or "1", the only flag values the parser takes.
std::string serializeServiceRecord(const ServiceRecord& record) {
  std::string text;
  auto line = [&text](std::string_view key, std::string_view value) {
    text.append(key).append("=").append(escape(value)).append("\n");
  };
  line("name", record.name);
  line("id", std::to_string(record.id));
  line("display_name", record.displayName);
  line("description", record.description);
  line("binary_path", record.binaryPath);
  line("service_type", std::to_string(record.serviceType));
  line("start_type", std::to_string(record.startType));
  line("error_control", std::to_string(record.errorControl));
  line("failure_reset_period", std::to_string(record.failureResetPeriod));
  line("failure_reboot_message", record.failureRebootMessage);
  line("failure_command", record.failureCommand);
  line("failure_actions", actionsText(record.failureActions));
  line("pid", std::to_string(record.pid));
  line("start_time", std::to_string(record.startTime));
  line("exe", record.exe);
  line("stopping", record.stopping ? "1" : "0");
  line("delete_pending", record.deletePending ? "1" : "0");
  return text;
}

std::optional<ServiceRecord> parseServiceRecord(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank lines are skipped, so a trailing line feed is harmless; a non-blank line without '='
    // makes the whole text not a record.
    if (line.empty()) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    fields.emplace(std::string(line.substr(0, equals)), std::move(*value));  // the first occurrence wins
  }

  ServiceRecord record;
  auto textOf = [&fields](std::string_view key, std::string* out) {
    auto it = fields.find(key);
    if (it != fields.end()) *out = it->second;
  };
  auto numberOf = [&fields](std::string_view key, auto* out, bool required) {
    auto it = fields.find(key);
    if (it == fields.end()) return !required;
    return parseNumber(it->second, out);
  };
  auto flagOf = [&fields](std::string_view key, bool* out) {
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    if (it->second != "0" && it->second != "1") return false;
    *out = it->second == "1";
    return true;
  };

  auto name = fields.find("name");
  // The name must be one serviceRecordKey accepts, so a record whose name could never map to a
  // file is refused.
  if (name == fields.end() || !serviceRecordKey(name->second)) return std::nullopt;
  record.name = name->second;
  textOf("display_name", &record.displayName);
  textOf("description", &record.description);
  textOf("binary_path", &record.binaryPath);
  textOf("failure_reboot_message", &record.failureRebootMessage);
  textOf("failure_command", &record.failureCommand);
  textOf("exe", &record.exe);
  auto actions = fields.find("failure_actions");
  if (actions != fields.end() && !parseActions(actions->second, &record.failureActions)) return std::nullopt;
  // id, service_type, start_type and error_control are required; a missing optional number keeps
  // the ServiceRecord default, e.g. pid 0. pid is signed, so "-5" parses and is refused by the
  // last test.
  if (!numberOf("id", &record.id, true) || !numberOf("service_type", &record.serviceType, true) ||
      !numberOf("start_type", &record.startType, true) || !numberOf("error_control", &record.errorControl, true) ||
      !numberOf("failure_reset_period", &record.failureResetPeriod, false) || !numberOf("pid", &record.pid, false) ||
      !numberOf("start_time", &record.startTime, false) || !flagOf("stopping", &record.stopping) ||
      !flagOf("delete_pending", &record.deletePending) || record.pid < 0) {
    return std::nullopt;
  }
  return record;
}

// Lowercases ASCII letters, so names differing only in ASCII case share a key; keeps digits, '_',
// '-' and any '.' but a first one; writes every other byte, '%' and UTF-8 bytes included, as '%'
// and two upper-case hex digits. "My Service" gives "my%20service", ".x" gives "%2Ex". The length
// limit follows the escaping because an escaped byte takes three characters.
std::optional<std::string> serviceRecordKey(std::string_view name) {
  if (name.empty() || name.size() > kMaxServiceNameLength) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string key;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || (c == '.' && i > 0)) {
      key += static_cast<char>(c);
    } else {
      key += '%';
      key += kHex[c >> 4];
      key += kHex[c & 0x0F];
    }
  }
  if (key.size() > kMaxKeyLength) return std::nullopt;
  return key;
}

fs::path serviceRecordPath(const fs::path& folder, std::string_view key) {
  return folder / (std::string(key) + std::string(kRecordSuffix));
}

fs::path serviceLogPath(const fs::path& folder, std::string_view key) {
  return folder / (std::string(key) + std::string(kLogSuffix));
}

fs::path serviceOldLogPath(const fs::path& folder, std::string_view key) {
  return folder / (std::string(key) + std::string(kOldLogSuffix));
}

int loadServiceRecord(const fs::path& folder, std::string_view key, ServiceRecord* record) {
  // O_NOFOLLOW makes a symbolic link in the record's place fail to open rather than be read.
  ScopedFd fd(::open(serviceRecordPath(folder, key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  // Only a regular file of at most 64 KiB is read; anything else is reported as not a record.
  if (!S_ISREG(info.st_mode) || info.st_size > kMaxRecordSize) return EBADMSG;
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  // Reads up to the size fstat gave, retrying on EINTR; a file that ends sooner is cut to what was
  // read and left to the parser to judge.
  while (done < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  std::optional<ServiceRecord> parsed = parseServiceRecord(text);
  if (!parsed) return EBADMSG;
  *record = std::move(*parsed);
  return 0;
}

int ServiceRegistryLock::acquire(const fs::path& folder) {
  fd_.reset(::open((folder / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) return errno;
  // flock belongs to the open file description, so threads of one process
  // exclude each other as well as other processes do.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    // On any failure other than an interrupted wait the descriptor is closed, so the object does
    // not hold the lock.
    if (errno != EINTR) {
      int error = errno;
      fd_.reset();
      return error;
    }
  }
  return 0;
}

int storeServiceRecord(const fs::path& folder, std::string_view key, const ServiceRecord& record) {
  return replaceFileAtomically(serviceRecordPath(folder, key), serializeServiceRecord(record));
}

int setAsideServiceRecord(const fs::path& folder, std::string_view key, fs::path* movedTo) {
  const fs::path record = serviceRecordPath(folder, key);
  fs::path aside = record;
  aside += kBrokenSuffix;
  // rename replaces an earlier "<key>.service.broken"; |*movedTo| is set only once the move
  // happened, and the folder sync's result is the answer.
  if (::rename(record.c_str(), aside.c_str()) != 0) return errno;
  *movedTo = aside;
  return syncFolder(folder);
}

int removeServiceRecord(const fs::path& folder, std::string_view key) {
  // A record already gone is not an error, so removing twice succeeds; the log files may be
  // missing and their unlink results are not checked.
  if (::unlink(serviceRecordPath(folder, key).c_str()) != 0 && errno != ENOENT) return errno;
  ::unlink(serviceLogPath(folder, key).c_str());
  ::unlink(serviceOldLogPath(folder, key).c_str());
  return syncFolder(folder);
}

}  // namespace platform
