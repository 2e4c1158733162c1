// Sets (or unsets, with a null value) one environment variable for the
// lifetime of the object and restores the old state afterwards. For a test's
// main thread, before it starts other threads.
#pragma once

#include <optional>
#include <string>

namespace test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test
