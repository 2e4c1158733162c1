// The primary screen's size as code outside the toolkit asks for it: on the
// UI thread at once, from a worker through the UI thread.
#include "ui/screen_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "ui/testing.h"

namespace {

TEST(ScreenInfo, SizeOfThePrimaryScreenFromTheUiThreadAndFromAWorker) {
  const std::string onUiThread = ui::primaryScreenSizeText();
  EXPECT_TRUE(std::regex_match(onUiThread, std::regex("^[1-9][0-9]*x[1-9][0-9]*$"))) << onUiThread;

  std::string fromWorker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fromWorker = ui::primaryScreenSizeText();
    done = true;
  });
  EXPECT_TRUE(ui::testing::processUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(fromWorker, onUiThread);
}

}  // namespace
