// A second process reaches the published window and waits for its answer.
#include "ui/published_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/test_window.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

constexpr char kTitle[] = "赞特远控_Lite";
constexpr std::uint32_t kWakeUp = ui::WM_USER + 29;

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

// Run by the test below in a second process of this binary.
TEST(PublishedWindowHelper, SendsWakeUp) {
  const char* title = std::getenv("ZR_WAKE_TITLE");
  if (!title) GTEST_SKIP() << "only as the second process";
  auto r = ui::sendMessageToPublishedWindow(title, kWakeUp, 5, 6);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 77);
}

TEST(PublishedWindow, ASecondProcessWakesTheWindowAndWaitsForIt) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  test::TestWindow w("copy.xml", "赞特远控_Lite");
  ui::HWND h = w.create(0, kTitle, 0, 0);
  ASSERT_NE(h, 0u);
  w.answer = 77;
  ASSERT_TRUE(ui::publishWindow(h, kTitle));
  EXPECT_TRUE(std::filesystem::exists(ui::publishedSocketPath(kTitle)));

  test::ChildProcess child({{"/proc/self/exe", "--gtest_filter=PublishedWindowHelper.SendsWakeUp"},
                            {{"ZR_WAKE_TITLE", kTitle}, {"XDG_RUNTIME_DIR", dir.path().string()}},
                            {},
                            {}});
  std::optional<int> status;
  ASSERT_TRUE(ui::testing::processUntil(
      [&] {
        status = child.waitForExit(std::chrono::milliseconds(0));
        return status.has_value();
      },
      20000));
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].msg, kWakeUp);
  EXPECT_EQ(w.messages[0].wParam, 5u);
  EXPECT_EQ(w.messages[0].lParam, 6);
}

TEST(PublishedWindow, NothingPublishedMeansNoWindow) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  EXPECT_FALSE(ui::sendMessageToPublishedWindow(kTitle, kWakeUp, 0, 0, 200).has_value());
}

TEST(PublishedWindow, OnePublisherPerTitleAndTheSocketGoesWithTheWindow) {
  test::TempDir dir;
  ScopedRuntimeDir runtime(dir.path());
  auto first = std::make_unique<test::TestWindow>("copy.xml");
  test::TestWindow second("copy.xml");
  ui::HWND a = first->create(0, kTitle, 0, 0);
  ui::HWND b = second.create(0, kTitle, 0, 0);
  ASSERT_TRUE(ui::publishWindow(a, kTitle));
  EXPECT_FALSE(ui::publishWindow(b, kTitle));
  first.reset();
  ui::testing::processEventsFor(20);
  EXPECT_FALSE(std::filesystem::exists(ui::publishedSocketPath(kTitle)));

  // A socket file left behind by a process that ended does not block.
  std::string path = ui::publishedSocketPath(kTitle).string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(ui::publishWindow(b, kTitle));
}

}  // namespace
