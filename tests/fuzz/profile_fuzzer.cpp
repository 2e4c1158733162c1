// Arbitrary settings-file text (any line ends, NUL bytes): reading any key
// never fails, and every write of a key reads back while the other keys keep
// their values, also after a second write into the file the first one left.
#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"

namespace {

const std::filesystem::path& fuzzFile() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zr-profile-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) abort();
    // The folder goes when the run ends, so runs leave nothing behind.
    static std::string folder = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return std::filesystem::path(pattern) / "fuzz.ini";
  }();
  return path;
}

std::string trimBlanks(std::string text) {
  size_t begin = text.find_first_not_of(" \t\v\f");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\v\f") - begin + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte picks the section/key written; the rest is the file.
  const char* sections[] = {"A", "b", "NetSet", "[x"};
  const char* keys[] = {"k", "K", "Proxy", "x y"};
  const char* section = sections[data[0] & 3];
  const char* key = keys[(data[0] >> 2) & 3];
  std::string value = "v" + std::to_string(data[1]) + " ";
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  {
    std::ofstream out(fuzzFile(), std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::string before[4][4];
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 4; ++k) before[s][k] = platform::readProfileString(fuzzFile(), sections[s], keys[k], "<none>");
  }
  // Every write here is storable, so each must succeed and read back: a
  // write that reports success while its value cannot be read is the fault
  // this target hunts (the reader splitting lines where the writer did not).
  if (!platform::writeProfileString(fuzzFile(), section, key, value)) abort();
  if (platform::readProfileValue(fuzzFile(), section, key) != trimBlanks(value)) abort();
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 4; ++k) {
      bool same = s == (data[0] & 3) && strcasecmp(keys[k], key) == 0;
      if (same) continue;
      if (platform::readProfileString(fuzzFile(), sections[s], keys[k], "<none>") != before[s][k]) abort();
    }
  }
  // A second write, into the file the first one left: the same key again
  // (the replace path) or another section's key (the insert paths); both
  // values then read back.
  const int otherSection = (data[0] >> 4) & 3;
  const char* secondKey = keys[(data[0] >> 6) & 3];
  const std::string second = "w" + std::to_string(size);
  if (!platform::writeProfileString(fuzzFile(), sections[otherSection], secondKey, second)) abort();
  if (platform::readProfileValue(fuzzFile(), sections[otherSection], secondKey) != second) abort();
  const bool overwritten = otherSection == (data[0] & 3) && strcasecmp(secondKey, key) == 0;
  if (!overwritten && platform::readProfileValue(fuzzFile(), section, key) != trimBlanks(value)) abort();
  return 0;
}
