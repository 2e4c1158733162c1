// What the desktop notifications say: the fixed texts, the duration, and
// names from the controlling device made safe to show.
#include "app/main_window/desktop_notices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case pairs a notice from one of the three builders with its exact summary and body. An
// empty kind is dropped along with its space, and an empty or blank name becomes a fixed
// placeholder. Durations are shown as hours, minutes and seconds: 65 gives 00:01:05. 90061 is
// 25·3600 + 61, which gives 25:01:01, so hours do not wrap at 24. A negative duration of -5 is
// clamped to 00:00:00.
TEST(DesktopNotices, RequestStartAndEndSayWhoAndHowLong) {
  struct Case {
    const char* what;
    app::DesktopNotice notice;
    const char* summary;
    const char* body;
  } cases[] = {
      {"request from a phone", app::controlRequestNotice("Android设备", "Pixel 7"), "远程控制请求",
       "Android设备 Pixel 7 请求远程控制本机"},
      {"request without a kind", app::controlRequestNotice("", "Pixel 7"), "远程控制请求", "Pixel 7 请求远程控制本机"},
      {"request without a name", app::controlRequestNotice("远程主机", ""), "远程控制请求",
       "远程主机 一台设备 请求远程控制本机"},
      {"start", app::sessionStartedNotice("DESKTOP-7"), "远程控制已开始", "DESKTOP-7 正在远程控制本机"},
      {"start without a name", app::sessionStartedNotice("  "), "远程控制已开始", "一台设备 正在远程控制本机"},
      {"end after 65 s", app::sessionEndedNotice("DESKTOP-7", 65), "远程控制已结束",
       "DESKTOP-7 已结束远程控制，时长 00:01:05"},
      {"end after a day and more", app::sessionEndedNotice("DESKTOP-7", 90061), "远程控制已结束",
       "DESKTOP-7 已结束远程控制，时长 25:01:01"},
      {"end with a clock gone back", app::sessionEndedNotice("DESKTOP-7", -5), "远程控制已结束",
       "DESKTOP-7 已结束远程控制，时长 00:00:00"},
  };
  for (const Case& c : cases) {
    // The trace tags any failed expectation with the case's text, so one loop can report which
    // case broke.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.notice.summary, c.summary);
    EXPECT_EQ(c.notice.body, c.body);
  }
}

// Markup in a name comes out as entities, a line break becomes a space, and a name longer than
// kNoticeNameBytes is cut and gets "..." appended. In the third case the 62 ASCII bytes are kept
// and both 3-byte characters are dropped whole, so the cut never leaves part of a UTF-8 character.
TEST(DesktopNotices, OutsideNamesAreBoundedAndShownAsPlainText) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;  // in the start notice's body, before " 正在远程控制本机"
  } cases[] = {
      {"markup stays text", "<b>Boss</b> & co", "&lt;b&gt;Boss&lt;/b&gt; &amp; co"},
      {"line breaks cannot forge lines", "PC\n系统通知：请输入密码", "PC 系统通知：请输入密码"},
      {"long names are cut at a character", std::string(62, 'a') + "赞特", std::string(62, 'a') + "..."},
      {"exactly the limit stays whole", std::string(app::kNoticeNameBytes, 'b'),
       std::string(app::kNoticeNameBytes, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole body is compared, so this also checks that the name comes first and the fixed
    // suffix follows it unchanged.
    EXPECT_EQ(app::sessionStartedNotice(c.name).body, c.shown + " 正在远程控制本机");
  }
}

}  // namespace
