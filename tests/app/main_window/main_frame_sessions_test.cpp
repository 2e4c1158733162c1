// Controllers as the main window shows them: the status line while being
// controlled, the session panel (kept for the device it shows, replaced for
// another, closed when the last client leaves or the user ends the session),
// the received-files window, the display change, and a host service that
// goes away mid-session. Sessions and transfers are played by the host
// service stand-in over the real session link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/main_window_messages.h"
#include "proto/common.pb.h"
#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/json_text.h"
#include "tests/ui/pixels.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Client = host::UserSessionAgent::Client;
using dialogs::DeviceControlData;

constexpr char kBeingControlled[] = "正在被远程控制...";
constexpr char kControllingIcon[] = "image_bottom_controling_14x14@2x.png";
constexpr char kLockIcon[] = "image_bottom_lock_14x14@2x.png";

class MainFrameSessionsTest : public ServiceEventsTest {
 protected:
  bool beingControlled() const { return text("lb_secureTip") == kBeingControlled; }
  bool hasPanelFor(const std::string& guid) { return panel() && panel()->client().guid == guid; }
  // A "FileTransferInfo" command as the service words it.
  void fileReport(int control, const std::string& path, const std::string& devInfo) {
    Json::Value info;
    info["op"] = "FileTransferInfo";
    info["control"] = control;
    info["path"] = path;
    info["dev_info"] = devInfo;
    command("command session " + base::writeCompactJson(info));
  }
  // The panel's clock moved by hand only.
  static void stopClock(DeviceControlData* p) { ui::killTimer(p->hwnd(), DeviceControlData::kClockTimer); }
  static void tick(DeviceControlData* p, int n) {
    for (int i = 0; i < n; ++i) ui::sendMessage(p->hwnd(), DeviceControlData::kTickMessage);
  }
  // Pixels of the status icon's place that are not the status bar's colour.
  int inkedStatusIcon(const ui::testing::Picture& p) {
    const ui::Rect icon = control("ctl_status")->pos();
    int inked = 0;
    for (int y = icon.top; y < icon.bottom; ++y) {
      for (int x = icon.left; x < icon.right; ++x) inked += near(p.at(x, y), 0xFFF5F7FA, 24) ? 0 : 1;
    }
    return inked;
  }
};

TEST_F(MainFrameSessionsTest, AControllerShowsBeingControlledAndThePanelAtTheCorner) {
  startLinked();
  frame().showWindow(ui::SW_SHOW);
  processFor(30);
  const ui::testing::Picture secureLook = ui::testing::grab(&frame());

  connect(7, controllerInfo("g-7", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-7"); }));
  EXPECT_EQ(text("lb_secureTip"), kBeingControlled);
  EXPECT_EQ(control("ctl_status")->bkImage(), kControllingIcon);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->windowRect(), (ui::Rect{1540, 892, 1920, 1040}));
  EXPECT_EQ(panel()->clientId(), 7u);
  EXPECT_EQ(panel()->findControl("lb_PortData")->text(), "Alice-PC(111 222 333)");
  EXPECT_EQ(panel()->findControl("lb_Ip")->text(), "IP:198.51.100.7 | 上海市");
  // The main window stays usable beside it.
  EXPECT_TRUE(frame().isEnabled());

  // The status line draws the controlling icon where the lock was.
  processFor(30);
  const ui::testing::Picture controlledLook = ui::testing::grab(&frame());
  ASSERT_EQ(controlledLook.width, secureLook.width);
  EXPECT_GT(inkedStatusIcon(controlledLook), 10);
  const ui::Rect icon = control("ctl_status")->pos();
  int changed = 0;
  for (int y = icon.top; y < icon.bottom; ++y) {
    for (int x = icon.left; x < icon.right; ++x) changed += controlledLook.at(x, y) != secureLook.at(x, y);
  }
  EXPECT_GT(changed, 10) << "the icon at " << icon.left << "," << icon.top << " did not change";
}

// Who counts as controlling: desktop manage, desktop view or command line,
// and never a session of the OTHER kind.
TEST_F(MainFrameSessionsTest, OnlyControllingSessionsChangeTheStatusAndGetThePanel) {
  startLoggedOn();
  constexpr int32_t kManage = proto::SESSION_TYPE_DESKTOP_MANAGE, kView = proto::SESSION_TYPE_DESKTOP_VIEW,
                    kFile = proto::SESSION_TYPE_FILE_TRANSFER, kOwnFile = proto::SESSION_TYPE_FILE_TRANSFER_ONESELF,
                    kOther = proto::SESSION_TYPE_OTHER, kQuick = proto::SESSION_TYPE_QUICK,
                    kCmd = proto::SESSION_TYPE_CMD;
  struct Case {
    int32_t sessionType;
    bool controlling;
  } cases[] = {
      {kManage, true},           {kView, true},  {kCmd, true},      {kManage | kQuick, true}, {kView | kFile, true},
      {kManage | kOther, false}, {kFile, false}, {kOwnFile, false}, {kQuick, false},          {0, false},
      {kCmd | kOther, false},    {kOther, false}};
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sessionType);
    ui::sendMessage(frame().hwnd(), base::UM_NO_CLIENTS, 0, 0);
    ASSERT_TRUE(secure());
    ASSERT_EQ(panel(), nullptr);
    auto client = std::make_unique<Client>();
    client->id = id;
    client->guid = "g-" + std::to_string(id);
    client->session_type = c.sessionType;
    ui::sendMessage(frame().hwnd(), base::UM_CLIENT_ARRIVED, id, base::messageObject(std::move(client))->lParam());
    EXPECT_EQ(beingControlled(), c.controlling);
    EXPECT_EQ(control("ctl_status")->bkImage(), c.controlling ? kControllingIcon : kLockIcon);
    EXPECT_EQ(panel() != nullptr, c.controlling);
    ++id;
  }
}

TEST_F(MainFrameSessionsTest, TheDeviceShownKeepsItsPanelAndAnotherDeviceReplacesIt) {
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1, "pc:win", "111222333"));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));
  DeviceControlData* first = panel();
  const ui::HWND firstWindow = first->hwnd();
  stopClock(first);
  tick(first, 5);
  ASSERT_EQ(first->elapsedText(), "00：00：05");

  // A file transfer joins: the list is reported again, Alice first, and her
  // panel and clock stay. The rows it lists show the list was handled.
  connect(2, controllerInfo("g-F", "Files", 4, "pc:win", "444555666"));
  command("file /tmp/a.txt");
  ASSERT_TRUE(processUntil([this] { return fileRows().size() == 4; }));
  EXPECT_EQ(panel(), first);
  EXPECT_EQ(panel()->elapsedText(), "00：00：05");

  // The same device in a second session keeps it too.
  auto again = std::make_unique<Client>();
  again->id = 3;
  again->guid = "g-A";
  again->session_type = 2;
  ui::sendMessage(frame().hwnd(), base::UM_CLIENT_ARRIVED, 3, base::messageObject(std::move(again))->lParam());
  EXPECT_EQ(panel(), first);
  EXPECT_EQ(panel()->clientId(), 1u);

  // Another device replaces it, with a clock of its own.
  connect(4, controllerInfo("g-B", "Bob-Phone", 1, "android", "777888999"));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-B"); }));
  EXPECT_FALSE(ui::isWindow(firstWindow));
  EXPECT_EQ(panel()->clientId(), 4u);
  EXPECT_EQ(panel()->findControl("lb_PortData")->text(), "Bob-Phone");
  EXPECT_EQ(panel()->elapsedText(), "00：00：00");
  EXPECT_EQ(panel()->windowRect(), (ui::Rect{1540, 892, 1920, 1040}));
}

TEST_F(MainFrameSessionsTest, AFileTransferOnlyClientListsItsFilesWithoutStatusOrPanel) {
  startLinked();
  ASSERT_FALSE(filesWindow()->isVisible());
  connect(2, controllerInfo("g-F", "Bob-PC", 4));
  command("file /home/bob/报告 2024.pdf");
  ASSERT_TRUE(processUntil([this] { return fileRows().size() == 4; }));
  EXPECT_TRUE(secure());
  EXPECT_EQ(panel(), nullptr);
  EXPECT_TRUE(filesWindow()->isVisible());
  EXPECT_EQ(filesWindow()->windowRect(), (ui::Rect{1540, 748, 1920, 872}));
  EXPECT_THAT(fileRows(), ElementsAre("正在接收主机\"Bob-PC\"的文件\"报告 2024.pdf\"", "/home/bob/报告 2024.pdf",
                                      "已接收主机\"Bob-PC\"的文件\"报告 2024.pdf\"", "/home/bob/报告 2024.pdf"));
  EXPECT_EQ(filesWindow()->list()->currentSel(), 0);

  // Control 5 lists nothing; a remark names the device before its computer
  // name; a device text that is not JSON leaves the name empty.
  Json::Value device;
  device["remark"] = "Bob's laptop";
  device["computer_name"] = "Bob-PC";
  fileReport(5, "/tmp/skipped.txt", base::writeStyledJson(device));
  fileReport(1, "/tmp/c.txt", base::writeStyledJson(device));
  fileReport(2, "plain.txt", "not json");
  ASSERT_TRUE(processUntil([this] { return fileRows().size() == 8; }));
  processFor(50);
  EXPECT_THAT(fileRows(), ElementsAre(::testing::_, ::testing::_, ::testing::_, ::testing::_,
                                      "正在接收主机\"Bob's laptop\"的文件\"c.txt\"", "/tmp/c.txt",
                                      "已接收主机\"\"的文件\"plain.txt\"", "plain.txt"));
}

TEST_F(MainFrameSessionsTest, WhenOnlyOtherClientsRemainTheFilesWindowHidesAndEmpties) {
  startLinked();
  connect(2, controllerInfo("g-F", "Bob-PC", 4, "pc:win", "444555666"));
  connect(3, controllerInfo("g-C", "Carol-PC", 1, "pc:win", "777888999"));
  command("file /tmp/a.txt");
  ASSERT_TRUE(processUntil([this] { return fileRows().size() == 4 && hasPanelFor("g-C"); }));

  command("disconnect 2");
  ASSERT_TRUE(processUntil([this] { return !filesWindow()->isVisible() && fileRows().empty(); }));
  EXPECT_FALSE(filesWindow()->isShown());
  EXPECT_TRUE(hasPanelFor("g-C"));
  EXPECT_TRUE(beingControlled());

  // The next report shows it again, starting from its own two rows.
  fileReport(1, "/tmp/b.txt", "{\"computer_name\":\"Bob-PC\"}");
  ASSERT_TRUE(processUntil([this] { return fileRows().size() == 2; }));
  EXPECT_TRUE(filesWindow()->isVisible());
  EXPECT_EQ(fileRows()[1], "/tmp/b.txt");
}

TEST_F(MainFrameSessionsTest, TheLastClientLeavingUnderTheAfterSessionPolicyRenewsThePassword) {
  settings_->setVerifyCode("abc123");
  settings_->setVerifyCodeUpdateType(2);
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1));
  command("file /tmp/a.txt");
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A") && fileRows().size() == 4; }));
  const ui::HWND panelWindow = panel()->hwnd();

  command("disconnect 1");
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  EXPECT_EQ(control("ctl_status")->bkImage(), kLockIcon);
  EXPECT_EQ(panel(), nullptr);
  EXPECT_FALSE(ui::isWindow(panelWindow));
  EXPECT_THAT(text("et_checkCode"), MatchesRegex("[a-km-np-z][1-9][a-km-np-z][1-9][a-km-np-z][1-9]"));
  EXPECT_NE(text("et_checkCode"), "abc123");
  EXPECT_EQ(settings_->getVerifyCode(), text("et_checkCode"));
  ui::WindowImplBase* tip = ui::windowFromHandle(ui::findWindow("", "CopyMessageBox"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->findControl("lab_tip")->text(), "连接密码已刷新");
  ASSERT_TRUE(processUntil([this] { return !filesWindow()->isVisible() && fileRows().empty(); }));
}

TEST_F(MainFrameSessionsTest, ThePanelClockCarriesSecondsIntoMinutesAndMinutesIntoHours) {
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));
  stopClock(panel());
  ui::Control* clock = panel()->findControl("lb_Time");
  tick(panel(), 61);
  EXPECT_EQ(clock->text(), "00：01：01");
  tick(panel(), 3600 - 61);
  EXPECT_EQ(clock->text(), "01：00：00");
}

TEST_F(MainFrameSessionsTest, DisconnectAsksFirstCancelKeepsTheSessionConfirmEndsIt) {
  startLinked();
  connect(5, controllerInfo("g-A", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));

  auto answerWith = [this](const char* button) {
    whenWindowAppears("endMessageBox", [button](ui::HWND box) {
      ui::WindowImplBase* w = ui::windowFromHandle(box);
      EXPECT_EQ(w->findControl("txt_tips")->text(), "确定结束本次远程服务？");
      ui::testing::click(w->findControl(button));
    });
  };
  answerWith("btn_no");
  ui::testing::click(panel()->findControl("btn_close"));
  EXPECT_FALSE(pendingWindowAction());
  ASSERT_TRUE(hasPanelFor("g-A"));
  EXPECT_TRUE(panel()->findControl("btn_close")->isEnabled());
  EXPECT_THAT(reports(), Contains(DeviceControlData::kReportDisconnect));

  answerWith("btn_ok");
  ui::testing::click(panel()->findControl("btn_close"));
  EXPECT_FALSE(pendingWindowAction());
  // The panel goes; the service ends the session and the list empties.
  ASSERT_TRUE(processUntil([this] { return panel() == nullptr && secure() && status()["clients"].empty(); }))
      << service_->history();
  // Only the confirmed disconnect reached the service.
  EXPECT_EQ(kills(5), 1);
}

TEST_F(MainFrameSessionsTest, TheLastClientLeavingWhileTheDisconnectConfirmationIsOpen) {
  startLinked();
  connect(5, controllerInfo("g-A", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));

  whenWindowAppears("endMessageBox", [this](ui::HWND box) {
    command("disconnect 5");
    EXPECT_TRUE(processUntil([this] { return panel() == nullptr && secure(); }));
    // The user confirms a session that is already over.
    ui::testing::click(ui::windowFromHandle(box)->findControl("btn_ok"));
  });
  ui::testing::click(panel()->findControl("btn_close"));
  EXPECT_FALSE(pendingWindowAction());
  EXPECT_EQ(panel(), nullptr);
  EXPECT_TRUE(secure());

  // The confirmed disconnect still went to the service (for a session that
  // has ended: nothing more happens), and only once.
  ASSERT_TRUE(processUntil([this] { return kills(5) == 1; })) << service_->history();
  processFor(50);
  EXPECT_EQ(kills(5), 1);
  EXPECT_EQ(panel(), nullptr);
}

// The panel is rebuilt while its disconnect confirmation is open; the user's
// 确定 still ends the session the confirmation asked about.
TEST_F(MainFrameSessionsTest, AConfirmedDisconnectIsSentWhenThePanelWasRebuiltMeanwhile) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    const char* panelAfter;  // the guid of the panel left
  } cases[] = {
      {"another device arrives",
       [this] {
         // A device of its own code: one with Alice-PC's code would replace
         // her session by itself (the service's rule for a peer reconnecting).
         connect(6, controllerInfo("g-B", "Bob-PC", 1, "pc:win", "444555666"));
         EXPECT_TRUE(processUntil([this] { return hasPanelFor("g-B"); }));
       },
       "g-B"},
      {"the device leaves and comes back",
       [this] {
         command("disconnect 5");
         EXPECT_TRUE(processUntil([this] { return panel() == nullptr; }));
         // A new session of the same device: the old one is what was asked about.
         connect(7, controllerInfo("g-A", "Alice-PC", 1));
         EXPECT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));
       },
       "g-A"},
  };
  startLinked();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect(5, controllerInfo("g-A", "Alice-PC", 1));
    ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A"); }));
    const int killsBefore = kills(5);
    whenWindowAppears("endMessageBox", [&](ui::HWND box) {
      c.meanwhile();
      ui::testing::click(ui::windowFromHandle(box)->findControl("btn_ok"));
    });
    ui::testing::click(panel()->findControl("btn_close"));
    EXPECT_FALSE(pendingWindowAction());
    ASSERT_TRUE(processUntil([&] { return kills(5) == killsBefore + 1; })) << service_->history();
    processFor(50);
    EXPECT_TRUE(hasPanelFor(c.panelAfter));
    const Json::Value clients = status()["clients"];
    for (const Json::Value& client : clients) command("disconnect " + std::to_string(client.asUInt()));
    ASSERT_TRUE(processUntil([this] { return panel() == nullptr && status()["clients"].empty(); }));
  }
}

// A kill posted by a panel that was replaced meanwhile ends that client's
// session but leaves the panel of the controller still connected.
TEST_F(MainFrameSessionsTest, AKillForAnEarlierPanelLeavesTheCurrentOne) {
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1, "pc:win", "111222333"));
  connect(2, controllerInfo("g-B", "Bob-PC", 1, "pc:win", "444555666"));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-B"); }));
  const ui::HWND shown = panel()->hwnd();

  ui::postMessage(frame().hwnd(), base::UM_KILL_CLIENT, 0, 1);
  ASSERT_TRUE(processUntil([this] { return kills(1) == 1 && status()["clients"].size() == 1; }));
  processFor(50);
  ASSERT_TRUE(hasPanelFor("g-B"));
  EXPECT_EQ(panel()->hwnd(), shown);
  EXPECT_TRUE(beingControlled());

  ui::postMessage(frame().hwnd(), base::UM_KILL_CLIENT, 0, 2);
  ASSERT_TRUE(processUntil([this] { return panel() == nullptr && secure(); }));
  EXPECT_EQ(kills(2), 1);
}

TEST_F(MainFrameSessionsTest, ADisplayChangeMovesThePanelAndTheFilesWindowToTheNewCorner) {
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1 | 4));
  command("file /tmp/a.txt");
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A") && fileRows().size() == 4; }));

  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1280, 680});
  ui::sendMessage(frame().hwnd(), ui::WM_DISPLAYCHANGE, 0, 0);
  EXPECT_EQ(panel()->windowRect(), (ui::Rect{900, 532, 1280, 680}));
  EXPECT_EQ(filesWindow()->windowRect(), (ui::Rect{900, 388, 1280, 512}));

  // A folded panel stays a strip at the edge.
  ui::testing::click(panel()->findControl("btn_contract"));
  ASSERT_TRUE(panel()->isFolded());
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1600, 900});
  ui::sendMessage(frame().hwnd(), ui::WM_DISPLAYCHANGE, 0, 0);
  EXPECT_EQ(panel()->windowRect(), (ui::Rect{1580, 752, 1600, 900}));
  EXPECT_EQ(filesWindow()->windowRect(), (ui::Rect{1220, 608, 1600, 732}));
}

// The service crashes and comes back: its sessions are gone, so the window
// leaves "being controlled", and the new service's requests work as before.
TEST_F(MainFrameSessionsTest, AServiceRestartMidSessionLeavesNoStaleSession) {
  startLinked();
  connect(1, controllerInfo("g-A", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([this] { return hasPanelFor("g-A") && beingControlled(); }));

  service_->kill();
  ASSERT_TRUE(service_->start());
  ASSERT_TRUE(processUntil([this] { return secure() && panel() == nullptr; }, 20000));
  EXPECT_EQ(control("ctl_status")->bkImage(), kLockIcon);
  ASSERT_TRUE(processUntil([this] { return status()["session"].asBool(); }, 20000));

  ApprovalSteps steps(helper_.hwnd());
  steps.add([](ApprovalSteps::Box& box) { ui::testing::click(box.findControl("btn_ok")); });
  const std::string guid = command("request");
  ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; }, 20000)) << service_->history();
  EXPECT_THAT(answers(guid), ElementsAre(10, 1));
  // The accepted controller connects and gets its panel.
  ASSERT_TRUE(processUntil([&] { return hasPanelFor(guid); }));
  EXPECT_TRUE(beingControlled());
}

}  // namespace
}  // namespace test
