// CMainFrame: the notification handler. Every click, select, text and mouse
// event of the main window arrives here on the UI thread: the password row
// (copy, show/hide, refresh, edit), the password policy, the two security
// check boxes, the settings window, the product page and the tooltip.
#include "app/main_window/main_frame.h"
#include "app/main_window/verify_code.h"
#include "base/logging.h"
#include "dialogs/setup_frame.h"
#include "dialogs/tool_tip.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace app {

namespace {

// Usage ids handed to deps_.reportUsage through report(), one per action of the window that is
// counted.
constexpr int kReportSettings = 90101;
constexpr int kReportMinimise = 90102;
constexpr int kReportShowHide = 90104;
constexpr int kReportNewPassword = 90105;
constexpr int kReportEditPassword = 90106;
constexpr int kReportCheckBox0 = 90107;
constexpr int kReportCheckBox1 = 90108;

constexpr ui::Color kChosenPolicy = 0xFF347BF6;
constexpr ui::Color kOtherPolicy = 0xFF2E323D;
constexpr ui::Color kEditingBorder = 0xFF347BF6;
constexpr ui::Color kRejectedBorder = 0xFFFF2628;
constexpr ui::Color kReadOnlyBack = 0xFFECF4FF;
constexpr ui::Color kEditingBack = 0xFFFFFFFF;
// Font indices for the password field: kFontShown while it is read-only, kFontEditing while the
// user types a new password.
constexpr int kFontShown = 8;
constexpr int kFontEditing = 2;
// Widths in pixels for layoutPasswordRow: a masked or short text takes kMaskedWidth, a longer
// clear text its measured width, both plus kFieldTextPadding; editing uses the fixed
// kEditingWidth.
constexpr int kEditingWidth = 98;
constexpr int kMaskedWidth = 45;  // six bullets
constexpr int kFieldTextPadding = 12;
constexpr int kButtonGap = 16;
// While the field shows this text, layoutPasswordRow leaves the row as it is.
constexpr char kPlaceholder[] = "------";

// Foreground images of the policy combo, one per state: normal, under the mouse, dropped down and
// about to drop.
constexpr char kArrowNormal[] = "file='btn_combo_down_14x14@2x.png' source='1,0,30,30' dest='139,9,148,18'";
constexpr char kArrowHot[] = "file='btn_combo_down_14x14@2x.png' source='0,30,30,60' dest='139,9,148,18'";
constexpr char kArrowDropped[] = "file='btn_combo_down_14x14@2x.png' source='30,0,60,30' dest='139,9,148,18'";
constexpr char kArrowBeforeDrop[] = "file='btn_combo_down_14x14@2x.png' source='0,60,30,90' dest='139,9,148,18'";
constexpr char kCheckMark[] = "btn_check_14x14@2x.png";

constexpr std::uint32_t kPopupStyle = ui::kHiddenPopupStyle;  // shown by its modal run
constexpr std::uint32_t kToolTopmostStyle = ui::kToolTopmostExStyle;

// Tolerates a control missing from the layout, so callers need no null checks.
void setVisible(ui::Control* control, bool on) {
  if (control) control->setVisible(on);
}

}  // namespace

void CMainFrame::report(int menuId) const { deps_.reportUsage(menuId); }

// Dispatches on the notification type; most branches act only when the sender is one particular
// control, and a notification from any other control falls through unhandled.
void CMainFrame::notify(ui::Notify& msg) {
  ui::Control* sender = msg.sender;
  const ui::NotifyType type = msg.type;
  if (type == ui::NotifyType::kWindowInit) {
    onWindowInit();
  } else if (type == ui::NotifyType::kClick) {
    onClick(sender);
  } else if (type == ui::NotifyType::kTextChanged) {
    if (sender && sender == c_.etCheckCode) filterTypedPassword();
  } else if (type == ui::NotifyType::kSelectChanged) {
    // Switching to editing hides the six-character hint left over from an earlier rejected edit.
    if (sender && sender == c_.btnWrite && c_.lbSixCode && c_.lbSixCode->isVisible()) c_.lbSixCode->setVisible(false);
  } else if (type == ui::NotifyType::kItemSelect) {
    if (sender && sender == c_.cbUpdataSet) {
      setComboArrow(kArrowNormal);
      const int policy = c_.cbUpdataSet->currentSel();
      showPolicy(policy);
      passwords_.choose(policy);
    }
  } else if (type == ui::NotifyType::kButtonDown) {
    // The label order must match the combo's item order, because the index i is what selectItem
    // receives.
    ui::Control* labels[] = {c_.labManual, c_.labEveryday, c_.labControl};
    for (int i = 0; i < 3; ++i) {
      if (!sender || sender != labels[i]) continue;
      // The combo reports "itemselect" when this changes its choice, which
      // applies the policy.
      if (c_.cbUpdataSet) c_.cbUpdataSet->selectItem(i, false, true);
      for (int j = 0; j < 3; ++j) {
        if (labels[j]) labels[j]->setTextColor(j == i ? kChosenPolicy : kOtherPolicy);
      }
    }
    // Clicking the label beside a check box toggles it just as a click on the box does, and
    // persists the result.
    if (sender && sender == c_.lbCheck0) toggleByLabel(c_.optCheck0, enterVerifyCode_, true, kReportCheckBox0);
    if (sender && sender == c_.lbCheck1) toggleByLabel(c_.optCheck1, agreeVerify_, false, kReportCheckBox1);
  } else if (type == ui::NotifyType::kMouseEnter) {
    if (sender && sender == c_.cbUpdataSet) setComboArrow(kArrowHot);
    // The tooltip of the settings button follows the mouse; leaving the button closes it by
    // looking up the window titled "ToolTip".
    if (sender && sender == c_.btnSet) showToolTipAtMouse(msg.ptMouse);
  } else if (type == ui::NotifyType::kMouseLeave) {
    if (sender && (sender == c_.cbUpdataSet || sender == c_.list0 || sender == c_.list1 || sender == c_.list2)) {
      setComboArrow(kArrowNormal);
    }
    if (sender && sender == c_.btnSet) {
      if (ui::HWND tip = ui::findWindow("ToolTip", "ToolTip")) ui::postMessage(tip, ui::WM_CLOSE, 0, 0);
    }
  } else if (type == ui::NotifyType::kKillFocus) {
    if (sender && sender == c_.cbUpdataSet) setComboArrow(kArrowNormal);
  } else if (type == ui::NotifyType::kDropDown) {
    if (sender && sender == c_.cbUpdataSet) setComboArrow(kArrowDropped);
  } else if (type == ui::NotifyType::kPreDropDown) {
    if (sender && sender == c_.cbUpdataSet) setComboArrow(kArrowBeforeDrop);
  }
}

void CMainFrame::onWindowInit() {
  // Before logon the row has no password buttons, so the field is sized alone.
  layoutPasswordRow();
  // They appear after logon.
  for (ui::Control* button : {c_.btnUpdate, c_.btnWrite, c_.btnShow, c_.btnCopy}) setVisible(button, false);
}

void CMainFrame::onClick(ui::Control* sender) {
  if (!sender) return;
  const settings::Settings& settings = *deps_.settings;
  if (sender == c_.btnClose) {
    exitWithConfirmation(true);
  } else if (sender == c_.btnMin) {
    showWindow(ui::SW_MINIMIZE);
    report(kReportMinimise);
  } else if (sender == c_.btnCopy) {
    copyConnectionCode();
  } else if (sender == c_.btnWrite) {
    startEditing();
    report(kReportEditPassword);
  } else if (sender == c_.btnMenu) {
    openSettingsWindow();
  } else if (sender == c_.btnFunction) {
    if (!ui::openUrl(kProductPageUrl)) LOG(WARNING) << "the product page could not be opened";
  } else if (sender == c_.btnUpdate) {
    passwords_.renew(true);
    report(kReportNewPassword);
  } else if (sender == c_.btnShow) {
    toggleMasking();
    report(kReportShowHide);
  } else if (sender == c_.btnOk) {
    acceptEdit();
  } else if (sender == c_.btnCancel) {
    // Both check boxes write their new value to the settings at once and keep a copy in a member
    // that toggleByLabel also updates.
    cancelEdit();
  } else if (sender == c_.optCheck0) {
    // The click comes before the box toggles: the new value is the opposite.
    enterVerifyCode_ = !c_.optCheck0->isSelected();
    settings.setEnter_VerifyCode(enterVerifyCode_);
    report(kReportCheckBox0);
  } else if (sender == c_.optCheck1) {
    agreeVerify_ = !c_.optCheck1->isSelected();
    settings.setAgree_Verify(agreeVerify_);
    report(kReportCheckBox1);
  }
}

// Takes the code as the device-code field shows it; with no such field the text carries an empty
// code.
std::string CMainFrame::copyText() const {
  const std::string code = c_.edDeviceCode ? c_.edDeviceCode->text() : std::string();
  return "我的连接码:" + code + "\n" + "使用赞特远控即可对我发起远程协助\n赞特远控下载地址:" + kProductPageUrl;
}

// The settings window is created once and kept, and its native window is made again only if it no
// longer exists; the modal run hides it, not destroys it.
void CMainFrame::openSettingsWindow() {
  if (!setupWindow_) setupWindow_ = std::make_unique<dialogs::CSetupFrame>(*deps_.settings, deps_.reportUsage);
  dialogs::CSetupFrame* setup = setupWindow_.get();
  if (!setup->isWindow() && !setup->create(hwnd(), "设置", kPopupStyle, kToolTopmostStyle, 0, ui::CW_USEDEFAULT,
                                           ui::CW_USEDEFAULT, ui::CW_USEDEFAULT)) {
    LOG(ERROR) << "the network settings window could not be created";
    return;
  }
  setup->centerWindow();
  // The modal loop can outlive this frame; the guard lets report run only if the frame still
  // exists afterwards.
  ui::WindowGuard guard(this);
  setup->showModal();  // until its close button hides it
  if (guard) report(kReportSettings);
}

void CMainFrame::showToolTipAtMouse(ui::Point mouse) {
  const ui::Rect window = windowRect();
  // Places the tip 28 pixels left of and 6 below the mouse in screen coordinates: window left 100
  // and mouse x 50 give x 122.
  dialogs::showToolTip(hwnd(), window.left + mouse.x - 28, window.top + mouse.y + 6);
}

// An index outside 0 to 2, such as -1 for no selection, colours every label as not chosen and
// clears every check mark.
void CMainFrame::showPolicy(int index) {
  ui::Control* labels[] = {c_.labManual, c_.labEveryday, c_.labControl};
  ui::Control* marks[] = {c_.ctlManual, c_.ctlEveryday, c_.ctlControl};
  for (int i = 0; i < 3; ++i) {
    if (labels[i]) labels[i]->setTextColor(i == index ? kChosenPolicy : kOtherPolicy);
    if (marks[i]) marks[i]->setBkImage(i == index ? kCheckMark : "");
  }
}

void CMainFrame::setComboArrow(const char* image) {
  if (c_.cbUpdataSet) c_.cbUpdataSet->setForeImage(image);
}

// mirror is the member that shadows the option; the new value is the opposite of the current
// selection, set on the option here and then persisted.
void CMainFrame::toggleByLabel(ui::Option* option, bool& mirror, bool enterVerifyCode, int menuId) {
  if (!option) return;
  mirror = !option->isSelected();
  option->selected(mirror, true);
  if (enterVerifyCode) {
    deps_.settings->setEnter_VerifyCode(mirror);
  } else {
    deps_.settings->setAgree_Verify(mirror);
  }
  report(menuId);
}

void CMainFrame::toggleMasking() {
  ui::Edit* field = c_.etCheckCode;
  if (!field) return;
  // The stored visibility state is the masked flag itself, matching how setUIdateFromDevice reads
  // it back.
  const bool masked = !field->isPasswordMode();
  field->setPasswordMode(masked);
  // The width depends on the mode, so the row is laid out again before the buttons are updated.
  layoutPasswordRow();
  showPasswordVisibility(masked);
  deps_.settings->setCodeVisibleState(masked);
}

void CMainFrame::startEditing() {
  ui::Edit* field = c_.etCheckCode;
  if (!field) return;
  for (ui::Control* button : {c_.btnShow, c_.btnUpdate, c_.btnWrite}) setVisible(button, false);
  setVisible(c_.btnCancel, true);
  setVisible(c_.btnOk, true);
  field->setFixedWidth(kEditingWidth);
  field->setFont(kFontEditing);
  field->setSelectAllOnFocus(true);
  field->selectAll();
  // Clearing read-only is what makes editingPassword() true and keeps setUIdateFromDevice from
  // resetting the mask mid-edit.
  field->setReadOnly(false);
  field->setBorderColor(kEditingBorder);
  field->setNativeBkColor(kEditingBack);
  field->setBkColor(kEditingBack);
  field->setFocus();
}

// Called only for text changes of the password field, so the field is not null here.
void CMainFrame::filterTypedPassword() {
  ui::Edit* field = c_.etCheckCode;
  const std::string text = field->text();
  if (text.empty()) {
    field->setBorderColor(kEditingBorder);
    setVisible(c_.lbSixCode, true);
    return;
  }
  // The field's own tip text is left alone and does not count as typing.
  if (text == field->tipValue()) return;
  setVisible(c_.lbSixCode, false);
  field->setBorderColor(kEditingBorder);
  const std::string kept = keepLettersAndDigits(text);
  // Strips whatever keepLettersAndDigits drops and puts the caret at the end: typing "ab-1" leaves
  // "ab1" with the caret at 3. A text-changed notification caused by setText finds nothing to
  // strip and stops.
  if (kept != text) {
    field->setText(kept);
    const int end = static_cast<int>(kept.size());
    field->setSelection(end, end);
  }
}

void CMainFrame::acceptEdit() {
  ui::Edit* field = c_.etCheckCode;
  if (!field) return;
  field->setFont(kFontShown);
  const std::string text = field->text();
  // A rejected password keeps the field writable and marks it red with the hint shown, so the user
  // can correct it or cancel.
  if (!isAcceptableVerifyCode(text, field->tipValue())) {
    setVisible(c_.lbSixCode, true);
    field->setBorderColor(kRejectedBorder);
    return;  // still editing
  }
  deps_.settings->setVerifyCode(text);
  leaveEditing();
  layoutPasswordRow();
}

void CMainFrame::cancelEdit() {
  ui::Edit* field = c_.etCheckCode;
  if (!field) return;
  leaveEditing();
  // Cancelling restores the password stored in the settings, not the text typed.
  field->setText(deps_.settings->getVerifyCode());
  field->setFont(kFontShown);
  // Back to the stored password's width: the field was widened for editing
  // and its buttons would otherwise sit on it.
  layoutPasswordRow();
}

// Callers have already checked that the field exists. Setting the border to the background colour
// hides the border in read-only mode.
void CMainFrame::leaveEditing() {
  ui::Edit* field = c_.etCheckCode;
  for (ui::Control* control : {c_.lbSixCode, c_.btnOk, c_.btnCancel}) setVisible(control, false);
  for (ui::Control* button : {c_.btnShow, c_.btnUpdate, c_.btnWrite}) setVisible(button, true);
  field->setReadOnly(true);
  field->setBorderColor(kReadOnlyBack);
  field->setNativeBkColor(kReadOnlyBack);
  field->setBkColor(kReadOnlyBack);
}

void CMainFrame::layoutPasswordRow() {
  ui::Edit* field = c_.etCheckCode;
  if (!field) return;
  const std::string text = field->text();
  if (text == kPlaceholder) return;
  const int measured = measureText(text, field->font()).cx;
  // For a clear text measuring 60 the width is 72; masked, or at 45 or less, it is always 57.
  const int width = (field->isPasswordMode() || measured <= kMaskedWidth ? kMaskedWidth : measured) + kFieldTextPadding;
  // Compared with the width it needs, padding included: a text exactly as
  // wide as the masked field must still widen it when shown in clear.
  if (field->fixedWidth() == width) return;
  field->setFixedWidth(width);
  // Lays out at once so that pos() reflects the new width before the buttons are moved.
  layoutNow();
  const ui::Rect fieldPos = field->pos();
  // The buttons always start a gap after the field; a field grown by just
  // that gap must still push them on.
  if (!c_.btnShow) return;
  // Moves the show button so its left edge sits kButtonGap after the field: field right 200 and
  // button left 210 give a shift of 6. The other two buttons move by the same amount and keep
  // their spacing.
  const int shift = fieldPos.right - c_.btnShow->pos().left + kButtonGap;
  if (shift == 0) return;
  for (ui::Control* button : {c_.btnShow, c_.btnUpdate, c_.btnWrite}) {
    if (!button) continue;
    ui::Rect r = button->pos();
    button->setPos(ui::Rect{r.left + shift, r.top, r.right + shift, r.bottom});
  }
}

}  // namespace app
