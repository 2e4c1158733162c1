// Texts a controller chooses (its device name, the paths of the files it
// sends) where the main window shows or logs them: a log line keeps them on
// that one line, escaped and capped, and a right-to-left name shown before
// its connection code cannot reorder the code.
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/log_capture.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace test {
namespace {

using Box = ApprovalSteps::Box;

class MainFramePeerTextTest : public ServiceEventsTest {
 protected:
  // A "FileTransferInfo" command as the service words it.
  void fileReport(const std::string& path, const std::string& deviceName) {
    Json::Value device;
    device["computer_name"] = deviceName;
    Json::Value info;
    info["op"] = "FileTransferInfo";
    info["control"] = 1;
    info["path"] = path;
    info["dev_info"] = base::writeCompactJson(device);
    command("command session " + base::writeCompactJson(info));
  }

  LogCapture log_;
};

TEST_F(MainFramePeerTextTest, FileTransferTextsAreLoggedEscapedAndCapped) {
  struct Case {
    const char* what;
    std::string path, deviceName;
    std::string pathLine, deviceLine;
  } cases[] = {
      {"a line break forging a line", "/tmp/a\n] INFO forged", "Evil\r\n] INFO forged",
       "copy file path /tmp/a\\x0A] INFO forged", "copy file devname Evil\\x0D\\x0A] INFO forged"},
      {"a right-to-left override and a C1 line break", "/tmp/\u202Etxt.exe", "Bob\u0085PC\u2028",
       "copy file path /tmp/\\u202Etxt.exe", "copy file devname Bob\\u0085PC\\u2028"},
      {"texts far past the cap", "/tmp/" + std::string(400, 'p'), std::string(300, 'n'),
       "copy file path /tmp/" + std::string(251, 'p') + "...", "copy file devname " + std::string(256, 'n') + "..."},
  };
  startLinked();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fileReport(c.path, c.deviceName);
    ASSERT_TRUE(processUntil([&] { return log_.countLines(c.deviceLine) == 1; })) << log_.text();
    EXPECT_EQ(log_.countLines(c.pathLine), 1);
  }
  // No line of the log starts with the controller's text.
  EXPECT_EQ(log_.text().find("\n] INFO forged"), std::string::npos);
  EXPECT_EQ(log_.text().find("\u202E"), std::string::npos);
}

TEST_F(MainFramePeerTextTest, ARightToLeftNameIsIsolatedFromTheCodeAfterIt) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  struct Case {
    const char* what;
    std::string deviceType, name, nameLine;
  } cases[] = {
      // Unisolated, the override would show "(987 654 321)" reversed after
      // the name.
      {"an override in a phone's name", "android", "Evil\u202Egpj",
       "Android设备：" + fsi + "Evil\u202Egpj" + pdi + "(987 654 321)"},
      {"a Hebrew phone name", "ios", "\u05D0\u05D1", "iOS设备：" + fsi + "\u05D0\u05D1" + pdi + "(987 654 321)"},
      {"a PC's name", "pc:win", "PC\u202E", "远程主机：" + fsi + "PC\u202E" + pdi},
      {"a name without right-to-left text stays as it is", "android", "Xiaomi 13",
       "Android设备：Xiaomi 13(987 654 321)"},
  };
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  int guid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown;
    steps.add([&shown](Box& box) {
      shown = box.findControl("lb_devicename")->text();
      ui::testing::click(box.findControl("btn_no"));
    });
    const int before = steps.ran();
    Json::Value info;
    info["guid"] = "rtl-" + std::to_string(++guid);
    info["device_type"] = c.deviceType;
    info["computer_name"] = c.name;
    info["local_connect_code"] = "987654321";
    request(info);
    ASSERT_TRUE(processUntil([&] { return steps.ran() == before + 1 && !dialogs::findApprovalBox(); }));
    EXPECT_EQ(shown, c.nameLine);
  }
  // The decision lines carry the names escaped, isolates included.
  EXPECT_EQ(log_.countLines("from \"\\u2068Evil\\u202Egpj\\u2069(987 654 321)\": refused"), 1) << log_.text();
}

}  // namespace
}  // namespace test
