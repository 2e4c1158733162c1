// Points the process log at a private temporary folder for one test and
// reads back what was logged. Construct and destroy on the test's thread;
// text() and count() may be called while other threads log.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/temp_dir.h"

namespace test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // closes the file again
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  // How many lines contain |fragment|.
  std::size_t count(const std::string& fragment) const;

 private:
  TempDir dir_;
};

}  // namespace test
