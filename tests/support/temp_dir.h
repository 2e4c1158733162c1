// A private temporary folder for one test, removed with everything in it
// when the object goes. Used on the test's own thread.
#pragma once

#include <filesystem>
#include <string>

namespace test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes |contents| to |relative| below the folder, creating parent folders.
  std::filesystem::path writeFile(const std::string& relative, const std::string& contents) const;
  // The whole contents of |relative|, or an empty string when it cannot be read.
  std::string readFile(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// A copy of the built program directory's executables (or just |names|) in a
// fresh temporary folder, so a test owns its own D/log, D/config and D/run.
// Files are hard-linked where possible, copied otherwise.
void populateProgramDir(const std::filesystem::path& dir, std::initializer_list<const char*> names);

// The folder the build writes every executable to.
std::filesystem::path builtProgramDir();

}  // namespace test
