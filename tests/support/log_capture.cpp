/*
 * Redirects the process log into a private temporary directory for the object's lifetime, and
 * reads back the file logging is currently writing.
 */
#include "tests/support/log_capture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/logging.h"

namespace test {

LogCapture::LogCapture() {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  // The folder is named after the running executable's stem, taken from /proc/self/exe, and exists
  // before logging is pointed at the directory.
  std::filesystem::create_directories(dir_.path() / "log" / exe.stem());
  base::initLogging({base::LOG_TO_FILE, dir_.path()});
}

LogCapture::~LogCapture() { base::initLogging({base::LOG_NONE, {}}); }

std::string LogCapture::text() const {
  // Reads whatever file logging uses right now, so the result reflects only this capture while the
  // object lives.
  std::ifstream in(base::currentLogFilePath(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Counts lines, not occurrences: a line holding |needle| twice adds one.
int LogCapture::countLines(const std::string& needle) const {
  std::istringstream in(text());
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace test
