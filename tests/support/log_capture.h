// Points the process log at a fresh file for the life of the object, so a
// test can read what was logged. One at a time, on the test's thread.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace test {

class LogCapture {
 public:
  LogCapture();   // logging to <temp>/log/<exe stem>/<stem>-<time>.log
  ~LogCapture();  // logging to no file again
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far.
  std::string text() const;
  // How many lines contain |needle|.
  int countLines(const std::string& needle) const;

 private:
  TempDir dir_;
};

}  // namespace test
