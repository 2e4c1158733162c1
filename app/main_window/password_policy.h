// PasswordPolicy: when the connection password is renewed. The user picks
// one of three policies: manual (only the refresh button), daily (a running
// program renews once the due time a day on has passed, looking at the clock
// each time its timer fires, so a suspended program still renews on the
// right day) or after each control session (renewed when the last
// controlling device leaves). It makes new passwords, stores the policy, the
// password and the due time in the settings, and arms or stops the daily
// timer through its view.
//
// Threads: UI thread only (the window's handlers, its timer and its logon
// display call it). Owner: CMainFrame, as a member.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace settings {
class Settings;
}

namespace app {

class PasswordPolicy {
 public:
  enum Type { kManual = 0, kDaily = 1, kAfterSession = 2 };
  // The daily policy renews the password every this many seconds.
  static constexpr int64_t kDailyPeriodSeconds = 86400;

  // The window's side (UI thread).
  class View {
   public:
    virtual ~View() = default;
    // The password field shows |password| (laid out again).
    virtual void showPassword(const std::string& password) = 0;
    // The self-closing tip over the window.
    virtual void showTip(std::string_view text) = 0;
    // The user is editing the password: nothing renews it under their hands.
    virtual bool editingPassword() const = 0;
    // The daily timer, which calls checkDaily(), on or off.
    virtual void setDailyTimer(bool on) = 0;
  };

  struct Dependencies {
    settings::Settings* settings = nullptr;  // borrowed
    std::function<int64_t()> now;            // seconds since 1970
    std::function<void(int menuId)> report;  // usage report
    std::function<std::string()> generate;   // a new password
    View* view = nullptr;                    // borrowed
  };

  explicit PasswordPolicy(Dependencies dependencies);

  // The policy the settings hold (at start).
  void load();
  // The user chose |type| (0, 1 or 2; anything else changes nothing stored):
  // stored with its due time, and reported.
  void choose(int type);
  // A new password in the field and the settings, with the tip
  // "连接密码已刷新" when |showTip|.
  void renew(bool showTip);
  // At logon: the stored password (a new one when there is none), renewed
  // once when its due time has passed; the daily timer under that policy.
  void showAtLogon();
  // The daily timer fired.
  void checkDaily();
  // The last controlling device left.
  void sessionsEnded();

  int type() const { return type_; }
  // Seconds since 1970; -1: none.
  int64_t nextRenewal() const { return nextRenewal_; }

 private:
  void moveDueTimePast(int64_t now);

  Dependencies deps_;
  int32_t type_ = kManual;
  int64_t nextRenewal_ = 0;
};

}  // namespace app
