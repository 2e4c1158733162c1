// A second process wakes the published window; nothing else from outside
// reaches it.
#include "ui/published_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/test_window.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

// One title names both the window and its published socket.
constexpr char kTitle[] = "赞特远控_Lite";

// For its lifetime, XDG_RUNTIME_DIR points at a test directory, so the published socket is created
// there. The destructor writes back the value seen at construction.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~ScopedRuntimeDir() { ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Runs |call| on a worker while the UI thread keeps handling events, as the
// published window does when another process asks.
template <class F>
auto onWorker(F call) {
  // The result is held in an optional because it is assigned only later, on the worker. The worker
  // writes it before setting done, and join comes before it is read.
  std::optional<decltype(call())> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = call();
    done = true;
  });
  // Pumping while waiting lets this thread answer a send made by the worker. The second argument
  // is the time limit.
  EXPECT_TRUE(ui::testing::processUntil([&] { return done.load(); }, 20000));
  worker.join();
  return *result;
}

// Members are built in declaration order. The temp directory exists and the runtime variable
// points at it before the window is created; SetUp then publishes the window with the answer 77.
class PublishedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = window.create(0, kTitle, 0, 0);
    ASSERT_NE(handle, 0u);
    window.answer = 77;
    ASSERT_TRUE(ui::publishWindow(handle, kTitle));
  }
  test::TempDir dir;
  ScopedRuntimeDir runtime{dir.path()};
  test::TestWindow window{"copy.xml", "赞特远控_Lite"};
  ui::HWND handle = 0;
};

// Run by the test below in a second process of this binary.
TEST(PublishedWindowHelper, SendsWakeUp) {
  // The helper runs only when this variable is set, which is done by the parent test's child
  // process.
  const char* title = std::getenv("ZR_WAKE_TITLE");
  if (!title) GTEST_SKIP() << "only as the second process";
  auto r = ui::wakePublishedWindow(title);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 77);
}

TEST_F(PublishedWindowTest, ASecondProcessWakesTheWindowAndWaitsForIt) {
  // The child runs this same executable, filtered to the helper test, with the title and the same
  // runtime directory so it finds the socket.
  test::ChildProcess child({{"/proc/self/exe", "--gtest_filter=PublishedWindowHelper.SendsWakeUp"},
                            {{"ZR_WAKE_TITLE", kTitle}, {"XDG_RUNTIME_DIR", dir.path().string()}},
                            {},
                            {}});
  std::optional<int> status;
  ASSERT_TRUE(ui::testing::processUntil(
      [&] {
        // A zero timeout only polls. The pumping between polls lets the window answer the child
        // while the child waits.
        status = child.waitForExit(std::chrono::milliseconds(0));
        return status.has_value();
      },
      20000));
  // Exit status 0 means the helper's assertions passed, including the answer 77.
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].msg, ui::kWakeUpMessage);
  EXPECT_EQ(window.messages[0].wParam, 0u);
  EXPECT_EQ(window.messages[0].lParam, 0);
}

TEST_F(PublishedWindowTest, OnlyThePlainWakeUpGetsThrough) {
  struct Case {
    const char* what;
    std::uint32_t msg;
    ui::WPARAM wParam;
    ui::LPARAM lParam;
    bool delivered;
  } cases[] = {
      {"the wake-up", ui::kWakeUpMessage, 0, 0, true},
      {"wake-up with wParam", ui::kWakeUpMessage, 1, 0, false},
      {"wake-up with a pointer in lParam", ui::kWakeUpMessage, 0, 0x7f001234, false},
      {"a request record message", ui::WM_USER + 35, 0, 0x7f005678, false},
      {"a client message", ui::WM_USER + 7, 3, 0, false},
      {"close", ui::WM_CLOSE, 1, 0, false},
      {"quit", ui::WM_QUIT, 0, 0, false},
  };
  // Only kWakeUpMessage with zero wParam and zero lParam is delivered. Every other case must get
  // no answer, never reach the window, and log exactly one rejection line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window.messages.clear();
    test::LogCapture log;
    std::optional<ui::LRESULT> answer =
        onWorker([&] { return ui::sendMessageToPublishedWindow(kTitle, c.msg, c.wParam, c.lParam, 3000); });
    // Pumping afterwards catches any message that was queued rather than dropped.
    ui::testing::processEventsFor(20);  // anything wrongly queued would arrive now
    if (c.delivered) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, 77);
      ASSERT_EQ(window.messages.size(), 1u);
      EXPECT_EQ(window.messages[0].msg, ui::kWakeUpMessage);
    } else {
      EXPECT_FALSE(answer.has_value());
      EXPECT_TRUE(window.messages.empty());
      EXPECT_EQ(log.countLines("only the wake-up message is accepted"), 1);
    }
    // Rejected requests, even close and quit, leave the window alive.
    EXPECT_TRUE(ui::isWindow(handle));
  }
}

TEST_F(PublishedWindowTest, BrokenAndIdleRequestsDoNotBlockTheWakeUp) {
  std::filesystem::path path = ui::publishedSocketPath(kTitle);
  std::vector<int> idle;
  std::error_code error;
  // Connections that never finish their request, more than are kept ...
  for (int i = 0; i < 6; ++i) {
    int fd = platform::connectLocalSocket(path, std::chrono::milliseconds(0), error);
    ASSERT_GE(fd, 0) << error.message();
    // Odd-numbered connections send a partial request; even-numbered ones send nothing.
    if (i % 2) {
      ASSERT_EQ(::send(fd, "\x1d\x04", 2, MSG_NOSIGNAL), 2);
    }
    idle.push_back(fd);
  }
  // ... and one that gives up half way.
  int cut = platform::connectLocalSocket(path, std::chrono::milliseconds(0), error);
  ASSERT_GE(cut, 0);
  // This connection sends part of a request and then closes.
  ASSERT_EQ(::send(cut, "\x1d\x04\x00\x00\x00", 5, MSG_NOSIGNAL), 5);
  ::close(cut);
  // Pumping lets the publisher see the open connections and the closed one before the wake-up is
  // tried.
  ui::testing::processEventsFor(30);

  // Despite the stalled and broken connections, the wake-up must still be answered within its 5000
  // limit.
  std::optional<ui::LRESULT> answer = onWorker([] { return ui::wakePublishedWindow(kTitle, 5000); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 77);
  ASSERT_EQ(window.messages.size(), 1u);
  for (int fd : idle) ::close(fd);
}

TEST_F(PublishedWindowTest, TheSocketIsTheOwnersOnly) {
  struct stat st {};
  // lstat inspects the path itself without following a link. The socket must have mode 0600 and
  // belong to the current user.
  ASSERT_EQ(::lstat(ui::publishedSocketPath(kTitle).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(PublishedWindow, NothingPublishedMeansNoWindow) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  // The runtime directory is empty, so there is nothing to connect to and no answer comes within
  // 200.
  EXPECT_FALSE(ui::wakePublishedWindow(kTitle, 200).has_value());
}

TEST(PublishedWindow, OnePublisherPerTitleAndTheSocketGoesWithTheWindow) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  auto first = std::make_unique<test::TestWindow>("copy.xml");
  test::TestWindow second("copy.xml");
  ui::HWND a = first->create(0, kTitle, 0, 0);
  ui::HWND b = second.create(0, kTitle, 0, 0);
  ASSERT_TRUE(ui::publishWindow(a, kTitle));
  // While the first window is live, a second publisher for the same title is refused. Destroying
  // the first removes the socket once events are processed.
  EXPECT_FALSE(ui::publishWindow(b, kTitle));
  first.reset();
  ui::testing::processEventsFor(20);
  EXPECT_FALSE(std::filesystem::exists(ui::publishedSocketPath(kTitle)));

  // A socket file left behind by a process that ended does not block.
  std::string path = ui::publishedSocketPath(kTitle).string();
  // A socket bound and then closed leaves a socket file with no listener behind it. publishWindow
  // must take over that path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // memcpy includes the terminating NUL, so the path must fit in sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(ui::publishWindow(b, kTitle));
  second.answer = 5;
  EXPECT_EQ(onWorker([] { return ui::wakePublishedWindow(kTitle, 5000); }), std::optional<ui::LRESULT>(5));

  // A plain file there is not ours to remove.
  second.destroy();
  ui::testing::processEventsFor(20);
  test::TestWindow third("copy.xml");
  ui::HWND c = third.create(0, kTitle, 0, 0);
  { std::ofstream(path) << "not a socket"; }
  EXPECT_FALSE(ui::publishWindow(c, kTitle));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(PublishedWindow, TheWindowMayGoWhileItHandlesTheWakeUp) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  struct ClosingWindow : test::TestWindow {
    ClosingWindow() : TestWindow("copy.xml") {}
    // Destroying the window inside the handler still lets its answer of 9 reach the caller. The
    // socket is gone after the following pumping.
    ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l) override {
      if (msg == ui::kWakeUpMessage) {
        destroy();  // takes the publisher with it
        return 9;
      }
      return TestWindow::handleMessage(msg, w, l);
    }
  } window;
  ui::HWND h = window.create(0, kTitle, 0, 0);
  ASSERT_TRUE(ui::publishWindow(h, kTitle));
  EXPECT_EQ(onWorker([] { return ui::wakePublishedWindow(kTitle, 5000); }), std::optional<ui::LRESULT>(9));
  EXPECT_FALSE(ui::isWindow(h));
  ui::testing::processEventsFor(20);
  EXPECT_FALSE(std::filesystem::exists(ui::publishedSocketPath(kTitle)));
}

}  // namespace
