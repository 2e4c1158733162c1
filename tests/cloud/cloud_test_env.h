// Shared set-up of the cloud tests: a program directory whose "Cloud"
// settings point at a running zr-cloud, a private state directory (the
// registry's GUID lives there) and log lines captured from standard error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/settings.h"
#include "tests/support/cloud_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cloudtest {

class CloudTestBase : public ::testing::Test {
 protected:
  CloudTestBase();
  void SetUp() override;

  // Everything logged (to standard error) while |action| ran.
  template <typename F>
  std::string logOf(F&& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  test::TempDir program_;
  test::TempDir state_;
  test::ScopedEnv stateHome_;
  test::CloudServer cloud_;
  std::unique_ptr<settings::Settings> settings_;
};

}  // namespace cloudtest
