// DeviceControlData: the session panel. While a controlling device is
// connected, a small topmost panel at the bottom-right corner of the work
// area shows the controller's icon, name, IP address and location, the time
// since the panel appeared and a disconnect button. It folds to a 20-pixel
// strip at the screen edge and unfolds again.
//
// Disconnect asks "确定结束本次远程服务？" in a modal box; on "确定" the panel
// posts UM_KILL_CLIENT (lParam = the client id) to its owner window, which
// then deletes the panel and asks the service to end the session. The panel
// never closes itself. The answer is posted from the box's button, about the
// client the panel showed when the box opened, even when the owner has
// replaced or deleted the panel meanwhile: a confirmed disconnect is never
// lost.
//
// Threads: UI thread only. Owner: the main window, which creates it for a
// controlling client, replaces it for another device and deletes it
// (deleting the object closes its window). Several panels may exist; each
// runs its own clock.
//
// Wiring (the main window's UM_CLIENT_ARRIVED handler):
//   auto panel = std::make_unique<dialogs::DeviceControlData>(mainHwnd);
//   if (panel->createAtCorner()) panel->setClient(*client);
// keep it while panel->client().guid matches the arriving client's guid;
// call moveToCorner() on WM_DISPLAYCHANGE; delete it on UM_KILL_CLIENT and
// UM_NO_CLIENTS.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/main_window_messages.h"
#include "model/user_session_agent.h"
#include "ui/window.h"

namespace dialogs {

class DeviceControlData : public ui::WindowImplBase {
 public:
  using Client = host::UserSessionAgent::Client;
  // Sends one usage report (menu id); reportUsage by default.
  using UsageReporter = std::function<void(int menuId)>;

  static constexpr char kTitle[] = "DeviceControlData";
  static constexpr char kClassName[] = "DeviceControl";
  // The clock: timer kClockTimer posts kTickMessage to the panel every
  // second; each tick adds one second and shows the time. Tests drive the
  // ticks themselves.
  static constexpr std::uintptr_t kClockTimer = 2004;
  static constexpr std::uint32_t kTickMessage = 1052;
  // Usage reports of the panel's commands.
  static constexpr int kReportFold = 90301;
  static constexpr int kReportUnfold = 90302;
  static constexpr int kReportDisconnect = 90303;
  // Geometry at the work area's right edge.
  static constexpr int kWidth = 380;
  static constexpr int kFoldedWidth = 20;
  static constexpr int kHeight = 148;

  // |owner| receives UM_KILL_CLIENT; the panel's window itself has no parent
  // so the main window stays usable while it is shown.
  explicit DeviceControlData(ui::HWND owner);
  ~DeviceControlData() override;

  // Creates the window (no parent, ui::kShownPopupStyle, ui::kCornerWindowExStyle)
  // at work-area right - 380, bottom - 148, sized by its layout. 0 on failure.
  ui::HWND createAtCorner();

  // Shows |client| and starts the clock; once, after creation. The name is
  // computer_name: for a PC ("远程主机") cut past 30 bytes to 16 or 15 and
  // followed by its connection code in groups ("(123 456 789)"), for another
  // device cut past 24 bytes to 10 or 11; cuts end at a character boundary.
  void setClient(const Client& client);

  // Back to the corner after a display change, folded or not.
  void moveToCorner();

  const Client& client() const { return client_; }
  std::uint32_t clientId() const { return clientId_; }
  bool isFolded() const { return folded_; }
  // The time shown, "hh：mm：ss" (full-width colons).
  std::string elapsedText() const;

  void setUsageReporter(UsageReporter reporter) { report_ = std::move(reporter); }

 protected:
  std::string windowClassName() const override { return kClassName; }
  std::string skinFile() const override { return "DeviceControlData.xml"; }
  void initWindow() override;
  void notify(ui::Notify& msg) override;
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM wParam, ui::LPARAM lParam, bool& handled) override;

 private:
  void tick();
  void fold(bool folded);
  void disconnect();

  ui::HWND owner_;
  ui::Control* lbPortData_ = nullptr;
  ui::Control* lbTime_ = nullptr;
  ui::Control* lbIp_ = nullptr;
  ui::Control* btnContractUp_ = nullptr;
  ui::Control* btnContractDown_ = nullptr;
  ui::Control* btnClose_ = nullptr;
  ui::Control* btnContract_ = nullptr;
  ui::Control* btnExpand_ = nullptr;
  ui::Control* ctlIcon_ = nullptr;
  ui::Control* vlyData_ = nullptr;
  ui::Control* vlyExpand_ = nullptr;
  ui::Control* vlyContract_ = nullptr;
  ui::Control* vlyExpandBtn_ = nullptr;
  std::uint32_t clientId_ = 0;
  int seconds_ = 0;
  int minutes_ = 0;
  int hours_ = 0;
  Client client_;
  bool folded_ = false;
  UsageReporter report_;
};

}  // namespace dialogs
