/*
 * Implements the shared message box and its helpers. A process-wide flag, read by skinFile() when
 * a window is created, picks the normal or copy-tip layout. setup() must follow create() because
 * it looks up the layout's controls, and it arranges buttons by kind. Clicks go through notify()
 * to answer(), which runs the callback once and closes the box. confirmBox() and linkBox() run a
 * stack box modally and return its result; showCopyTipBox() makes a modeless heap box that deletes
 * itself.
 */
#include "dialogs/message_box.h"

#include "base/logging.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace dialogs {

namespace {

// Every box's destructor resets this flag, so each creator sets it immediately before create().
bool g_useCopyTipLayout = false;

constexpr std::uint32_t kBoxStyle = ui::kDialogBoxStyle;
constexpr std::uint32_t kTipStyle = ui::kShownPopupStyle;
constexpr std::uint32_t kTipExStyle = ui::kToolTopmostExStyle;
constexpr char kRemindIcon[] = "file='image_remind_24x24@2x.png'";
constexpr char kQuestionIcon[] = "file='image_question_24x24@2x.png'";

// Kind 4, or any kind whose low four bits are 4 (e.g. 0x14).
bool twoButtons(int kind) { return (kind & 0xF) == 4; }

}  // namespace

void setUseCopyTipLayout(bool on) { g_useCopyTipLayout = on; }
bool useCopyTipLayout() { return g_useCopyTipLayout; }

CMessageBox::CMessageBox() { DCHECK(ui::Application::isUiThread()); }

// E.g. after a copy tip is destroyed, the next box gets messagebox.xml.
CMessageBox::~CMessageBox() { g_useCopyTipLayout = false; }

std::string CMessageBox::skinFile() const {
  layout_ = g_useCopyTipLayout ? "copy.xml" : "messagebox.xml";
  return layout_;
}

void CMessageBox::initWindow() {}

void CMessageBox::setup(std::string_view text, std::string_view title, int kind, std::optional<std::string_view> okText,
                        std::optional<std::string_view> cancelText, std::optional<std::string_view> linkText) {
  // Kept so notify() can choose what the close cross reports.
  kind_ = kind;
  auto* btnOk = findControl<ui::Button>("btn_ok");
  auto* btnNo = findControl<ui::Button>("btn_no");
  auto* btnLink = findControl<ui::Button>("btn_link");
  ui::Control* hideHVor = findControl("setHideHVor");
  auto placeLinkBox = [this] {
    ui::Rect area = ui::workArea();
    // Centred at a fixed size; e.g. right 1920 and bottom 1040 give x 750, y 434.
    setWindowPos(area.right / 2 - 210, area.bottom / 2 - 86, 420, 172);
  };
  if (twoButtons(kind)) {
    // Texts are applied only when both are given and both buttons exist; otherwise the layout's
    // labels stay.
    if (okText && cancelText && btnOk && btnNo) {
      btnOk->setText(std::string(*okText));
      btnNo->setText(std::string(*cancelText));
    }
  } else if (kind == 0) {
    if (btnNo) btnNo->setVisible(false);
    if (okText && btnOk) {
      btnOk->setPadding(ui::Rect{332, 0, 0, 0});
      btnOk->setText(std::string(*okText));
    }
  } else if (kind == 1) {
    if (hideHVor) hideHVor->setVisible(false);
    placeLinkBox();
    if (btnLink) {
      btnLink->setVisible(true);
      btnLink->setText(linkText ? std::string(*linkText) : std::string());
    }
    if (btnNo) btnNo->setVisible(false);
    if (okText && btnOk) {
      btnOk->setText(std::string(*okText));
      btnOk->setPadding(ui::Rect{228, 0, 0, 0});
    }
  } else if (text == "结束远程控制") {
    // Kept from the original design; no caller passes this text.
    if (hideHVor) hideHVor->setVisible(false);
    placeLinkBox();
    if (okText && cancelText && btnOk && btnNo) {
      btnOk->setText(std::string(*okText));
      btnNo->setText(std::string(*cancelText));
    }
  }
  if (auto* tips = findControl("txt_tips")) tips->setText(std::string(text));
  if (auto* t = findControl("lab_title")) t->setText(std::string(title));
  if (auto* icon = findControl("lab_icon")) {
    // Kinds 0 and 1 get the remind icon. Kind 4 gets it only when remindIcon_ is set, otherwise
    // the question icon. Other kinds keep the layout's image.
    if (kind == 0 || kind == 1 || (kind == 4 && remindIcon_)) {
      icon->setBkImage(kRemindIcon);
    } else if (kind == 4) {
      icon->setBkImage(kQuestionIcon);
    }
  }
}

void CMessageBox::setTipText(std::string_view text) {
  if (auto* tip = findControl("lab_tip")) tip->setText(std::string(text));
}

void CMessageBox::notify(ui::Notify& msg) {
  if (msg.type != ui::NotifyType::kClick || !msg.sender) return;
  const std::string& name = msg.sender->name();
  if (name == "btn_ok") {
    answer(kConfirm);
  } else if (name == "btn_no") {
    answer(kCancel);
  } else if (name == "btn_close") {
    // The close cross counts as cancel on two-button boxes and as kCloseCross otherwise.
    answer(twoButtons(kind_) ? kCancel : kCloseCross);
  } else if (name == "btn_link") {
    // link_ comes from setLink(), which must be called before this click.
    if (!ui::openUrl(link_)) LOG(WARNING) << "The page could not be opened";
  }
}

void CMessageBox::answer(int result) {
  // The first answer wins; later clicks are ignored.
  if (answered_) return;
  answered_ = true;
  result_ = result;
  // The callback may destroy the box, so close(1) runs only while it is still alive.
  ui::WindowGuard alive(this);
  if (onAnswer_) onAnswer_(result);
  if (alive) close(1);
}

ui::LRESULT CMessageBox::handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  // Swallowed so a double-click on the title bar doesn't maximise the box.
  if (msg == ui::WM_NCLBUTTONDBLCLK) return 0;
  return WindowImplBase::handleMessage(msg, wParam, lParam);
}

void CMessageBox::onFinalMessage(ui::HWND) {
  // Set only for heap-allocated tips; stack boxes must not delete themselves.
  if (deleteOnFinal_) delete this;
}

int confirmBox(ui::HWND parent, std::string_view text, std::string_view title, int kind) {
  setUseCopyTipLayout(false);
  CMessageBox box;
  // Returns 0 when the window can't be created.
  if (!box.create(parent, "MessageBox", kBoxStyle, 0, 0, 0, 400, 200)) return 0;
  box.setup(text, title, kind, "确认", "取消", std::nullopt);
  box.centerWindow();
  box.showModal();
  // result_ is set by answer() before the modal loop ends.
  return box.result();
}

int linkBox(ui::HWND parent, std::string_view url, std::string_view text, std::string_view title, int kind,
            std::string_view linkText, std::string_view okText, std::string_view cancelText) {
  setUseCopyTipLayout(false);
  CMessageBox box;
  box.setLink(std::string(url));
  if (!box.create(parent, "MessageBox", kBoxStyle, 0, 0, 0, 400, 200)) return 0;
  box.setup(text, title, kind, okText, cancelText, linkText);
  box.centerWindow();
  box.showModal();
  return box.result();
}

int showVersionTooLowDialog(ui::HWND parent) {
  // Kind 1 hides the cancel button, so its empty text is never shown.
  return linkBox(parent, kDownloadPageUrl, "当前版本过低无法使用，请至赞特远控官网下载新版本", "版本更新", 1,
                 "立即下载", "好的", "");
}

ui::HWND showCopyTipBox(ui::HWND parent, std::string_view text) {
  // The flag makes this create() load copy.xml. The tip is heap-allocated because it outlives this
  // call.
  setUseCopyTipLayout(true);
  auto* tip = new CMessageBox;
  ui::HWND h = tip->create(parent, "CopyMessageBox", kTipStyle, kTipExStyle, 0, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT,
                           ui::CW_USEDEFAULT);
  if (!h) {
    // deleteOnFinal_ isn't set yet, so the box is freed here directly.
    delete tip;
    return 0;
  }
  // From here on, the window's final message frees the box; the caller keeps only the handle.
  tip->deleteOnFinalMessage();
  tip->setTipText(text);
  tip->centerWindow();
  tip->showWindow(ui::SW_SHOW);
  return h;
}

}  // namespace dialogs
