// Renders every window of the program with sample content to PNG files, so a
// person can review them all at once. Run offscreen by scripts/screenshots:
//   zr_screenshots <output folder>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <stdlib.h>

#include "app/main_window/main_frame.h"
#include "base/main_window_messages.h"
#include "cloud/device.h"
#include "dialogs/device_control_data.h"
#include "dialogs/file_recv_details.h"
#include "dialogs/message_box.h"
#include "dialogs/message_box_connect.h"
#include "dialogs/setup_frame.h"
#include "dialogs/tool_tip.h"
#include "settings/settings.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"
#include "ui/window.h"

namespace {

// A window that loads whichever skin file and class name it is given and adds nothing to what
// WindowImplBase does.
class LayoutWindow : public ui::WindowImplBase {
 public:
  LayoutWindow(std::string file, std::string cls) : file_(std::move(file)), cls_(std::move(cls)) {}

 protected:
  std::string windowClassName() const override { return cls_; }
  std::string skinFile() const override { return file_; }

 private:
  std::string file_, cls_;
};

// The folder every PNG is written to. main sets it once, before any window is saved.
std::filesystem::path g_out;
// The number of images that could not be written. A failure does not stop the run, but it turns
// main's exit status into 1.
int g_failures = 0;

// Lets the event loop run briefly so layout and painting settle, then writes the window to
// <name>.png in g_out. On success it prints the path so the calling script can collect the files.
void save(ui::WindowImplBase& w, const std::string& name) {
  ui::testing::processEventsFor(30);
  auto path = g_out / (name + ".png");
  if (ui::testing::saveWindowImage(&w, path)) {
    std::printf("%s\n", path.c_str());
  } else {
    std::fprintf(stderr, "could not save %s\n", path.c_str());
    ++g_failures;
  }
}

// Looks up a named control as T, or as a plain Control by default. If the control is missing, the
// program exits with status 1 at once, so no later step in a state ever acts on a null pointer.
template <class T = ui::Control>
T* get(ui::WindowImplBase& w, const char* name) {
  auto* c = w.findControl<T>(name);
  if (!c) {
    std::fprintf(stderr, "missing control %s\n", name);
    std::exit(1);
  }
  return c;
}

// A private program folder for the windows' settings, removed at the end.
struct ProgramFolder {
  // mkdtemp fills in the XXXXXX of name itself. If it fails, path stays empty and the destructor
  // removes nothing.
  ProgramFolder() {
    char name[] = "/tmp/zr-screenshots-XXXXXX";
    if (::mkdtemp(name)) path = name;
  }
  ~ProgramFolder() {
    // The error_code overload of remove_all reports failures here instead of throwing from a
    // destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// The real main window over its own settings, without a network: each state
// reached through the window's own messages and handlers.
void mainWindow(const std::string& state) {
  // Declared before settings and the window so it is destroyed after them: the folder is removed
  // only once nothing uses it.
  ProgramFolder folder;
  settings::Settings settings(folder.path);
  settings.setVerifyCode("k7m3p9");
  // The state name picks the settings. Only "masked" hides the code, and the update type is 1 for
  // "offline", 0 for "connecting" and 2 for every other state.
  settings.setCodeVisibleState(state == "masked");
  settings.setVerifyCodeUpdateType(state == "offline" ? 1 : state == "connecting" ? 0 : 2);
  settings.setNextUpdateVerifyCodeTime(-1);
  app::MainFrameDependencies deps;
  deps.settings = &settings;
  deps.hostLinks = false;
  deps.programDirectory = folder.path;
  app::CMainFrame w(deps);
  w.create(0, app::kMainWindowTitle, 0x10CF0000, 0x00060000, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT,
           ui::CW_USEDEFAULT);
  // Every state except "connecting" registers a device and reports a successful logon through the
  // window's own message and callback. "connecting" is left as the window starts.
  if (state != "connecting") {
    auto device = std::make_unique<cloud::Device>();
    device->connectionCode = "128406793";
    ui::sendMessage(w.hwnd(), base::UM_DEVICE_REGISTERED, 0, base::messageObject(std::move(device))->lParam());
    w.mqttMsgErrorCallBack("logon success!");
  }
  // "offline" first goes through the successful logon above, then sees the failure, so the picture
  // shows the window after it has lost a working connection.
  if (state == "offline") w.mqttMsgErrorCallBack("Connect failed!");
  if (state == "controlled") {
    // What the session events show while a controller is connected.
    get(w, "lb_secureTip")->setText("正在被远程控制...");
    get(w, "ctl_status")->setBkImage("image_bottom_controling_14x14@2x.png");
  }
  w.showWindow(ui::SW_SHOW);
  // The field is cleared before typing, so "abc" becomes its whole text rather than being added to
  // the saved code.
  if (state == "editing") {
    ui::testing::click(get(w, "btn_write"));
    auto* field = get<ui::Edit>(w, "et_checkCode");
    field->setText("");
    ui::testing::typeText(field, "abc");
    ui::testing::click(get(w, "btn_ok"));  // refused: too short, no digit
  }
  // Gives one file per state, for example main_offline.png.
  save(w, "main_" + state);
}

// A null ok, cancel or link becomes nullopt. An empty string, such as the cancel of the version
// box, is still passed on as a value.
void messageBox(const std::string& name, int kind, bool remind, const char* text, const char* title, const char* ok,
                const char* cancel, const char* link) {
  dialogs::setUseCopyTipLayout(false);
  dialogs::CMessageBox box;
  box.setRemindIcon(remind);
  box.create(0, "MessageBox", 0x10CE0000, 0, 0, 0, 400, 200);
  box.setup(text, title, kind, ok ? std::optional<std::string_view>(ok) : std::nullopt,
            cancel ? std::optional<std::string_view>(cancel) : std::nullopt,
            link ? std::optional<std::string_view>(link) : std::nullopt);
  box.centerWindow();
  save(box, name);
}

// The countdown timer is stopped and exactly four ticks are sent by hand. The count the box shows
// is then the same on every run, whatever time rendering took.
void approvalBox(cloud::DeviceKind kind, const char* who, const char* ip, const char* address,
                 const std::string& name) {
  dialogs::CMessageBoxConnect box;
  box.createAtCorner(0);
  box.setRequest(kind, who, ip, address, "{}");
  ui::killTimer(box.hwnd(), dialogs::CMessageBoxConnect::kCountdownTimer);
  for (int i = 0; i < 4; ++i) ui::sendMessage(box.hwnd(), dialogs::CMessageBoxConnect::kTickMessage);
  save(box, name);
}

void sessionPanel(bool folded) {
  dialogs::DeviceControlData panel(0);
  // A reporter that does nothing, so the panel has one to call.
  panel.setUsageReporter([](int) {});
  panel.createAtCorner();
  dialogs::DeviceControlData::Client client;
  client.id = 1;
  client.device_type = "android";
  client.computer_name = "Xiaomi 13 Pro";
  client.public_ip = "203.0.113.27";
  client.public_ip_address = "浙江省杭州市";
  panel.setClient(client);
  // The clock timer is stopped and a fixed number of ticks is sent instead, so the time the panel
  // shows does not depend on the real clock.
  ui::killTimer(panel.hwnd(), dialogs::DeviceControlData::kClockTimer);
  for (int i = 0; i < 767; ++i) ui::sendMessage(panel.hwnd(), dialogs::DeviceControlData::kTickMessage);
  // The folded picture is the same panel after its own contract button has been clicked.
  if (folded) ui::testing::click(get(panel, "btn_contract"));
  save(panel, folded ? "panel_folded" : "panel");
}

void fileList() {
  dialogs::CFileRecvDetails w;
  w.createHidden();
  w.show(true);
  w.addEntry(1, "/home/user/下载/季度报告.xlsx", "DESKTOP-7H2K");
  w.addEntry(2, "/home/user/下载/季度报告.xlsx", "DESKTOP-7H2K");
  w.addEntry(1, "/home/user/下载/照片.zip", "DESKTOP-7H2K");
  // Entries reach the list only while events run, so this waits for 6 rows. The wait's result is
  // not checked, and the image is saved either way.
  ui::testing::processUntil([&] { return w.list() && w.list()->count() == 6; });
  save(w, "file_recv");
}

// The real network settings window over its own settings.
void setupWindow(bool proxyOn) {
  // As in mainWindow, the folder outlives the settings that write into it. Only the proxy switch
  // differs between the two pictures.
  ProgramFolder folder;
  settings::Settings settings(folder.path);
  settings.setNetSetProxy(proxyOn);
  settings.setNetSetProtocol(1);
  settings.setNetSetServer("127.0.0.1");
  settings.setNetSetPort("1080");
  settings.setNetSetUserName("proxyuser");
  settings.setNetSetPassWord("secret");
  dialogs::CSetupFrame w(settings, nullptr);
  w.create(0, "设置", 0x90000000, 0x88, 0, 0);
  // The answer of a successful proxy test, as its thread posts it.
  if (proxyOn) ui::sendMessage(w.hwnd(), dialogs::UM_PROXY_TEST_RESULT, 1, 0);
  save(w, proxyOn ? "setup_proxy_on" : "setup_proxy_off");
}

}  // namespace

int main(int argc, char** argv) {
  // Takes exactly one argument. Exit status is 2 for wrong usage, 1 if the skin is missing or any
  // image failed, and 0 otherwise.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  std::filesystem::create_directories(g_out);
  ui::Application app(argc, argv);
  if (!ui::testing::loadLinkedSkin()) {
    std::fprintf(stderr, "the skin is not linked in\n");
    return 1;
  }
  // A fixed work area, so windows placed relative to the desktop, such as the boxes made at a
  // corner, land in the same place on every machine.
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});

  // Each state builds its own settings folder and window from scratch, so no state inherits
  // another's changes.
  for (const char* s : {"connecting", "secure", "masked", "editing", "offline", "controlled"}) mainWindow(s);
  messageBox("messagebox_startup_error", 0, false, "资源文件加载失败。", "温馨提示", "好的", nullptr, nullptr);
  messageBox("messagebox_exit", 4, false, "确定要退出吗？\n退出后，将无法远程操控此主机设备", "退出赞特远控Lite版",
             "确认", "取消", nullptr);
  messageBox("messagebox_proxy_error", 4, true, "请填写正确的代理信息", "设置", "确认", "取消", nullptr);
  messageBox("messagebox_end_session", 4, false, "确定结束本次远程服务？", "结束远程控制", "确定", "取消", nullptr);
  messageBox("messagebox_version_too_low", 1, false, "当前版本过低无法使用，请至赞特远控官网下载新版本", "版本更新",
             "好的", "", "立即下载");
  {
    // These functions return only a handle. windowFromHandle finds the window object to save, and
    // the tip is closed afterwards so it does not stay open over later pictures. If no window is
    // found, nothing is saved and nothing is counted as a failure.
    ui::HWND tip = dialogs::showCopyTipBox(0, "连接码已复制");
    if (auto* w = ui::windowFromHandle(tip)) save(*w, "copy_tip");
    ui::sendMessage(tip, ui::WM_CLOSE);
  }
  {
    ui::HWND tip = dialogs::showToolTip(0, 0, 0);
    if (auto* w = ui::windowFromHandle(tip)) save(*w, "tooltip");
    ui::sendMessage(tip, ui::WM_CLOSE);
  }
  approvalBox(cloud::DeviceKind::kPc, "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", "approval_pc");
  // The same box with an empty address and location, to show how it looks without them.
  approvalBox(cloud::DeviceKind::kIos, "iPhone 15", "", "", "approval_ios");
  sessionPanel(false);
  sessionPanel(true);
  fileList();
  setupWindow(false);
  setupWindow(true);
  return g_failures == 0 ? 0 : 1;
}
