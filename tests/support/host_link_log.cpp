/*
 * Sends the process log into a private temporary folder for one test and reads back the current
 * log file as text or as a count of the lines that match.
 */
#include "tests/support/host_link_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/logging.h"

namespace test {

namespace fs = std::filesystem;

LogCapture::LogCapture() {
  fs::create_directories(dir_.path() / "log" / fs::read_symlink("/proc/self/exe").stem());
  base::initLogging({base::LOG_TO_FILE, dir_.path()});
}

// Points logging at a folder below the temporary one that was never created, so later logging
// leaves the files this capture read.
LogCapture::~LogCapture() { base::initLogging({base::LOG_TO_FILE, dir_.path() / "absent"}); }

std::string LogCapture::text() const {
  std::ifstream in(base::currentLogFilePath(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lines are counted, not occurrences: a line that holds |fragment| twice counts once.
std::size_t LogCapture::count(const std::string& fragment) const {
  std::istringstream in(text());
  std::size_t found = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(fragment) != std::string::npos) ++found;
  }
  return found;
}

}  // namespace test
