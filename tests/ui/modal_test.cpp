// Modal runs: how they end, what they return, and the owner meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/ui/test_window.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

constexpr std::uint32_t kRun = ui::WM_USER + 1;  // run the queued step

// A box that runs steps posted to it while it is modal.
class Box : public test::TestWindow {
 public:
  explicit Box(std::string skin = "setup.xml") : TestWindow(std::move(skin), "Box") {}
  // Runs |step| inside the next modal run (queued behind earlier posts).
  void during(std::function<void()> step) {
    steps_.push_back(std::move(step));
    ui::postMessage(hwnd(), kRun);
    // Should the run fail to end, this ends it with a result no test expects.
    ui::setTimer(hwnd(), kFallbackTimer, 10000, [](ui::HWND h, std::uint32_t, std::uintptr_t, std::uint32_t) {
      ui::killTimer(h, kFallbackTimer);
      ui::postMessage(h, ui::WM_CLOSE, static_cast<ui::WPARAM>(kFallbackResult));
    });
  }
  static constexpr std::uintptr_t kFallbackTimer = 99;
  static constexpr int kFallbackResult = -7;

 protected:
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    if (msg == kRun && !steps_.empty()) {
      auto step = std::move(steps_.front());
      steps_.erase(steps_.begin());
      step();
      handled = true;
      return 0;
    }
    return TestWindow::handleCustomMessage(msg, w, l, handled);
  }

 private:
  std::vector<std::function<void()>> steps_;
};

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(owner.create(0, "owner", ui::WS_VISIBLE, 0), 0u); }
  test::TestWindow owner{"window.xml"};
};

TEST_F(ModalTest, HidingTheWindowEndsTheRunAndItCanRunAgain) {
  // The settings window's close button only hides it: each opening must be
  // one run that ends, leaving the owner usable.
  Box box;
  ui::HWND h = box.create(owner.hwnd(), "设置", 0, 0);
  ASSERT_NE(h, 0u);
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE(opening);
    bool ownerEnabledDuring = true;
    bool boxVisibleDuring = false;
    box.during([&] {
      ownerEnabledDuring = owner.isEnabled();
      boxVisibleDuring = box.isVisible();
      box.showWindow(ui::SW_HIDE);
    });
    EXPECT_EQ(box.showModal(), 0);
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_TRUE(boxVisibleDuring);
    EXPECT_TRUE(ui::isWindow(h));
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(owner.isEnabled());
  }
  // The same window closed with a result ends its last run with it.
  box.during([&] { ui::postMessage(h, ui::WM_CLOSE, 9); });
  EXPECT_EQ(box.showModal(), 9);
  EXPECT_FALSE(ui::isWindow(h));
  EXPECT_TRUE(owner.isEnabled());
}

TEST_F(ModalTest, BoxesInARowReturnTheResultTheirCloseCarried) {
  for (int result : {6, 7, 32000}) {
    SCOPED_TRACE(result);
    Box box("messageboxConnect.xml");
    ui::HWND h = box.create(owner.hwnd(), "ControlRequestMessageBoxConnect", 0, 0);
    ASSERT_NE(h, 0u);
    // Closed by a message from elsewhere, as a timeout or a withdrawn request does.
    box.during([h, result] { ui::postMessage(h, ui::WM_CLOSE, static_cast<ui::WPARAM>(result)); });
    EXPECT_EQ(box.showModal(), result);
    EXPECT_FALSE(ui::isWindow(h));
    EXPECT_TRUE(owner.isEnabled());
  }
}

TEST_F(ModalTest, ANestedRunEndsFirstAndTheOuterGoesOn) {
  Box outer("messagebox.xml");
  ASSERT_NE(outer.create(owner.hwnd(), "outer", 0, 0), 0u);
  std::vector<std::string> order;
  outer.during([&] {
    Box inner("messagebox.xml");
    ASSERT_NE(inner.create(owner.hwnd(), "inner", 0, 0), 0u);
    inner.during([&] { inner.close(4); });
    EXPECT_EQ(inner.showModal(), 4);
    order.push_back("inner returned");
    // The owner stays disabled while the outer box still runs.
    EXPECT_FALSE(owner.isEnabled());
    // A window already running modally is not run a second time.
    EXPECT_EQ(outer.showModal(), -1);
    outer.close(5);
  });
  EXPECT_EQ(outer.showModal(), 5);
  order.push_back("outer returned");
  EXPECT_EQ(order, (std::vector<std::string>{"inner returned", "outer returned"}));
  EXPECT_TRUE(owner.isEnabled());
}

TEST_F(ModalTest, DestroyingTheOwnerEndsTheRunOfItsBox) {
  auto doomed = std::make_unique<test::TestWindow>("window.xml");
  ui::HWND o = doomed->create(0, "doomed", 0, 0);
  Box box("messagebox.xml");
  ui::HWND h = box.create(o, "box", 0, 0);
  box.during([&] { doomed->destroy(); });
  EXPECT_EQ(box.showModal(), 0);
  EXPECT_FALSE(ui::isWindow(h));
  EXPECT_FALSE(ui::isWindow(o));
}

TEST(ModalWithoutWindow, IsRefused) {
  Box box;
  EXPECT_EQ(box.showModal(), -1);
}

}  // namespace
