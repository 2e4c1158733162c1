// CMainFrame: what logon shows (code, password and its visibility), the
// password policy with the daily renewal, and the copy tip.
#include "app/main_window/main_frame.h"
#include "app/main_window/main_post_msg.h"
#include "app/main_window/verify_code.h"
#include "base/files/string_util.h"
#include "base/logging.h"
#include "base/main_window_messages.h"
#include "dialogs/message_box.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace app {

namespace {

constexpr int kReportPolicyManual = 90109;
constexpr int kReportPolicyDaily = 90110;
constexpr int kReportPolicyAfterSession = 90111;

constexpr char kRefreshedTip[] = "连接密码已刷新";
constexpr char kShowPartMasked[] = "source='32,0,64,32'";
constexpr char kShowPartShown[] = "source='64,0,96,32'";

void setVisible(ui::Control* control, bool on) {
  if (control) control->setVisible(on);
}

// The settings keep the due time as a signed 32-bit number: its low 32 bits.
int32_t low32(int64_t seconds) { return static_cast<int32_t>(static_cast<uint32_t>(seconds)); }

}  // namespace

void CMainFrame::setUIdateFromDevice() {
  LOG(INFO) << "setUIdateFromDevice";
  const std::string code = copyDevice().connectionCode;
  if (code.empty()) return;
  const settings::Settings& settings = *deps_.settings;

  if (c_.edDeviceCode) c_.edDeviceCode->setText(base::utf8FromUtf16(cloud::formatCode(code)));
  if (c_.btnFunction) c_.btnFunction->setFocus();

  // The visibility the user chose, unless the password is being edited.
  if (c_.etCheckCode && c_.etCheckCode->isReadOnly()) {
    const bool masked = settings.getCodeVisibleState();
    c_.etCheckCode->setPasswordMode(masked);
    showPasswordVisibility(masked);
    setVisible(c_.btnShow, true);
    setVisible(c_.btnCopy, true);
  }

  const std::string stored = settings.getVerifyCode();
  if (stored.empty()) {
    refreshPassword(false);
  } else if (c_.etCheckCode) {
    c_.etCheckCode->setText(stored);
  }

  nextVerifyCodeUpdate_ = settings.getNextUpdateVerifyCodeTime();
  const int64_t now = deps_.now();
  if (nextVerifyCodeUpdate_ != -1 && now >= nextVerifyCodeUpdate_) {
    refreshPassword(false);
    // Due once: the next renewal is a day on, not at every later logon.
    moveDueTimePast(now);
  }
  if (verifyCodeUpdateType_ == 1) armDailyTimer();
  layoutPasswordRow();
}

void CMainFrame::showPasswordVisibility(bool masked) {
  if (c_.btnShow) {
    c_.btnShow->setBkImage(masked ? kShowPartMasked : kShowPartShown);
    c_.btnShow->setToolTip(masked ? "显示连接密码" : "隐藏连接密码");
  }
  setVisible(c_.btnUpdate, !masked);
  setVisible(c_.btnWrite, !masked);
}

void CMainFrame::refreshPassword(bool showTip) {
  const std::string code = generateVerifyCode(kVerifyCodeLength);
  if (showTip) showCopyTip(kRefreshedTip);
  if (c_.etCheckCode) c_.etCheckCode->setText(code);
  deps_.settings->setVerifyCode(code);
}

void CMainFrame::applyPasswordPolicy() {
  const settings::Settings& settings = *deps_.settings;
  policyAppliedAt_ = deps_.now();
  switch (verifyCodeUpdateType_) {
    case 1:
      nextVerifyCodeUpdate_ = policyAppliedAt_ + kDailyPeriodSeconds;
      MainPostMsg(base::UM_ARM_DAILY_TIMER, static_cast<uintptr_t>(kDailyPeriodSeconds), 0);
      settings.setVerifyCodeUpdateType(1);
      settings.setNextUpdateVerifyCodeTime(low32(nextVerifyCodeUpdate_));
      report(kReportPolicyDaily);
      break;
    case 2:
      nextVerifyCodeUpdate_ = -1;
      settings.setNextUpdateVerifyCodeTime(-1);
      settings.setVerifyCodeUpdateType(2);
      report(kReportPolicyAfterSession);
      break;
    case 0:
      nextVerifyCodeUpdate_ = -1;
      settings.setNextUpdateVerifyCodeTime(-1);
      settings.setVerifyCodeUpdateType(0);
      report(kReportPolicyManual);
      break;
    default:
      break;
  }
}

// Under the daily policy a running program renews the password once its due
// time has passed; the timer only looks at the clock, so a suspended or
// long-running program still renews on the right day.
void CMainFrame::armDailyTimer() {
  ui::setTimer(hwnd(), DAILY_TIMER_ID, static_cast<uint32_t>(deps_.timing.dailyCheckMs), dailyTimerProc);
}

void CMainFrame::dailyTimerProc(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  CMainFrame* frame = current();
  if (id != DAILY_TIMER_ID || !frame || frame->hwnd() != hwnd) return;
  frame->checkDailyRenewal();
}

void CMainFrame::checkDailyRenewal() {
  if (verifyCodeUpdateType_ != 1 || nextVerifyCodeUpdate_ == -1) {
    ui::killTimer(hwnd(), DAILY_TIMER_ID);
    return;
  }
  // Not under the user's hands while they edit it; the next check renews.
  if (c_.etCheckCode && !c_.etCheckCode->isReadOnly()) return;
  const int64_t now = deps_.now();
  if (now < nextVerifyCodeUpdate_) return;
  LOG(INFO) << "daily password renewal";
  refreshPassword(true);
  layoutPasswordRow();
  moveDueTimePast(now);
}

void CMainFrame::moveDueTimePast(int64_t now) {
  if (nextVerifyCodeUpdate_ == -1) return;
  if (nextVerifyCodeUpdate_ <= now) {
    const int64_t days = (now - nextVerifyCodeUpdate_) / kDailyPeriodSeconds + 1;
    nextVerifyCodeUpdate_ += days * kDailyPeriodSeconds;
  }
  deps_.settings->setNextUpdateVerifyCodeTime(low32(nextVerifyCodeUpdate_));
}

void CMainFrame::showCopyTip(std::string_view text) {
  // A tip still shown goes first.
  if (ui::HWND old = ui::findWindow("", "CopyMessageBox")) copyTipTimerProc(old, 0, COPY_TIP_TIMER_ID, 0);
  ui::HWND tip = dialogs::showCopyTipBox(hwnd(), text);
  if (tip) ui::setTimer(tip, COPY_TIP_TIMER_ID, static_cast<uint32_t>(deps_.timing.copyTipMs), copyTipTimerProc);
}

void CMainFrame::copyTipTimerProc(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  if (id != COPY_TIP_TIMER_ID) return;
  ui::killTimer(hwnd, id);
  if (ui::HWND tip = ui::findWindow("", "CopyMessageBox")) ui::postMessage(tip, ui::WM_CLOSE, 0, 0);
}

}  // namespace app
