/*
 * Builds the shared fixture: XDG_STATE_HOME names a private temporary directory and the cloud
 * server runs on the program directory; SetUp starts it.
 */
#include "tests/cloud/cloud_test_env.h"

#include <stdlib.h>

#include "base/logging.h"

namespace cloudtest {

namespace {

test::CloudServer::Options cloudOptions(const std::filesystem::path& programDir) {
  test::CloudServer::Options options;
  options.programDir = programDir;
  return options;
}

}  // namespace

CloudTestBase::CloudTestBase()
    : stateHome_("XDG_STATE_HOME", state_.path().c_str()), cloud_(cloudOptions(program_.path())) {}

void CloudTestBase::SetUp() {
  base::LoggingSettings logging;
  logging.destination = base::LOG_TO_STDERR;
  logging.log_dir = program_.path();
  base::initLogging(logging);
  // A failed start stops the test and prints the server's output.
  ASSERT_TRUE(cloud_.start()) << cloud_.output();
  settings_ = std::make_unique<settings::Settings>(program_.path());
}

}  // namespace cloudtest
