// CMessageBoxConnect: the approval box. When a device asks to control this PC
// the main window shows it at the bottom-right corner of the work area: the
// device's icon, kind, name, IP address and location, an accept button and a
// refuse button that counts down from 60 seconds. The caller runs it modally
// and reads result() once it has closed.
//
// Consent never fails open: the keyboard focus starts on the refuse button,
// Enter is swallowed (it neither accepts nor refuses), Escape does nothing,
// and space presses the focused button only when that is not the accept
// button (a press on accept that slid off leaves accept focused; a stray
// space must not then accept). Only a click on accept accepts.
//
// Accept is armed only a moment (kArmingMs) after the box shows a request:
// a click meant for something under the spot where the box appears (the
// session panel's disconnect button, say) must not let a controller in.
// Refuse, close and the countdown work at once.
//
// The first answer is final: a click, the timeout or the desktop's close
// (Alt+F4, counted as the close button) sets result() once, tells the
// decision handler at that moment (a modal run nested inside this one must
// not hold the answer back) and closes the box; a countdown tick or a click
// queued behind it changes nothing. A WM_CLOSE from outside (the request was
// withdrawn) closes the box with the result it has, normally kNoAnswer, and
// tells the handler nothing.
//
// Threads: UI thread, except findApprovalBox(), which any thread may call.
// Owner: the main window's approval handler, on its stack (one box at a time).
//
// Wiring (the main window's handler of UM_CONNECT_REQUEST):
//   dialogs::CMessageBoxConnect box;
//   if (!box.createAtCorner(mainHwnd)) ...;  // answer REFUSE: never shown
//   if (panel) box.moveToCorner(panel->windowRect().top);
//   box.setOnDecision([](int r) { /* send the answer now */ });
//   box.setRequest(deviceKindOf(type), displayName, publicIp, ipAddress, json);
//   box.showModal();
//   int r = box.result();  // kAccepted, kRefused, kTimedOut or kNoAnswer
// A request that replaces the one shown (same guid) goes into the same box
// with setRequest() again while result() is still kNoAnswer.
// and, to withdraw a request from the callback thread:
//   const CMessageBoxConnect* box = dialogs::shownApprovalBox();  // UI thread
//   if (box && guidOf(box->requestJson()) == guid) ui::postMessage(box->hwnd(), ui::WM_CLOSE);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/main_window_messages.h"
#include "cloud/device.h"
#include "ui/window.h"

namespace dialogs {

class CMessageBoxConnect : public ui::WindowImplBase {
 public:
  // Results.
  static constexpr int kNoAnswer = 0;      // closed from outside (withdrawn)
  static constexpr int kAccepted = 6;      // accept button
  static constexpr int kRefused = 7;       // refuse or close button, desktop close
  static constexpr int kTimedOut = 32000;  // no answer within the countdown
  // Not a result of the box: its caller's word for a box that could not be
  // made (the request is refused).
  static constexpr int kNotShown = -1;

  static constexpr char kTitle[] = "ControlRequestMessageBoxConnect";
  static constexpr char kClassName[] = "messageboxConnect";
  // The countdown: timer kCountdownTimer of the box posts kTickMessage to it
  // every second; each tick shows the seconds left, the one after the last
  // (the 60th) times the box out. Tests drive the ticks themselves.
  static constexpr std::uintptr_t kCountdownTimer = 1001;
  static constexpr std::uint32_t kTickMessage = 1028;
  static constexpr int kCountdownSeconds = 60;
  // Arming: kArmingMs after a request is shown, timer kArmTimer posts
  // kArmMessage to the box, which arms accept. Tests send it themselves.
  static constexpr std::uintptr_t kArmTimer = 1002;
  static constexpr std::uint32_t kArmMessage = 1027;
  static constexpr int kArmingMs = 700;

  // Called once with the result when the user or the timeout decides (not
  // for a close from outside), before the box closes.
  using DecisionHandler = std::function<void(int result)>;

  CMessageBoxConnect();
  ~CMessageBoxConnect() override;  // clears useCopyTipLayout

  // Creates the window, owned by |parent| (the main window): a topmost tool
  // window (ui::kShownPopupStyle, ui::kCornerWindowExStyle) at work-area right - 400,
  // bottom - 260, sized by its layout (392 x 252). 0 on failure.
  ui::HWND createAtCorner(ui::HWND parent);
  // Back to the work area's right edge, its bottom 8 pixels above |bottom|
  // or above the work area's bottom, whichever is higher: a session panel
  // shown at the corner keeps its buttons visible.
  void moveToCorner(int bottom);

  void setOnDecision(DecisionHandler handler) { onDecision_ = std::move(handler); }

  // Fills the box, starts the countdown and disarms accept for kArmingMs;
  // after creation. Called again while undecided, it replaces what the box
  // shows (the request it answers for) and starts both afresh.
  // |kind| chooses the icon and the label before the name (an unknown kind
  // keeps the box's icon, or shows the layout's when replacing, and has no
  // label). Names longer than 80 bytes are cut (40 or 39 bytes, at a
  // character boundary) with "...". All texts are UTF-8.
  void setRequest(cloud::DeviceKind kind, std::string_view displayName, std::string_view publicIp,
                  std::string_view ipAddress, std::string_view requestJson);

  int result() const { return result_; }
  // Whether a click on accept counts yet.
  bool armed() const { return armed_; }
  const std::string& requestJson() const { return requestJson_; }
  // Seconds the next tick will show; 0 when the next tick times out.
  int countdown() const { return countdown_; }

  // For the caller's log line: "accepted", "refused", "timed out",
  // "withdrawn" (kNoAnswer), "not shown" (kNotShown) or "unknown".
  static std::string_view resultName(int result);

  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  std::string windowClassName() const override { return kClassName; }
  std::string skinFile() const override { return "messageboxConnect.xml"; }
  void initWindow() override;
  void notify(ui::Notify& msg) override;
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

 private:
  // Sets the result unless one is set already, stops the countdown and
  // closes the box.
  void decide(int result);
  void tick();

  int result_ = kNoAnswer;
  int countdown_ = kCountdownSeconds - 1;
  bool armed_ = false;
  bool filled_ = false;  // setRequest ran
  DecisionHandler onDecision_;
  std::string layoutIcon_;  // ctl_Icon's image as the layout gives it
  ui::Control* btnOk_ = nullptr;
  ui::Control* btnNo_ = nullptr;
  ui::Control* btnClose_ = nullptr;
  ui::Control* ctlIcon_ = nullptr;
  ui::Control* lbDeviceName_ = nullptr;
  ui::Control* lbIp_ = nullptr;
  std::string requestJson_;
};

// The approval box on screen, 0 when none. Any thread.
ui::HWND findApprovalBox();

// The approval box on screen, read directly (its request, its window),
// null when none. UI thread: the box lives there, so nothing is copied or
// handed across.
const CMessageBoxConnect* shownApprovalBox();

}  // namespace dialogs
