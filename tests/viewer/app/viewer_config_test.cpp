// viewer.conf: where it lives, what it remembers (recent codes, never a
// password) and how it takes a file it did not write.
#include "viewer/app/viewer_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QSettings>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/viewer/app/viewer_harness.h"

namespace {

using viewer::ui::ViewerConfig;

TEST(ViewerConfigTest, LivesUnderXdgConfigHomeInAnOwnerOnlyFolder) {
  test::TempDir dir;
  // XDG_CONFIG_HOME is set for this test only; defaultDirectory is expected to follow it.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str());
  EXPECT_EQ(ViewerConfig::defaultDirectory(), dir.path() / "xdg" / "ZentriRemoteLite-viewer");

  // Constructing the config creates the folder; only the permission bits are compared, and they
  // must be 0700.
  ViewerConfig config(ViewerConfig::defaultDirectory());
  struct stat info {};
  ASSERT_EQ(::stat(ViewerConfig::defaultDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ViewerConfigTest, AnOpenedSessionRemembersItsCodeButNeverThePassword) {
  test::ViewerHarness harness;
  // open() types "secret-pw" itself, which is why that string is searched for in the file below.
  harness.open(QStringLiteral("111-222-333"));
  harness.sessions.observer()->onEnded(viewer::EndReason::kByPcUser);
  test::settle();

  // The harness gives its config dir.path()/"viewer", hence this path.
  const std::string file = harness.dir.readFile("viewer/viewer.conf");
  // Stored as nine bare digits; the list offers them grouped by three.
  EXPECT_NE(file.find("111222333"), std::string::npos) << file;
  EXPECT_EQ(file.find("secret-pw"), std::string::npos) << "the password was written: " << file;
  // The list offers it, grouped.
  QComboBox* box = harness.connectWindow().codeBox();
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemText(0), QStringLiteral("111 222 333"));

  // A failed attempt is not remembered.
  harness.requestConnect(QStringLiteral("999 999 999"), QStringLiteral("pw"));
  harness.sessions.observer()->onFailed({viewer::FailureKind::kUnknownCode, -1, -1, ""});
  test::settle();
  EXPECT_EQ(harness.dir.readFile("viewer/viewer.conf").find("999999999"), std::string::npos);
}

TEST(ViewerConfigTest, KeepsTheEightNewestCodesNewestFirstOnceEach) {
  test::TempDir dir;
  {
    ViewerConfig config(dir.path());
    // i from 1 to 9 gives codes of one repeated digit, then i = 10 gives "000000000". Newest first
    // and capped at eight, the list is 0,9,8,7,6,5,4,3 before the repeat, and the repeat of 5
    // moves it to the front.
    for (int i = 1; i <= 10; ++i) config.rememberCode(std::string(9, static_cast<char>('0' + i % 10)));
    config.rememberCode("555555555");  // again: moves to the front, not twice
  }
  // The inner scope ends the first config before this one reads the file back, so order and cap
  // are checked after a save and a load.
  ViewerConfig reread(dir.path());
  EXPECT_EQ(reread.recentCodes(), (std::vector<std::string>{"555555555", "000000000", "999999999", "888888888",
                                                            "777777777", "666666666", "444444444", "333333333"}));
}

TEST(ViewerConfigTest, ValuesThatAreNotTheViewersAreDropped) {
  test::TempDir dir;
  // One fault per value: codes that are not nine digits, a repeated code, a 300-character name, a
  // port above 65535 and an unknown scale mode.
  dir.writeFile("viewer.conf",
                "[Viewer]\n"
                "RecentCodes=123456789, not-a-code, 12345, 987-654-321, 123456789\n"
                "DeviceName=" +
                    std::string(300, 'n') +
                    "\n"
                    "Router=relay.example.org:99999\n"
                    "ScaleMode=Sideways\n");
  ViewerConfig config(dir.path());
  // "987-654-321" is kept once its dashes go, and the second "123456789" is dropped as a repeat.
  EXPECT_EQ(config.recentCodes(), (std::vector<std::string>{"123456789", "987654321"}));
  EXPECT_TRUE(config.deviceName().isEmpty());
  EXPECT_TRUE(config.router().isEmpty());
  // An unknown scale mode falls back to kFit.
  EXPECT_EQ(config.scaleMode(), viewer::ui::ScaleMode::kFit);

  test::TempDir good;
  // The same keys with good values are all read, so the rejections above come from the values.
  good.writeFile("viewer.conf", "[Viewer]\nDeviceName=Helpdesk 3\nRouter=127.0.0.1:7000\nScaleMode=ActualSize\n");
  ViewerConfig goodConfig(good.path());
  EXPECT_EQ(goodConfig.deviceName(), QStringLiteral("Helpdesk 3"));
  EXPECT_EQ(goodConfig.router(), QStringLiteral("127.0.0.1:7000"));
  EXPECT_EQ(goodConfig.scaleMode(), viewer::ui::ScaleMode::kActualSize);
}

TEST(ViewerConfigTest, AFileTooLargeToBeTheViewersIsNotRead) {
  test::TempDir dir;
  // The file passes 200 KiB, so none of it is read, its valid RecentCodes included.
  dir.writeFile("viewer.conf", "[Viewer]\nRecentCodes=123456789\nFiller=" + std::string(200 * 1024, 'x') + "\n");
  ViewerConfig config(dir.path());
  EXPECT_TRUE(config.recentCodes().empty());
  // Saving replaces the oversized file with the config's own small one, under 1 KiB.
  config.rememberCode("444555666");
  EXPECT_LT(dir.readFile("viewer.conf").size(), 1024u);
  EXPECT_EQ(config.recentCodes(), std::vector<std::string>{"444555666"});
}

}  // namespace
