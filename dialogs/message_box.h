// CMessageBox: the program's one generic message box (title, message, icon,
// one or two buttons, optionally a link button that opens a page), run
// modally by its callers, which then read result(). The same class in the
// copy-tip layout ("copy.xml") is the self-closing "copied" tip.
//
// UI thread only (asserted in debug builds). An ordinary box lives on its
// caller's stack. The copy tip is built on the heap by showCopyTipBox() and
// frees itself when its window closes (the original left it allocated;
// nothing else owns it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/window.h"

namespace dialogs {

// Chooses the layout of the next CMessageBox window: "copy.xml" when set,
// "messagebox.xml" otherwise. Process-wide, UI thread.
void setUseCopyTipLayout(bool on);
bool useCopyTipLayout();

// The maker's download page, opened by the version-too-low dialog.
inline constexpr char kDownloadPageUrl[] = "https://www.zentriremote.com/pro_remote.html";

class CMessageBox : public ui::WindowImplBase {
 public:
  // Results (IDYES, IDNO, IDCLOSE); 0 when closed any other way.
  static constexpr int kConfirm = 6;
  static constexpr int kCancel = 7;
  static constexpr int kCloseCross = 8;

  CMessageBox();
  ~CMessageBox() override;  // clears useCopyTipLayout

  // Called with the result the moment a button gives it, before the box
  // closes: a caller that acts on the answer does so even while a modal run
  // nested inside this box's still keeps showModal() from returning.
  void setOnAnswer(std::function<void(int result)> handler) { onAnswer_ = std::move(handler); }
  void setLink(std::string url) { link_ = std::move(url); }
  void setRemindIcon(bool on) { remindIcon_ = on; }
  // Fills the box (after create). Kinds: low four bits 4 = two buttons,
  // 0 = one button, 1 = link box (420 x 172 in the middle of the work area).
  void setup(std::string_view text, std::string_view title, int kind,
             std::optional<std::string_view> okText = std::nullopt,
             std::optional<std::string_view> cancelText = std::nullopt,
             std::optional<std::string_view> linkText = std::nullopt);
  // Copy-tip layout only.
  void setTipText(std::string_view text);
  int result() const { return result_; }
  int kind() const { return kind_; }
  const std::string& layoutFile() const { return layout_; }
  // The object deletes itself once its window is gone.
  void deleteOnFinalMessage() { deleteOnFinal_ = true; }

  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  std::string windowClassName() const override { return "messagebox"; }
  std::string skinFile() const override;
  void initWindow() override;
  void notify(ui::Notify& msg) override;
  void onFinalMessage(ui::HWND hwnd) override;

 private:
  // Sets the result, tells the answer handler, closes the box; the first
  // answer is final (a second click queued behind it changes nothing).
  void answer(int result);

  int result_ = 0;
  bool answered_ = false;
  std::function<void(int result)> onAnswer_;
  std::string link_;
  int kind_ = -1;
  bool remindIcon_ = false;
  bool deleteOnFinal_ = false;
  mutable std::string layout_;
};

// Builds a box with window name "MessageBox" (ui::kDialogBoxStyle, 400 x 200),
// runs it modally and returns its result. Both clear useCopyTipLayout first.
int confirmBox(ui::HWND parent, std::string_view text, std::string_view title, int kind);
int linkBox(ui::HWND parent, std::string_view url, std::string_view text, std::string_view title, int kind,
            std::string_view linkText, std::string_view okText, std::string_view cancelText);

// The dialog shown when the cloud says this version is no longer accepted.
int showVersionTooLowDialog(ui::HWND parent);

// The copy tip: a borderless "CopyMessageBox" window over |parent| showing
// |text|. The caller arms the timer that closes it; the tip frees itself.
// Returns the tip's window, 0 when it cannot be created.
ui::HWND showCopyTipBox(ui::HWND parent, std::string_view text);

}  // namespace dialogs
