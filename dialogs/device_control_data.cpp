/*
 * Implements the session panel declared in the header. createAtCorner() makes the window,
 * initWindow() looks up the layout's controls by name, and setClient() fills the labels and starts
 * a one-second timer. The timer's callback posts kTickMessage, which handleCustomMessage() turns
 * into tick() to advance the hh:mm:ss counters. Clicks reach notify(), which folds or unfolds the
 * panel or runs disconnect()'s modal confirmation. A confirmed disconnect posts UM_KILL_CLIENT to
 * the owner. folded_ is shared between fold() and moveToCorner(), so a display change keeps the
 * current width.
 */
#include "dialogs/device_control_data.h"

#include "base/files/string_util.h"
#include "base/logging.h"
#include "cloud/device.h"
#include "cloud/usage.h"
#include "dialogs/device_icon.h"
#include "dialogs/message_box.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace dialogs {

namespace {

constexpr std::uint32_t kStyle = ui::kShownPopupStyle;
constexpr std::uint32_t kExStyle = ui::kCornerWindowExStyle;
constexpr std::uint32_t kBoxStyle = ui::kDialogBoxStyle;  // the confirmation
// Shown in place of a missing public IP or location.
constexpr std::string_view kUnknown = "未知";

// The timer only posts the tick; the panel counts on its own message.
void clockTimer(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  // Only the panel's own clock id posts a tick, and the message carries no parameters.
  if (id == DeviceControlData::kClockTimer) ui::postMessage(hwnd, DeviceControlData::kTickMessage);
}

}  // namespace

// The default reporter forwards to cloud::reportUsage; tests swap it with setUsageReporter().
DeviceControlData::DeviceControlData(ui::HWND owner)
    : owner_(owner), report_([](int menuId) { cloud::reportUsage(menuId); }) {}

// The base closes the window; its timer ends with it.
DeviceControlData::~DeviceControlData() = default;

ui::HWND DeviceControlData::createAtCorner() {
  ui::Rect area = ui::workArea();
  // Width and height 0 let the layout size the window; e.g. a work area with right 1920 and bottom
  // 1040 puts it at (1540, 892).
  return create(0, kTitle, kStyle, kExStyle, area.right - kWidth, area.bottom - kHeight, 0, 0);
}

void DeviceControlData::initWindow() {
  // Names must match those in DeviceControlData.xml; any that are absent stay null, and every
  // later use checks for null.
  lbPortData_ = findControl("lb_PortData");
  lbTime_ = findControl("lb_Time");
  lbIp_ = findControl("lb_Ip");
  btnContractUp_ = findControl("btn_contractUp");
  btnContractDown_ = findControl("btn_contractDown");
  btnClose_ = findControl("btn_close");
  btnContract_ = findControl("btn_contract");
  btnExpand_ = findControl("btn_expand");
  ctlIcon_ = findControl("ctl_Icon");
  vlyData_ = findControl("vly_data");
  vlyExpand_ = findControl("vly_expand");
  vlyContract_ = findControl("vly_contract");
  vlyExpandBtn_ = findControl("vly_expandBtn");
  // The panel starts unfolded, so the expand strip is hidden.
  if (vlyExpand_) vlyExpand_->setVisible(false);
}

void DeviceControlData::setClient(const Client& client) {
  client_ = client;
  folded_ = false;

  const cloud::DeviceKind kind = cloud::deviceKindOf(client.device_type);
  const std::string icon = deviceIcon(kind, DeviceIconSize::kSessionPanel);
  // An unknown kind gives an empty string and keeps the layout's image.
  if (!icon.empty() && ctlIcon_) ctlIcon_->setBkImage(icon);

  std::string line;
  if (client.public_ip.empty() && client.public_ip_address.empty()) {
    line = kUnknown;
  } else {
    line = client.public_ip + " | " +
           (client.public_ip_address.empty() ? std::string(kUnknown) : client.public_ip_address);
  }
  if (lbIp_) lbIp_->setText("IP:" + line);

  std::string name;
  // PCs get a longer cut plus their connection code in parentheses, formatted by cloud::formatCode
  // and converted from UTF-16 to UTF-8.
  if (kind == cloud::DeviceKind::kPc) {
    name = base::shortenByBytes(client.computer_name, 30, 16, 15) + "(" +
           base::utf8FromUtf16(cloud::formatCode(client.local_connect_code)) + ")";
  } else {
    name = base::shortenByBytes(client.computer_name, 24, 10, 11);
  }
  if (lbPortData_) lbPortData_->setText(name);

  clientId_ = client.id;
  // The counters are not reset here; they start at zero when the object is built.
  ui::setTimer(hwnd(), kClockTimer, 1000, clockTimer);
}

std::string DeviceControlData::elapsedText() const {
  // Full-width colons. %02d only pads, so 1h 2m 3s gives "01：02：03".
  return base::stringPrintf("%02d：%02d：%02d", hours_, minutes_, seconds_);
}

void DeviceControlData::tick() {
  // Carries at 60: from 0:59:59, seconds go 60→0, minutes 60→0, and hours become 1.
  if (++seconds_ > 59) {
    seconds_ = 0;
    if (++minutes_ > 59) {
      minutes_ = 0;
      ++hours_;
    }
  }
  if (lbTime_) lbTime_->setText(elapsedText());
}

void DeviceControlData::fold(bool folded) {
  ui::Rect area = ui::workArea();
  // The panel stays anchored at the right edge: x = right − 20 when folded, x = right − 380 when
  // open.
  int width = folded ? kFoldedWidth : kWidth;
  setWindowPos(area.right - width, area.bottom - kHeight, width, kHeight);
  if (vlyData_) vlyData_->setVisible(!folded);
  if (vlyContract_) vlyContract_->setVisible(!folded);
  if (vlyExpand_) vlyExpand_->setVisible(folded);
  folded_ = folded;
  report_(folded ? kReportFold : kReportUnfold);
}

void DeviceControlData::moveToCorner() {
  ui::Rect area = ui::workArea();
  int width = folded_ ? kFoldedWidth : kWidth;
  moveWindow(area.right - width, area.bottom - kHeight, width, kHeight);
}

void DeviceControlData::disconnect() {
  // The close button is disabled so a second click can't open another box during the modal run.
  report_(kReportDisconnect);
  if (btnClose_) btnClose_->setEnabled(false);

  // Resets the shared layout flag so the box loads messagebox.xml rather than the copy tip's
  // layout.
  setUseCopyTipLayout(false);
  CMessageBox box;
  // The guard turns false if the panel is destroyed while the box's modal loop runs.
  ui::WindowGuard guard(this);
  // The answer is about the client shown now and goes the moment it is
  // given: the panel may be replaced or deleted while the box is open, and
  // another modal run (an approval box) may nest inside this one.
  const std::uint32_t id = clientId_;
  const ui::HWND owner = owner_;
  // Kind 4 is a two-button box; only "确定" posts, with wParam 0 and the client id in lParam.
  box.setOnAnswer([id, owner](int answer) {
    if (answer != CMessageBox::kConfirm) return;
    LOG(INFO) << "The user ends the session of client " << id;
    ui::postMessage(owner, base::UM_KILL_CLIENT, 0, static_cast<ui::LPARAM>(id));
  });
  // If the box can't be created, nothing is posted and the button is re-enabled below.
  if (box.create(0, "endMessageBox", kBoxStyle, 0, 0, 0, 0, 0)) {
    box.setup("确定结束本次远程服务？", "结束远程控制", 4, "确定", "取消");
    box.centerWindow();
    box.showModal();
  }
  if (!guard) {
    LOG(INFO) << "The session panel was closed while its disconnect confirmation for client " << id << " was open";
    // Members must not be touched here, because the object is gone.
    return;
  }
  if (btnClose_) btnClose_->setEnabled(true);
}

void DeviceControlData::notify(ui::Notify& msg) {
  if (msg.type != ui::NotifyType::kClick || !msg.sender) return;
  ui::Control* sender = msg.sender;
  if (sender == btnClose_) {
    disconnect();  // may delete this
  } else if (sender == btnContract_ || sender == btnContractUp_ || sender == btnContractDown_) {
    fold(true);
  } else if (sender == btnExpand_) {
    fold(false);
  }
}

ui::LRESULT DeviceControlData::handleCustomMessage(std::uint32_t msg, ui::WPARAM, ui::LPARAM, bool& handled) {
  // The tick also goes on to the default handling, which does nothing more.
  if (msg == kTickMessage) tick();
  // Left unhandled so the base sees every custom message.
  handled = false;
  return 0;
}

}  // namespace dialogs
