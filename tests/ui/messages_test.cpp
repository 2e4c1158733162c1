// Handles, posted and sent messages, timers, modal runs and findWindow.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/wait_until.h"
#include "tests/ui/test_window.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

// This user-range id marks the tests' own messages in the recorded message list.
constexpr std::uint32_t kPing = ui::WM_USER + 7;

// postMessage from the worker only queues the message. The handler runs when this thread processes
// events, and the recorded thread id shows it ran on the test's thread.
TEST(Messages, PostFromAWorkerArrivesOnTheUiThread) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "post", 0, 0);
  ASSERT_NE(h, 0u);
  std::thread worker([h] { EXPECT_TRUE(ui::postMessage(h, kPing, 3, 4)); });
  worker.join();
  // processUntil pumps events until the condition holds. The ASSERT ends the test if it returns
  // false.
  ASSERT_TRUE(ui::testing::processUntil([&] { return !w.messages.empty(); }));
  EXPECT_EQ(w.messages[0].msg, kPing);
  EXPECT_EQ(w.messages[0].wParam, 3u);
  EXPECT_EQ(w.messages[0].lParam, 4);
  EXPECT_EQ(w.messages[0].thread, std::this_thread::get_id());
}

TEST(Messages, SendFromAWorkerWaitsForTheAnswer) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "send", 0, 0);
  ASSERT_NE(h, 0u);
  w.answer = 42;
  std::atomic<bool> returned{false};
  std::atomic<ui::LRESULT> got{0};
  // The value stays 0 until the worker has started, so the wait below knows which thread to watch.
  std::atomic<pid_t> workerId{0};
  std::thread worker([&] {
    workerId = test::currentThreadId();
    got = ui::sendMessage(h, kPing, 1, 2);
    returned = true;
  });
  // Nothing runs the handler until this thread processes events: the worker
  // goes to wait for the answer.
  ASSERT_TRUE(test::waitUntil([&] { return workerId.load() != 0; }));
  // This confirms the worker is blocked inside sendMessage, not merely slow, before checking that
  // it has not returned.
  ASSERT_TRUE(test::waitUntilThreadBlocks(workerId));
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(w.messages.empty());
  // Pumping here runs the handler, which answers 42 and releases the worker.
  ASSERT_TRUE(ui::testing::processUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(got.load(), 42);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].thread, std::this_thread::get_id());
}

TEST(Messages, SendOnTheUiThreadRunsAtOnce) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "send", 0, 0);
  w.answer = 7;
  // On the UI thread, sendMessage calls the handler directly and returns its answer without any
  // pumping.
  EXPECT_EQ(ui::sendMessage(h, kPing), 7);
  EXPECT_EQ(w.messages.size(), 1u);
}

TEST(Messages, AWindowThatIsGoneIgnoresLatePostsAndSends) {
  auto w = std::make_unique<test::TestWindow>("copy.xml");
  ui::HWND h = w->create(0, "late", 0, 0);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(ui::postMessage(h, kPing));  // queued while the window lives
  // After the window is destroyed, its handle is dead: posts fail, and a send from a worker
  // returns 0 instead of blocking. A send that blocked would make join hang.
  w.reset();
  EXPECT_FALSE(ui::isWindow(h));
  EXPECT_FALSE(ui::postMessage(h, kPing));
  std::thread worker([h] { EXPECT_EQ(ui::sendMessage(h, kPing), 0); });
  worker.join();
  // The post queued before destruction is dropped when processed. The test passes as long as
  // nothing misbehaves.
  ui::testing::processEventsFor(30);  // the queued post finds nothing
  SUCCEED();
}

TEST(Messages, CloseDestroysTheWindowAndEndsWithTheFinalMessage) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "close", 0, 0);
  // close(5) takes effect through event processing. finalMessages of 1 shows the last message
  // arrived exactly once.
  w.close(5);
  ASSERT_TRUE(ui::testing::processUntil([&] { return !ui::isWindow(h); }));
  EXPECT_EQ(w.finalMessages, 1);
  EXPECT_FALSE(w.isWindow());
}

// Filled by timerProc, which is a plain function with no context, so the ticks are kept in a
// global.
std::vector<std::uintptr_t> g_procTicks;
void timerProc(ui::HWND, std::uint32_t msg, std::uintptr_t id, std::uint32_t) {
  if (msg == ui::WM_TIMER) g_procTicks.push_back(id);
}

TEST(Timers, FireWithTheirIdAndStopWhenKilled) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "timers", 0, 0);
  g_procTicks.clear();
  ASSERT_TRUE(ui::setTimer(h, 1001, 10, timerProc));
  ASSERT_TRUE(ui::testing::processUntil([] { return g_procTicks.size() >= 2; }));
  EXPECT_EQ(g_procTicks[0], 1001u);
  EXPECT_TRUE(ui::killTimer(h, 1001));
  size_t after = g_procTicks.size();
  // At a 10 ms period, 60 ms of pumping would add several ticks if the timer were still running.
  ui::testing::processEventsFor(60);
  EXPECT_EQ(g_procTicks.size(), after);
}

// Without a procedure, WM_TIMER reaches handleMessage with the timer id in wParam.
TEST(Timers, WithoutProcedureTheWindowGetsWmTimer) {
  struct TimerWindow : test::TestWindow {
    TimerWindow() : TestWindow("copy.xml") {}
    std::vector<ui::WPARAM> ids;
    ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l) override {
      if (msg == ui::WM_TIMER) ids.push_back(w);
      return TestWindow::handleMessage(msg, w, l);
    }
  } w;
  ui::HWND h = w.create(0, "timers", 0, 0);
  ASSERT_TRUE(ui::setTimer(h, 2004, 10));
  ASSERT_TRUE(ui::testing::processUntil([&] { return !w.ids.empty(); }));
  EXPECT_EQ(w.ids[0], 2004u);
}

TEST(Timers, EndWithTheirWindowAndCanBeArmedFromAWorker) {
  auto w = std::make_unique<test::TestWindow>("copy.xml");
  ui::HWND h = w->create(0, "timers", 0, 0);
  g_procTicks.clear();
  // A timer can be armed from a worker. Destroying its window stops it, and arming a timer on the
  // dead handle fails.
  std::thread worker([h] { EXPECT_TRUE(ui::setTimer(h, 1002, 10, timerProc)); });
  worker.join();
  ASSERT_TRUE(ui::testing::processUntil([] { return !g_procTicks.empty(); }));
  w.reset();
  size_t after = g_procTicks.size();
  ui::testing::processEventsFor(60);
  EXPECT_EQ(g_procTicks.size(), after);
  EXPECT_FALSE(ui::setTimer(h, 1002, 10, timerProc));
}

ui::HWND g_closeFromTimer = 0;
void closingTimerProc(ui::HWND hwnd, std::uint32_t, std::uintptr_t, std::uint32_t) {
  g_closeFromTimer = hwnd;
  // WM_CLOSE is sent synchronously, so the window is destroyed while still inside its own timer
  // callback.
  ui::sendMessage(hwnd, ui::WM_CLOSE);  // the window goes while its timer fires
}

TEST(Timers, AProcedureMayCloseItsWindow) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "closing", 0, 0);
  ASSERT_TRUE(ui::setTimer(h, 1000, 10, closingTimerProc));
  ASSERT_TRUE(ui::testing::processUntil([&] { return !ui::isWindow(h); }));
  EXPECT_EQ(g_closeFromTimer, h);
  EXPECT_EQ(w.finalMessages, 1);
  // Further pumping lets any later timer event meet the dead handle.
  ui::testing::processEventsFor(30);
}

TEST(Modal, RunReturnsWhenTheBoxCloses) {
  test::TestWindow owner("window.xml");
  ui::HWND ownerHandle = owner.create(0, "owner", 0, 0);
  test::TestWindow box("messagebox.xml");
  ui::HWND h = box.create(ownerHandle, "MessageBox", 0, 0);
  ASSERT_NE(h, 0u);
  // The close comes from another thread once this one waits in the box's
  // own loop.
  const pid_t uiThread = test::currentThreadId();
  // The closer posts only once the UI thread is blocked in the box's modal loop. The wParam of 9
  // becomes showModal's result.
  std::thread closer([h, uiThread] {
    test::waitUntilThreadBlocks(uiThread);
    ui::postMessage(h, ui::WM_CLOSE, 9, 0);
  });
  // An empty class name matches any class. Lookups by title fail once the box is gone, and a wrong
  // class name finds nothing.
  EXPECT_EQ(ui::findWindow("", "MessageBox"), h);
  int r = box.showModal();
  closer.join();
  EXPECT_EQ(r, 9);
  EXPECT_FALSE(ui::isWindow(h));
  EXPECT_EQ(ui::findWindow("", "MessageBox"), 0u);
  EXPECT_NE(ui::findWindow("TestWindow", "owner"), 0u);
  EXPECT_EQ(ui::findWindow("Other", "owner"), 0u);
}

TEST(Modal, DestroyingTheOwnerDestroysOwnedWindowsFirst) {
  auto owner = std::make_unique<test::TestWindow>("window.xml");
  ui::HWND o = owner->create(0, "owner", 0, 0);
  test::TestWindow owned("copy.xml");
  ui::HWND h = owned.create(o, "owned", 0, 0);
  // Destroying the owner takes the owned window with it, and the owned window still gets exactly
  // one final message.
  owner->destroy();
  EXPECT_FALSE(ui::isWindow(h));
  EXPECT_EQ(owned.finalMessages, 1);
}

TEST(Windows, StylesAndGeometry) {
  test::TestWindow w("messagebox.xml");
  ui::HWND h = w.create(0, "geo", ui::WS_VISIBLE, ui::WS_EX_TOPMOST | ui::WS_EX_TOOLWINDOW, 10, 20, 999, 999);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(w.isVisible());
  // The layout's size wins over the one asked for.
  EXPECT_EQ(w.windowRect(), (ui::Rect{10, 20, 410, 220}));
  w.setWindowPos(5, 6, 420, 172);
  EXPECT_EQ(w.windowRect(), (ui::Rect{5, 6, 425, 178}));
  w.showWindow(ui::SW_HIDE);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
