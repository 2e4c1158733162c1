// The main window's message sink posts through the toolkit: a message posted
// from a worker arrives at its window on the UI thread with its parameters,
// and an object handed over with a message always has an owner: the handler
// that takes it, or else the posting path, which frees it whether the post
// failed, the window went before the message came up, or the handler left
// it.
#include "ui/window_message_poster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// An object that counts how many of its kind are alive.
struct Counted {
  Counted(int v, std::atomic<int>* alive) : value(v), live(alive) { ++*live; }
  ~Counted() { --*live; }
  int value;
  std::atomic<int>* live;
};

// Takes the Counted a message carries when asked to, and keeps it.
class TakingWindow : public test::TestWindow {
 public:
  TakingWindow() : TestWindow("copy.xml", "TakingWindow") {}
  bool take = true;
  std::unique_ptr<Counted> taken;
  std::unique_ptr<std::string> wrongType;

 protected:
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    if (msg == base::UM_CLIENT_ARRIVED && take) {
      wrongType = base::takeMessageObject<std::string>(l);  // never another type's
      taken = base::takeMessageObject<Counted>(l);
      EXPECT_EQ(base::takeMessageObject<Counted>(l), nullptr) << "taken once only";
    }
    return TestWindow::handleCustomMessage(msg, w, l, handled);
  }
};

TEST(WindowMessagePoster, AnObjectHandedOverIsTakenByTheHandlerOrFreedByThePostingPath) {
  enum class Fate { kTaken, kLeftByTheHandler, kWindowGoneBeforeDelivery, kNoWindow };
  struct Case {
    const char* what;
    Fate fate;
  } cases[] = {
      {"the handler takes it", Fate::kTaken},
      {"the handler leaves it", Fate::kLeftByTheHandler},
      {"the window goes while the message waits", Fate::kWindowGoneBeforeDelivery},
      {"the window is gone before the post", Fate::kNoWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> alive{0};
    auto window = std::make_unique<TakingWindow>();
    ui::HWND handle = window->create(0, "owned", 0, 0);
    ASSERT_NE(handle, 0u);
    window->take = c.fate == Fate::kTaken;
    ui::WindowMessagePoster poster(handle);
    base::WindowMessageSink* sink = &poster;
    if (c.fate == Fate::kNoWindow) window.reset();

    bool posted = false;
    std::thread worker(
        [&] { posted = base::postOwned(*sink, base::UM_CLIENT_ARRIVED, 9, std::make_unique<Counted>(41, &alive)); });
    worker.join();
    EXPECT_EQ(posted, c.fate != Fate::kNoWindow);
    if (c.fate == Fate::kWindowGoneBeforeDelivery) window.reset();

    switch (c.fate) {
      case Fate::kTaken:
        ASSERT_TRUE(ui::testing::processUntil([&] { return window->taken != nullptr; }));
        EXPECT_EQ(window->taken->value, 41);
        EXPECT_EQ(window->wrongType, nullptr);
        EXPECT_EQ(alive, 1) << "the handler owns it now";
        window->taken.reset();
        EXPECT_EQ(alive, 0);
        break;
      case Fate::kLeftByTheHandler:
        ASSERT_TRUE(ui::testing::processUntil([&] { return !window->messages.empty(); }));
        EXPECT_EQ(window->messages[0].wParam, 9u);
        EXPECT_TRUE(ui::testing::processUntil([&] { return alive == 0; })) << "freed after the handler ran";
        break;
      case Fate::kWindowGoneBeforeDelivery:
        EXPECT_TRUE(ui::testing::processUntil([&] { return alive == 0; })) << "freed when the message came up";
        break;
      case Fate::kNoWindow:
        EXPECT_EQ(alive, 0) << "freed at once";
        break;
    }
  }
}

TEST(WindowMessagePoster, NothingIsTakenFromAMessageWithoutAnObject) {
  EXPECT_EQ(base::takeMessageObject<std::string>(0), nullptr);
  auto object = base::messageObject(std::make_unique<std::string>("guid"));
  EXPECT_EQ(base::takeMessageObject<int>(object->lParam()), nullptr);
  std::unique_ptr<std::string> taken = base::takeMessageObject<std::string>(object->lParam());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, "guid");
}

}  // namespace
