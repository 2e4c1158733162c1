// The main window's message sink posts through the toolkit: a message posted
// from a worker arrives at its window on the UI thread with its parameters.
#include "ui/window_message_poster.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/main_window_messages.h"
#include "tests/ui/test_window.h"
#include "ui/testing.h"

namespace {

TEST(WindowMessagePoster, PostsFromAWorkerToTheWindowOnTheUiThread) {
  test::TestWindow window("copy.xml");
  ui::HWND handle = window.create(0, "poster", 0, 0);
  ASSERT_NE(handle, 0u);
  ui::WindowMessagePoster poster(handle);
  base::WindowMessageSink* sink = &poster;

  std::thread worker([sink] { sink->postWindowMessage(base::UM_VERSION_RESULT, 2, 77); });
  worker.join();
  ASSERT_TRUE(ui::testing::processUntil([&] { return !window.messages.empty(); }));
  EXPECT_EQ(window.messages[0].msg, base::UM_VERSION_RESULT);
  EXPECT_EQ(window.messages[0].wParam, 2u);
  EXPECT_EQ(window.messages[0].lParam, 77);
  EXPECT_EQ(window.messages[0].thread, std::this_thread::get_id());
}

}  // namespace
