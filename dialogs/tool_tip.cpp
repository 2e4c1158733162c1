/*
 * A popup whose WM_CLOSE hides the window before the base class handles it, and which deletes
 * itself when its window ends if showToolTip made it; initWindow only looks up its two labels.
 */
#include "dialogs/tool_tip.h"

#include "base/logging.h"
#include "ui/application.h"
#include "ui/messages.h"

namespace dialogs {

void ToolTip::initWindow() {
  DCHECK(ui::Application::isUiThread());
  labTip_ = findControl("lab_tip");
  labTip1_ = findControl("lab_tip1");
}

ui::LRESULT ToolTip::handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (msg == ui::WM_CLOSE) showWindow(ui::SW_HIDE);
  return WindowImplBase::handleMessage(msg, wParam, lParam);
}

void ToolTip::onFinalMessage(ui::HWND) {
  if (deleteOnFinal_) delete this;
}

ui::HWND showToolTip(ui::HWND parent, int x, int y) {
  auto* tip = new ToolTip;
  ui::HWND h = tip->create(parent, "ToolTip", ui::kShownPopupStyle, ui::kToolTopmostExStyle, x, y, ui::CW_USEDEFAULT,
                           ui::CW_USEDEFAULT);
  if (!h) {
    delete tip;
    return 0;
  }
  // Set only after create succeeds, so a failed create is freed once, by the delete above.
  tip->deleteOnFinalMessage();
  tip->showWindow(ui::SW_SHOW);
  return h;
}

}  // namespace dialogs
