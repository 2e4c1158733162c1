// MainPostMsg with an object: the object always has an owner. The main
// window's handler takes it; with no main window, or one that is gone, the
// post says so and the object is freed rather than lost.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/main_window/main_post_msg.h"
#include "base/main_window_messages.h"
#include "tests/ui/test_window.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

struct Counted {
  explicit Counted(std::atomic<int>* alive) : live(alive) { ++*live; }
  ~Counted() { --*live; }
  std::atomic<int>* live;
};

// Stands in for the main window: takes the Counted of each message.
class TakingWindow : public test::TestWindow {
 public:
  TakingWindow() : TestWindow("copy.xml", "TakingMainWindow") {}
  std::unique_ptr<Counted> taken;

 protected:
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    if (msg == base::UM_DESKTOP_NOTICE) taken = base::takeMessageObject<Counted>(l);
    return TestWindow::handleCustomMessage(msg, w, l, handled);
  }
};

class MainPostMsgTest : public ::testing::Test {
 protected:
  ~MainPostMsgTest() override { app::setMainWindowSink(nullptr); }
  std::atomic<int> alive_{0};
};

TEST_F(MainPostMsgTest, WithNoMainWindowTheObjectIsFreed) {
  app::setMainWindowSink(nullptr);
  EXPECT_FALSE(app::MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<Counted>(&alive_)));
  EXPECT_EQ(alive_, 0);
}

TEST_F(MainPostMsgTest, AMainWindowThatIsGoneFreesWhatWasPostedToIt) {
  auto window = std::make_unique<TakingWindow>();
  ui::HWND handle = window->create(0, "main", 0, 0);
  ASSERT_NE(handle, 0u);
  app::setMainWindowSink(std::make_shared<app::MainWindowSink>(handle));

  // Queued while the window lives, then the window goes.
  EXPECT_TRUE(app::MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<Counted>(&alive_)));
  window.reset();
  EXPECT_TRUE(ui::testing::processUntil([&] { return alive_ == 0; }));
  // Posted after it went: refused at once.
  EXPECT_FALSE(app::MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<Counted>(&alive_)));
  EXPECT_EQ(alive_, 0);
}

TEST_F(MainPostMsgTest, TheMainWindowsHandlerTakesTheObject) {
  TakingWindow window;
  ui::HWND handle = window.create(0, "main", 0, 0);
  ASSERT_NE(handle, 0u);
  app::setMainWindowSink(std::make_shared<app::MainWindowSink>(handle));
  EXPECT_TRUE(app::MainPostMsg(base::UM_DESKTOP_NOTICE, 0, std::make_unique<Counted>(&alive_)));
  ASSERT_TRUE(ui::testing::processUntil([&] { return window.taken != nullptr; }));
  EXPECT_EQ(alive_, 1);
  window.taken.reset();
  EXPECT_EQ(alive_, 0);
}

}  // namespace
