#include "dialogs/message_box_connect.h"

#include <algorithm>

#include "base/files/string_util.h"
#include "base/logging.h"
#include "dialogs/device_icon.h"
#include "dialogs/message_box.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace dialogs {

namespace {

constexpr std::uint32_t kStyle = ui::kShownPopupStyle;
constexpr std::uint32_t kExStyle = ui::kCornerWindowExStyle;
constexpr int kCornerDx = 400;  // 392 wide plus an 8-pixel margin
constexpr int kCornerDy = 260;  // 252 high plus an 8-pixel margin

constexpr std::string_view kUnknown = "未知";

// The timer only posts the tick, so whatever runs the countdown goes through
// the box's own message (which tests can send).
void countdownTimer(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  if (id == CMessageBoxConnect::kCountdownTimer) ui::postMessage(hwnd, CMessageBoxConnect::kTickMessage);
}

void armTimer(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  if (id != CMessageBoxConnect::kArmTimer) return;
  ui::killTimer(hwnd, CMessageBoxConnect::kArmTimer);
  // Sent, not posted: an arming queued behind a newer request (which
  // disarms the box again) would arm it early.
  ui::sendMessage(hwnd, CMessageBoxConnect::kArmMessage);
}

}  // namespace

CMessageBoxConnect::CMessageBoxConnect() = default;

CMessageBoxConnect::~CMessageBoxConnect() { setUseCopyTipLayout(false); }

ui::HWND CMessageBoxConnect::createAtCorner(ui::HWND parent) {
  ui::Rect area = ui::workArea();
  return create(parent, kTitle, kStyle, kExStyle, area.right - kCornerDx, area.bottom - kCornerDy, 0, 0);
}

void CMessageBoxConnect::moveToCorner(int bottom) {
  ui::Rect area = ui::workArea();
  const ui::Rect now = windowRect();
  setWindowPos(area.right - kCornerDx, std::min(bottom, area.bottom) - kCornerDy, now.width(), now.height());
}

void CMessageBoxConnect::initWindow() {
  btnOk_ = findControl("btn_ok");
  btnNo_ = findControl("btn_no");
  btnClose_ = findControl("btn_close");
  ctlIcon_ = findControl("ctl_Icon");
  lbDeviceName_ = findControl("lb_devicename");
  lbIp_ = findControl("lb_Ip");
  if (ctlIcon_) layoutIcon_ = ctlIcon_->bkImage();
  // Whatever a key does, it does to the refuse button first.
  if (btnNo_) btnNo_->setFocus();
}

void CMessageBoxConnect::setRequest(cloud::DeviceKind kind, std::string_view displayName, std::string_view publicIp,
                                    std::string_view ipAddress, std::string_view requestJson) {
  if (result_ != kNoAnswer) return;  // decided: the box is closing
  requestJson_ = std::string(requestJson);

  // A device of another kind keeps the image the box has; one replacing a
  // request shows the layout's, not the previous device's.
  if (const std::string icon = deviceIcon(kind, DeviceIconSize::kApprovalBox); !icon.empty() && ctlIcon_) {
    ctlIcon_->setBkImage(icon);
  } else if (filled_ && ctlIcon_) {
    ctlIcon_->setBkImage(layoutIcon_);
  }
  filled_ = true;

  std::string line;
  if (publicIp.empty() && ipAddress.empty()) {
    line = kUnknown;
  } else {
    line = std::string(publicIp) + " | " + std::string(ipAddress.empty() ? kUnknown : ipAddress);
  }
  if (lbIp_) lbIp_->setText("IP：" + line);

  if (lbDeviceName_) {
    lbDeviceName_->setText(cloud::deviceKindLabel(kind) + "：" + base::shortenByBytes(displayName, 80, 40, 39));
  }
  if (btnNo_) btnNo_->setText(base::stringPrintf("拒绝(%ds)", kCountdownSeconds));
  countdown_ = kCountdownSeconds - 1;
  ui::setTimer(hwnd(), kCountdownTimer, 1000, countdownTimer);
  armed_ = false;
  ui::setTimer(hwnd(), kArmTimer, kArmingMs, armTimer);
}

void CMessageBoxConnect::decide(int result) {
  if (result_ != kNoAnswer) return;
  result_ = result;
  ui::killTimer(hwnd(), kCountdownTimer);
  ui::killTimer(hwnd(), kArmTimer);
  ui::WindowGuard alive(this);
  if (onDecision_) onDecision_(result);
  if (alive) close(1);
}

void CMessageBoxConnect::tick() {
  if (result_ != kNoAnswer) return;  // answered; the close is on its way
  if (countdown_ <= 0) {
    decide(kTimedOut);
    return;
  }
  if (btnNo_) btnNo_->setText(base::stringPrintf("拒绝(%ds)", countdown_));
  --countdown_;
}

void CMessageBoxConnect::notify(ui::Notify& msg) {
  if (msg.type != ui::NotifyType::kClick || !msg.sender) return;
  if (msg.sender == btnOk_) {
    if (!armed_) {
      LOG(INFO) << "Approval box: accept was clicked as the request appeared; not taken";
      return;
    }
    decide(kAccepted);
  } else if (msg.sender == btnNo_ || msg.sender == btnClose_) {
    decide(kRefused);
  }
}

ui::LRESULT CMessageBoxConnect::handleCustomMessage(std::uint32_t msg, ui::WPARAM, ui::LPARAM, bool& handled) {
  handled = false;
  if (msg == kTickMessage) {
    tick();
    handled = true;
  } else if (msg == kArmMessage) {
    armed_ = true;
    handled = true;
  }
  return 0;
}

ui::LRESULT CMessageBoxConnect::handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (msg) {
    case ui::WM_NCLBUTTONDBLCLK:
      return 0;  // no maximising from the caption
    case ui::WM_KEYDOWN:
    case ui::WM_KEYUP:
      if (wParam == ui::VK_RETURN) return 0;
      if (wParam == ui::VK_SPACE && focusedControl() == btnOk_) return 0;
      break;
    case ui::WM_SYSCOMMAND:
      // Closing from the desktop is the user's "no", as the close button.
      if ((wParam & 0xFFF0) == ui::SC_CLOSE) {
        decide(kRefused);
        return 0;
      }
      break;
    default:
      break;
  }
  return WindowImplBase::handleMessage(msg, wParam, lParam);
}

std::string_view CMessageBoxConnect::resultName(int result) {
  switch (result) {
    case kNoAnswer:
      return "withdrawn";
    case kAccepted:
      return "accepted";
    case kRefused:
      return "refused";
    case kTimedOut:
      return "timed out";
    case kNotShown:
      return "not shown";
    default:
      return "unknown";
  }
}

ui::HWND findApprovalBox() { return ui::findWindow(CMessageBoxConnect::kClassName, CMessageBoxConnect::kTitle); }

const CMessageBoxConnect* shownApprovalBox() {
  ui::HWND box = findApprovalBox();
  // The class name is the box's own: the window behind it is one.
  return box ? static_cast<const CMessageBoxConnect*>(ui::windowFromHandle(box)) : nullptr;
}

}  // namespace dialogs
