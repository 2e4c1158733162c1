// The registry of the local machine, as far as this program uses it: keys
// below HKEY_LOCAL_MACHINE holding typed values. Linux has no registry, so
// each key is a folder below <state directory>/registry/HKLM (one folder per
// path element, lower-cased, since key names ignore case) and its values live
// in that folder's "values.ini", one line per value, keeping its type:
//
//   GUID=sz:"{0A1B…}"      a string (REG_SZ); quoted so blanks survive
//   Count=dword:42         a 32-bit number (REG_DWORD)
//
// There is one view: the 32-bit/64-bit registry views of Windows have no
// meaning here. The folders are owner-only (0700). A string value cannot hold
// a line break (the write fails). Value names ignore case; the unnamed
// (default) value is stored under "@".
//
// A RegistryKey is used by one thread at a time; any number of them may work
// on the same key from several threads and processes (the value file is
// replaced atomically under a lock). Errors are reported as values; nothing
// is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class RegistryKey {
 public:
  // Keys below <state directory>/registry.
  RegistryKey();
  // Keys below |root| (tests use a temporary folder).
  explicit RegistryKey(std::filesystem::path root);

  // Opens the existing key |keyPath| ("SOFTWARE\ZentriRemoteLite"; elements
  // separated by backslashes) for reading. False when it does not exist or
  // the path is not a valid key path.
  bool open(std::string_view keyPath);
  // Opens |keyPath| for reading and writing, creating it and its parents as
  // needed. False when it can neither be opened nor created.
  bool create(std::string_view keyPath);

  bool valid() const { return !folder_.empty(); }

  // The value |name| when it exists with that type.
  std::optional<std::string> readString(std::string_view name) const;
  std::optional<uint32_t> readDword(std::string_view name) const;

  // False when the key is not open for writing or the value cannot be stored.
  bool writeString(std::string_view name, std::string_view value);
  bool writeDword(std::string_view name, uint32_t value);

 private:
  std::optional<std::filesystem::path> keyFolder(std::string_view keyPath) const;
  std::optional<std::string> readRaw(std::string_view name) const;
  bool writeRaw(std::string_view name, const std::string& data);

  std::filesystem::path root_;
  std::filesystem::path folder_;
  bool writable_ = false;
};

}  // namespace platform
