// Renders every window of the program with sample content to PNG files, so a
// person can review them all at once. Run offscreen by scripts/screenshots:
//   zr_screenshots <output folder>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "dialogs/device_control_data.h"
#include "dialogs/file_recv_details.h"
#include "dialogs/message_box.h"
#include "dialogs/message_box_connect.h"
#include "dialogs/tool_tip.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"
#include "ui/window.h"

namespace {

class LayoutWindow : public ui::WindowImplBase {
 public:
  LayoutWindow(std::string file, std::string cls) : file_(std::move(file)), cls_(std::move(cls)) {}

 protected:
  std::string windowClassName() const override { return cls_; }
  std::string skinFile() const override { return file_; }

 private:
  std::string file_, cls_;
};

std::filesystem::path g_out;
int g_failures = 0;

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

template <class T = ui::Control>
T* get(ui::WindowImplBase& w, const char* name) {
  auto* c = w.findControl<T>(name);
  if (!c) {
    std::fprintf(stderr, "missing control %s\n", name);
    std::exit(1);
  }
  return c;
}

void policy(ui::WindowImplBase& w, int index) {
  const char* labels[] = {"lab_Manual", "lab_Everyday", "lab_Control"};
  const char* checks[] = {"ctl_Manual", "ctl_Everyday", "ctl_Control"};
  for (int i = 0; i < 3; ++i) {
    get(w, labels[i])->setTextColor(i == index ? 0xFF347BF6 : 0xFF2E323D);
    get(w, checks[i])->setBkImage(i == index ? "btn_check_14x14@2x.png" : "");
  }
  get<ui::Combo>(w, "cb_updataSet")->selectItem(index, false, false);
}

void mainWindow(const std::string& state) {
  LayoutWindow w("window.xml", "赞特远控_Lite");
  w.create(0, "赞特远控_Lite", 0, 0);
  for (const char* o : {"opt_check0", "opt_check1"}) {
    get<ui::Option>(w, o)->setSelectedImage("file='btn_check_select_26x26@2x.png' source='26,0,52,26'");
  }
  get<ui::Option>(w, "opt_check0")->selected(true, false);
  for (const char* b : {"btn_update", "btn_write", "btn_show", "btn_copy"}) get(w, b)->setVisible(false);
  if (state == "connecting") {
    get(w, "lb_secureTip")->setText("正在连接服务器...");
    policy(w, 0);
  } else if (state == "offline") {
    get<ui::TabLayout>(w, "tab_netStatus")->selectItem(1);
    get(w, "lb_secureTip")->setText("当前网络不可用，请检查");
    get(w, "ctl_status")->setBkImage("file='image_bottom_disconneceted_14x14@2x.png'");
    get(w, "ctl_status")->setVisible(true);
    get(w, "Gif_connect")->setVisible(false);
    policy(w, 1);
  } else {
    get(w, "ed_deviceCode")->setText("128 406 793");
    auto* pass = get<ui::Edit>(w, "et_checkCode");
    pass->setText("k7m3p9");
    for (const char* b : {"btn_show", "btn_copy"}) get(w, b)->setVisible(true);
    get(w, "lb_secureTip")->setText(state == "controlled" ? "正在被远程控制..." : "已开启安全加密模式");
    get(w, "ctl_status")
        ->setBkImage(state == "controlled" ? "image_bottom_controling_14x14@2x.png" : "image_bottom_lock_14x14@2x.png");
    get(w, "ctl_status")->setVisible(true);
    get(w, "Gif_connect")->setVisible(false);
    policy(w, 2);
    if (state == "editing") {
      pass->setPasswordMode(false);
      pass->setReadOnly(false);
      pass->setText("abc");
      pass->setBorderColor(0xFFFF2628);
      pass->setBkColor(0xFFFFFFFF);
      pass->setNativeBkColor(0xFFFFFFFF);
      pass->setFont(2);
      get(w, "btn_ok")->setVisible(true);
      get(w, "btn_cancel")->setVisible(true);
      get(w, "lb_sixCode")->setVisible(true);
    } else {
      bool shown = state == "secure";
      pass->setPasswordMode(!shown);
      get(w, "btn_show")
          ->setBkImage(shown ? "file='image_copy_visible_refresh_edit_80x64@2x.png' source='64,0,96,32'"
                             : "file='image_copy_visible_refresh_edit_80x64@2x.png' source='32,0,64,32'");
      get(w, "btn_update")->setVisible(shown);
      get(w, "btn_write")->setVisible(shown);
    }
  }
  w.showWindow(ui::SW_SHOW);
  save(w, "main_" + state);
}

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

void approvalBox(const char* kind, const char* who, const char* ip, const char* address, const std::string& name) {
  dialogs::CMessageBoxConnect box;
  box.createAtCorner(0);
  box.setRequest(kind, who, ip, address, "{}");
  ui::killTimer(box.hwnd(), dialogs::CMessageBoxConnect::kCountdownTimer);
  for (int i = 0; i < 4; ++i) ui::sendMessage(box.hwnd(), dialogs::CMessageBoxConnect::kTickMessage);
  save(box, name);
}

void sessionPanel(bool folded) {
  dialogs::DeviceControlData panel(0);
  panel.setUsageReporter([](int) {});
  panel.createAtCorner();
  dialogs::DeviceControlData::Client client;
  client.id = 1;
  client.device_type = "android";
  client.computer_name = "Xiaomi 13 Pro";
  client.public_ip = "203.0.113.27";
  client.public_ip_address = "浙江省杭州市";
  panel.setClient(client);
  ui::killTimer(panel.hwnd(), dialogs::DeviceControlData::kClockTimer);
  for (int i = 0; i < 767; ++i) ui::sendMessage(panel.hwnd(), dialogs::DeviceControlData::kTickMessage);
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
  ui::testing::processUntil([&] { return w.list() && w.list()->count() == 6; });
  save(w, "file_recv");
}

void setupWindow(bool proxyOn) {
  LayoutWindow w("setup.xml", "设置");
  w.create(0, "设置", 0x90000000, 0x88, 0, 0);
  get<ui::Option>(w, "opt_check2")->setSelectedImage("file='btn_check_select_26x26@2x.png' source='78,0,104,26'");
  get<ui::Option>(w, "opt_check3")->setSelectedImage("file='btn_check_select_26x26@2x.png' source='78,0,104,26'");
  const char* fields[] = {"cb_agreement", "et_service", "et_port", "et_userName", "et_passWord", "btn_test"};
  if (!proxyOn) {
    get<ui::Option>(w, "opt_check2")->selected(true, false);
    for (const char* f : fields) get(w, f)->setVisible(false);
    get(w, "lay_netset")->setFixedHeight(262);
  } else {
    get<ui::Option>(w, "opt_check3")->selected(true, false);
    get<ui::Combo>(w, "cb_agreement")->selectItem(1, false, false);
    get(w, "ctl_http")->setBkImage("");
    get(w, "ctl_socket")->setBkImage("btn_check_14x14@2x.png");
    get(w, "lab_http")->setTextColor(0xFF2E323D);
    get(w, "lab_socket")->setTextColor(0xFF347BF6);
    get(w, "et_service")->setText("127.0.0.1");
    get(w, "et_port")->setText("1080");
    get(w, "et_userName")->setText("proxyuser");
    get(w, "et_passWord")->setText("secret");
    get(w, "btn_test")->setText("关闭代理");
    get(w, "lb_codeError")->setText("启用中");
    get(w, "lb_codeError")->setVisible(true);
    for (const char* f : {"cb_agreement", "et_service", "et_port", "et_userName", "et_passWord"})
      get(w, f)->setEnabled(false);
  }
  save(w, proxyOn ? "setup_proxy_on" : "setup_proxy_off");
}

}  // namespace

int main(int argc, char** argv) {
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
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});

  for (const char* s : {"connecting", "secure", "masked", "editing", "offline", "controlled"}) mainWindow(s);
  messageBox("messagebox_startup_error", 0, false, "资源文件加载失败。", "温馨提示", "好的", nullptr, nullptr);
  messageBox("messagebox_exit", 4, false, "确定要退出吗？\n退出后，将无法远程操控此主机设备", "退出赞特远控Lite版",
             "确认", "取消", nullptr);
  messageBox("messagebox_proxy_error", 4, true, "请填写正确的代理信息", "设置", "确认", "取消", nullptr);
  messageBox("messagebox_end_session", 4, false, "确定结束本次远程服务？", "结束远程控制", "确定", "取消", nullptr);
  messageBox("messagebox_version_too_low", 1, false, "当前版本过低无法使用，请至赞特远控官网下载新版本", "版本更新",
             "好的", "", "立即下载");
  {
    ui::HWND tip = dialogs::showCopyTipBox(0, "连接码已复制");
    if (auto* w = ui::windowFromHandle(tip)) save(*w, "copy_tip");
    ui::sendMessage(tip, ui::WM_CLOSE);
  }
  {
    ui::HWND tip = dialogs::showToolTip(0, 0, 0);
    if (auto* w = ui::windowFromHandle(tip)) save(*w, "tooltip");
    ui::sendMessage(tip, ui::WM_CLOSE);
  }
  approvalBox("远程主机", "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", "approval_pc");
  approvalBox("iOS设备", "iPhone 15", "", "", "approval_ios");
  sessionPanel(false);
  sessionPanel(true);
  fileList();
  setupWindow(false);
  setupWindow(true);
  return g_failures == 0 ? 0 : 1;
}
