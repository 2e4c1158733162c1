// CMainFrame: what logon shows (code, password and its visibility), the
// password field and the daily timer as PasswordPolicy's view, and the copy
// tip.
#include "app/main_window/main_frame.h"
#include "base/files/string_util.h"
#include "base/logging.h"
#include "dialogs/message_box.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace app {

namespace {

constexpr char kShowPartMasked[] = "source='32,0,64,32'";
constexpr char kShowPartShown[] = "source='64,0,96,32'";

void setVisible(ui::Control* control, bool on) {
  if (control) control->setVisible(on);
}

}  // namespace

void CMainFrame::setUIdateFromDevice() {
  LOG(INFO) << "setUIdateFromDevice";
  const std::string code = connection_.device().connectionCode;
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

  passwords_.showAtLogon();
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

void CMainFrame::showPassword(const std::string& password) {
  if (!c_.etCheckCode) return;
  c_.etCheckCode->setText(password);
  layoutPasswordRow();
}

bool CMainFrame::editingPassword() const { return c_.etCheckCode && !c_.etCheckCode->isReadOnly(); }

// Under the daily policy the timer only looks at the clock
// (PasswordPolicy::checkDaily), so a suspended or long-running program still
// renews on the right day.
void CMainFrame::setDailyTimer(bool on) {
  if (on) {
    ui::setTimer(hwnd(), DAILY_TIMER_ID, static_cast<uint32_t>(deps_.timing.dailyCheckMs), dailyTimerProc);
  } else {
    ui::killTimer(hwnd(), DAILY_TIMER_ID);
  }
}

void CMainFrame::dailyTimerProc(ui::HWND hwnd, std::uint32_t, std::uintptr_t id, std::uint32_t) {
  CMainFrame* frame = current();
  if (id != DAILY_TIMER_ID || !frame || frame->hwnd() != hwnd) return;
  frame->passwords_.checkDaily();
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
