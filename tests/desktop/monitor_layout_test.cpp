#include "desktop/monitor_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "desktop/x11_display.h"
#include "tests/support/xvfb_server.h"

namespace desktop {
namespace {

using video::Rect;

// Two monitors side by side, the right one primary, taller and lower:
//   [ left 1920x1080 at 0,0 ][ right 2560x1440 at 1920,100 ]
std::vector<Monitor> sideBySide() {
  return {Monitor{101, "DP-1", {0, 0, 1920, 1080}, false, 96},
          Monitor{202, "HDMI-1", {1920, 100, 2560, 1440}, true, 144}};
}
constexpr int kRootWidth = 4480, kRootHeight = 1540;

TEST(MonitorLayout, ScreenListOffersAllScreensThenEachMonitor) {
  const proto::ScreenList list = toScreenList(sideBySide(), 202);
  ASSERT_EQ(list.screens_size(), 3);
  EXPECT_EQ(list.screens(0).id(), kAllScreensId);
  EXPECT_FALSE(list.screens(0).title().empty());
  EXPECT_EQ(list.screens(1).id(), 101);
  EXPECT_EQ(list.screens(1).title(), "DP-1");
  EXPECT_EQ(list.screens(1).dpi(), 96);
  EXPECT_EQ(list.screens(2).id(), 202);
  EXPECT_EQ(list.screens(2).title(), "HDMI-1");
  EXPECT_EQ(list.screens(2).dpi(), 144);
  EXPECT_EQ(list.primary_id(), 202);
  EXPECT_EQ(list.current_id(), 202);

  // An id that is not there (a monitor unplugged) falls back to all.
  EXPECT_EQ(toScreenList(sideBySide(), 999).current_id(), kAllScreensId);
  EXPECT_EQ(toScreenList(sideBySide(), kAllScreensId).current_id(), kAllScreensId);

  // No primary: the first one stands for it. One monitor: no "all" entry.
  std::vector<Monitor> monitors = sideBySide();
  monitors[1].primary = false;
  EXPECT_EQ(toScreenList(monitors, 0).primary_id(), 101);
  monitors.resize(1);
  const proto::ScreenList single = toScreenList(monitors, 101);
  ASSERT_EQ(single.screens_size(), 1);
  EXPECT_EQ(single.screens(0).id(), 101);
}

TEST(MonitorLayout, SourceRectIsTheMonitorOrTheWholeRoot) {
  struct Case {
    const char* name;
    int64_t selected;
    Rect expected;
  };
  const Case cases[] = {
      {"all", kAllScreensId, {0, 0, kRootWidth, kRootHeight}}, {"left", 101, {0, 0, 1920, 1080}},
      {"right, offset", 202, {1920, 100, 2560, 1440}},         {"unknown id", 303, {0, 0, kRootWidth, kRootHeight}},
      {"negative id", -1, {0, 0, kRootWidth, kRootHeight}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(sourceRect(sideBySide(), test.selected, kRootWidth, kRootHeight), test.expected);
  }
  // A monitor reaching past the root (the root shrank first) is clipped;
  // one wholly outside shows the root.
  std::vector<Monitor> monitors = sideBySide();
  EXPECT_EQ(sourceRect(monitors, 202, 3000, 1000), (Rect{1920, 100, 1080, 900}));
  monitors[1].rect = {5000, 0, 100, 100};
  EXPECT_EQ(sourceRect(monitors, 202, kRootWidth, kRootHeight), (Rect{0, 0, kRootWidth, kRootHeight}));
}

TEST(MonitorLayout, PeerPositionsMapToTheRootInsideTheSourceOnly) {
  const Rect right{1920, 100, 2560, 1440};
  struct Case {
    int x, y;
    std::optional<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {0, 0, std::pair{1920, 100}},
      {2559, 1439, std::pair{4479, 1539}},
      {100, 200, std::pair{2020, 300}},
      {2560, 0, std::nullopt},
      {0, 1440, std::nullopt},
      {-1, 5, std::nullopt},
      {5, -1, std::nullopt},
      {INT_MAX, 0, std::nullopt},
      {0, INT_MIN, std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(toRoot(right, test.x, test.y), test.expected) << test.x << "," << test.y;
  }
  EXPECT_EQ(toRoot(Rect{0, 0, 1920, 1080}, 10, 20), (std::pair{10, 20}));
  EXPECT_EQ(toRoot(Rect{}, 0, 0), std::nullopt);
}

TEST(MonitorLayout, DpiFromMillimetres) {
  EXPECT_EQ(dpiFromSize(1920, 508), 96);  // 20 inches wide
  EXPECT_EQ(dpiFromSize(3840, 508), 192);
  EXPECT_EQ(dpiFromSize(1920, 0), 96);  // unknown
  EXPECT_EQ(dpiFromSize(1920, 1), 96);  // nonsense
  EXPECT_EQ(dpiFromSize(1920, 10000), 96);
  EXPECT_EQ(dpiFromSize(0, 300), 96);
}

// Xvfb has one output and one monitor (defining more with RandR 1.5's
// SetMonitor makes this Xvfb fail), so several monitors are tested above
// with lists; here the server's own list is read.
TEST(MonitorLayout, QueriesTheServersMonitors) {
  test::XvfbServer xvfb(test::XvfbServer::Options{1600, 600, 24});
  ASSERT_TRUE(xvfb.start());
  std::string error;
  auto display = X11Display::open(xvfb.display().c_str(), &error);
  ASSERT_TRUE(display) << error;
  const std::vector<Monitor> monitors = queryMonitors(display.get());
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].rect, (Rect{0, 0, 1600, 600}));
  EXPECT_GE(monitors[0].dpi, 48);
  if (display->hasRandr()) {
    EXPECT_NE(monitors[0].id, kAllScreensId);
    EXPECT_FALSE(monitors[0].name.empty());
  }
  const proto::ScreenList list = toScreenList(monitors, monitors[0].id);
  ASSERT_EQ(list.screens_size(), 1);
  EXPECT_EQ(list.current_id(), monitors[0].id);
  EXPECT_EQ(sourceRect(monitors, monitors[0].id, 1600, 600), (Rect{0, 0, 1600, 600}));
}

}  // namespace
}  // namespace desktop
