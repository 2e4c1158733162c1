// The password policy without a window: a settable clock, a counting
// password generator, the real settings store in a private folder, and a
// view that records what the window would show.
#include "app/main_window/password_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using app::PasswordPolicy;

// kDay follows the policy's own period, so every due time below tracks it, and kStart is the fixed
// moment from which the tests count due times.
constexpr int64_t kDay = PasswordPolicy::kDailyPeriodSeconds;
constexpr int64_t kStart = 1'700'000'000;

// Takes the window's place: it appends each shown password and tip in call order, reports whatever
// editing flag the test sets, and keeps only the last timer state it was given.
class RecordingView : public PasswordPolicy::View {
 public:
  void showPassword(const std::string& password) override { shown.push_back(password); }
  void showTip(std::string_view text) override { tips.emplace_back(text); }
  bool editingPassword() const override { return editing; }
  void setDailyTimer(bool on) override { timerOn = on; }

  std::vector<std::string> shown;
  std::vector<std::string> tips;
  bool editing = false;
  bool timerOn = false;
};

class PasswordPolicyTest : public ::testing::Test {
 protected:
  // The generator returns "pw1", "pw2" and so on, so the count of renewals and each new password
  // are known exactly. The clock lambda reads now_ at call time, so a test moves time by assigning
  // now_. Reported menu ids go into reports_.
  PasswordPolicyTest()
      : settings_(dir_.path()),
        policy_(PasswordPolicy::Dependencies{&settings_, [this] { return now_; },
                                             [this](int menuId) { reports_.push_back(menuId); },
                                             [this] { return "pw" + std::to_string(++generated_); }, &view_}) {}

  // Renewals so far: passwords made.
  int renewals() const { return generated_; }

  test::TempDir dir_;
  settings::Settings settings_;
  RecordingView view_;
  int64_t now_ = kStart;
  int generated_ = 0;
  std::vector<int> reports_;
  // Declared last so the settings, the view and the values its callbacks read are built before it,
  // and it is destroyed before they are.
  PasswordPolicy policy_;
};

// The daily choice is due one period after kStart and arms the timer. The other two choices store
// -1 as their due time and leave the timer off. Each choice reports one id of its own.
TEST_F(PasswordPolicyTest, EachChoiceIsStoredWithItsDueTimeAndReported) {
  struct Case {
    int type;
    int64_t next;
    int report;
    bool timer;
  } cases[] = {
      {PasswordPolicy::kDaily, kStart + kDay, 90110, true},
      {PasswordPolicy::kAfterSession, -1, 90111, false},
      {PasswordPolicy::kManual, -1, 90109, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Cleared before every choice, so each case passes only on what its own choice set.
    view_.timerOn = false;
    reports_.clear();
    policy_.choose(c.type);
    EXPECT_EQ(policy_.type(), c.type);
    EXPECT_EQ(policy_.nextRenewal(), c.next);
    EXPECT_EQ(settings_.getVerifyCodeUpdateType(), c.type);
    EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), c.next);
    EXPECT_EQ(reports_, std::vector<int>{c.report});
    EXPECT_EQ(view_.timerOn, c.timer);
  }
  EXPECT_EQ(renewals(), 0);  // choosing renews nothing by itself
}

// At one second before the due time nothing happens. At the due time itself a renewal runs, so the
// check includes the due moment, and the due time moves from kStart+kDay to kStart+2kDay.
TEST_F(PasswordPolicyTest, TheDailyTimerRenewsOnceTheDueTimeHasPassedAndMovesItADayOn) {
  policy_.choose(PasswordPolicy::kDaily);
  now_ = kStart + kDay - 1;
  policy_.checkDaily();
  EXPECT_EQ(renewals(), 0);

  now_ = kStart + kDay;
  policy_.checkDaily();
  ASSERT_EQ(view_.shown, std::vector<std::string>{"pw1"});
  EXPECT_EQ(view_.tips, std::vector<std::string>{"连接密码已刷新"});
  EXPECT_EQ(settings_.getVerifyCode(), "pw1");
  EXPECT_EQ(policy_.nextRenewal(), kStart + 2 * kDay);
  EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), kStart + 2 * kDay);

  policy_.checkDaily();  // the same moment again: nothing more
  EXPECT_EQ(renewals(), 1);

  // Suspended for days: one renewal, and the next due time is ahead of now.
  now_ = kStart + 5 * kDay + 7;
  // Three periods were missed, yet this runs one renewal. The next due time becomes kStart+6kDay,
  // the first step past kStart+5kDay+7, not kStart+3kDay.
  policy_.checkDaily();
  EXPECT_EQ(renewals(), 2);
  EXPECT_EQ(policy_.nextRenewal(), kStart + 6 * kDay);
  EXPECT_TRUE(view_.timerOn);
}

// Editing holds the renewal back without moving the due time, so the next check after editing
// stops renews at once.
TEST_F(PasswordPolicyTest, TheDailyRenewalWaitsWhileThePasswordIsEdited) {
  policy_.choose(PasswordPolicy::kDaily);
  now_ = kStart + kDay + 1;
  view_.editing = true;
  policy_.checkDaily();
  EXPECT_EQ(renewals(), 0);
  view_.editing = false;
  policy_.checkDaily();
  EXPECT_EQ(renewals(), 1);
}

// Switching to manual turns the timer off, and a check made three periods later still renews
// nothing.
TEST_F(PasswordPolicyTest, TheDailyTimerStopsUnderAnotherPolicy) {
  policy_.choose(PasswordPolicy::kDaily);
  policy_.choose(PasswordPolicy::kManual);
  now_ = kStart + 3 * kDay;
  policy_.checkDaily();
  EXPECT_FALSE(view_.timerOn);
  EXPECT_EQ(renewals(), 0);
}

TEST_F(PasswordPolicyTest, OnlyTheAfterSessionPolicyRenewsWhenTheLastControllerLeaves) {
  for (int type : {PasswordPolicy::kManual, PasswordPolicy::kDaily}) {
    policy_.choose(type);
    policy_.sessionsEnded();
  }
  EXPECT_EQ(renewals(), 0);
  policy_.choose(PasswordPolicy::kAfterSession);
  policy_.sessionsEnded();
  EXPECT_EQ(view_.shown, std::vector<std::string>{"pw1"});
  EXPECT_EQ(view_.tips, std::vector<std::string>{"连接密码已刷新"});
  EXPECT_EQ(settings_.getVerifyCode(), "pw1");
}

// With no stored password, logon makes and stores one with no tip. After that, logon shows the
// stored value and makes no new one.
TEST_F(PasswordPolicyTest, AtLogonTheStoredPasswordShowsAndAFirstOneIsMade) {
  policy_.showAtLogon();
  EXPECT_EQ(view_.shown, std::vector<std::string>{"pw1"});
  EXPECT_EQ(settings_.getVerifyCode(), "pw1");
  EXPECT_TRUE(view_.tips.empty());  // no tip at logon

  settings_.setVerifyCode("abc123");
  policy_.showAtLogon();
  EXPECT_EQ(view_.shown.back(), "abc123");
  EXPECT_EQ(renewals(), 1);
}

// The stored due time is ten seconds in the past. Logon first shows "abc123", then renews to "pw1"
// and moves the due time one period on, to kStart-10+kDay, which is already ahead of now. A second
// logon at the same moment is before that due time, so it renews nothing.
TEST_F(PasswordPolicyTest, ALogonPastTheDueTimeRenewsOnceAndArmsTheDailyTimer) {
  settings_.setVerifyCodeUpdateType(PasswordPolicy::kDaily);
  settings_.setVerifyCode("abc123");
  settings_.setNextUpdateVerifyCodeTime(static_cast<int32_t>(kStart - 10));
  policy_.load();
  policy_.showAtLogon();
  EXPECT_EQ(view_.shown, (std::vector<std::string>{"abc123", "pw1"}));
  EXPECT_EQ(settings_.getVerifyCode(), "pw1");
  EXPECT_EQ(policy_.nextRenewal(), kStart - 10 + kDay);
  EXPECT_EQ(settings_.getNextUpdateVerifyCodeTime(), kStart - 10 + kDay);
  EXPECT_TRUE(view_.timerOn);

  policy_.showAtLogon();  // logged on again the same day
  EXPECT_EQ(renewals(), 1);
}

}  // namespace
