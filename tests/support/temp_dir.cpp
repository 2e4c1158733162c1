/*
 * Creates a unique folder under the system temporary directory, offers file helpers relative to it
 * and deletes it whole on destruction. It also fills program folders from the build output.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zrtest-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so afterwards the string holds the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make read-only leftovers removable again before deleting.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // Errors are swallowed throughout, so the destructor never throws.
  fs::remove_all(path_, ignored);
}

fs::path TempDir::writeFile(const std::string& relative, const std::string& contents) const {
  fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << contents;
  return target;
}

std::string TempDir::readFile(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  // An unreadable file and an empty one both give an empty string.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path builtProgramDir() { return fs::path(ZR_TEST_BIN_DIR); }

void populateProgramDir(const fs::path& dir, std::initializer_list<const char*> names) {
  fs::create_directories(dir);
  for (const char* name : names) {
    fs::path source = builtProgramDir() / name;
    fs::path target = dir / name;
    std::error_code error;
    // create_hard_link fails when the target exists, so any old file is removed first. When
    // linking fails, for example across filesystems, copy_file is used instead, and it throws if
    // it fails too.
    fs::remove(target, error);
    fs::create_hard_link(source, target, error);
    if (error) fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  }
}

}  // namespace test
