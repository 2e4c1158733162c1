// The connection password as logon shows it, and the password policy: the
// choice by combo and by label, what each stores, the daily renewal at logon
// and while running, and the renewal after each control session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/main_window_messages.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace test {
namespace {

using ::testing::Contains;
using ::testing::MatchesRegex;

// Six characters alternating a lowercase letter and a digit, starting with a letter; l and o are
// left out of the letters and 0 out of the digits.
constexpr char kPasswordForm[] = "[a-km-np-z][1-9][a-km-np-z][1-9][a-km-np-z][1-9]";
// Seconds in a day; due times in settings and the fake clock now_ are compared in the same
// seconds.
constexpr int64_t kDay = 86400;

class MainFramePasswordTest : public MainFrameTest {
 protected:
  std::string password() const { return text("et_checkCode"); }
  // True while a window named CopyMessageBox, the refresh tip, exists.
  bool tipShown() const { return ui::findWindow("", "CopyMessageBox") != 0; }
  std::string tipText() const {
    ui::WindowImplBase* tip = ui::windowFromHandle(ui::findWindow("", "CopyMessageBox"));
    // Empty when no tip is open, so an expected tip text fails the check instead of dereferencing
    // null.
    return tip ? tip->findControl("lab_tip")->text() : "";
  }
};

// With no stored password, logon generates one and saves it.
TEST_F(MainFramePasswordTest, AnEmptyStoredPasswordGetsANewOneAtLogonWithoutATip) {
  startLoggedOn();
  EXPECT_THAT(password(), MatchesRegex(kPasswordForm));
  EXPECT_EQ(settings_->getVerifyCode(), password());
  // The tip belongs to refreshes of an existing password, not to this first one.
  EXPECT_FALSE(tipShown());
}

TEST_F(MainFramePasswordTest, LogonShowsTheStoredPasswordAsTheUserLastLeftIt) {
  struct Case {
    bool masked;
    const char* showPart;
    // Start from another policy so that every choice is a real change: policy 2 before policy 0,
    // and policy 0 before policies 1 and 2.
    const char* showTip;
  } cases[] = {{true, "source='32,0,64,32'", "显示连接密码"}, {false, "source='64,0,96,32'", "隐藏连接密码"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masked);
    // Settings are written before startLoggedOn because logon reads them to fill and mask the
    // field.
    settings_->setVerifyCode("k7m3p9");
    settings_->setCodeVisibleState(c.masked);
    startLoggedOn();
    auto* field = control<ui::Edit>("et_checkCode");
    EXPECT_EQ(password(), "k7m3p9");
    EXPECT_EQ(field->isPasswordMode(), c.masked);
    EXPECT_EQ(field->showsMasked(), c.masked);
    EXPECT_EQ(control("btn_show")->bkImage(),
              std::string("file='image_copy_visible_refresh_edit_80x64@2x.png' ") + c.showPart);
    EXPECT_EQ(control("btn_show")->toolTip(), c.showTip);
    EXPECT_TRUE(visible("btn_show"));
    EXPECT_TRUE(visible("btn_copy"));
    // The refresh and write buttons appear only while the password is unmasked.
    EXPECT_EQ(visible("btn_update"), !c.masked);
    EXPECT_EQ(visible("btn_write"), !c.masked);
    if (c.masked) {
      EXPECT_EQ(field->pos().width(), 57) << "six bullets and the padding";
    }
    // The buttons start 16 pixels after the field.
    EXPECT_EQ(control("btn_show")->pos().left, field->pos().right + 16);
    // The frame is torn down so the next case logs on again with its own settings.
    destroyFrame();
  }
}

TEST_F(MainFramePasswordTest, DailyPolicyPastItsDueTimeRenewsAtLogonAndMovesTheDueTime) {
  const int64_t due = now_.load() - 3 * kDay - 100;  // the program was not running for days
  settings_->setVerifyCode("abc123");
  settings_->setVerifyCodeUpdateType(1);
  settings_->setNextUpdateVerifyCodeTime(static_cast<int32_t>(due));
  startLoggedOn();
  EXPECT_NE(password(), "abc123");
  EXPECT_THAT(password(), MatchesRegex(kPasswordForm));
  EXPECT_EQ(settings_->getVerifyCode(), password());
  EXPECT_FALSE(tipShown());
  // Renewed once; due again a whole number of days after the old due time,
  // in the future.
  const int64_t next = settings_->getNextUpdateVerifyCodeTime();
  // Worked: due is now minus 3 days minus 100 s, so due plus 3 days is still now minus 100, in the
  // past. The first whole-day step in the future is due plus 4 days, which is now plus 86300.
  EXPECT_EQ(next, due + 4 * kDay);
  EXPECT_GT(next, now_.load());
  EXPECT_EQ(frame().nextVerifyCodeUpdate(), next);

  // Logging on again (after a lost connection) keeps the new password.
  const std::string renewed = password();
  // A lost connection and a new logon must not renew again, since the due time now lies ahead.
  signalling_.reportStatus("Connect failed!");
  ASSERT_TRUE(processUntil([this] { return !frame().loggedOn(); }));
  signalling_.reportStatus("Connect successful!");
  ASSERT_TRUE(processUntil([this] { return secure() && frame().loggedOn(); }));
  EXPECT_EQ(password(), renewed);
}

TEST_F(MainFramePasswordTest, DailyPolicyRenewsTheRunningWindowWhenDue) {
  const int64_t due = now_.load() + 1000;
  settings_->setVerifyCode("abc123");
  settings_->setVerifyCodeUpdateType(1);
  settings_->setNextUpdateVerifyCodeTime(static_cast<int32_t>(due));
  startLoggedOn();
  EXPECT_EQ(password(), "abc123");
  // Several daily checks run while the fake clock stays 1000 s short of due, so nothing may change
  // yet.
  processFor(3 * dependencies().timing.dailyCheckMs);
  EXPECT_EQ(password(), "abc123") << "not due yet";

  // Moving the fake clock 5 s past due makes the next check renew. The new due time is the old one
  // plus a day, not now plus a day.
  now_ = due + 5;
  ASSERT_TRUE(processUntil([this] { return password() != "abc123"; }));
  EXPECT_THAT(password(), MatchesRegex(kPasswordForm));
  EXPECT_EQ(settings_->getVerifyCode(), password());
  EXPECT_EQ(tipText(), "连接密码已刷新");
  EXPECT_EQ(settings_->getNextUpdateVerifyCodeTime(), due + kDay);

  // Not again before the next day.
  const std::string renewed = password();
  processFor(3 * dependencies().timing.dailyCheckMs);
  EXPECT_EQ(password(), renewed);
  // Reaching exactly the new due time is enough for the second renewal.
  now_ = due + kDay;
  ASSERT_TRUE(processUntil([&] { return password() != renewed; }));
  EXPECT_EQ(settings_->getNextUpdateVerifyCodeTime(), due + 2 * kDay);
}

// Each policy chosen by the combo or by its label: what is stored, reported
// and shown.
TEST_F(MainFramePasswordTest, PolicyChosenByComboOrLabel) {
  struct Case {
    int policy;
    const char* label;
    const char* mark;
    int report;
  } cases[] = {{1, "lab_Everyday", "ctl_Everyday", 90110},
               {2, "lab_Control", "ctl_Control", 90111},
               {0, "lab_Manual", "ctl_Manual", 90109}};
  // Both arrays are indexed by policy number, so entry i is highlighted only when i equals the
  // chosen policy.
  const char* labels[] = {"lab_Manual", "lab_Everyday", "lab_Control"};
  const char* marks[] = {"ctl_Manual", "ctl_Everyday", "ctl_Control"};
  for (bool byLabel : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (byLabel ? " by label" : " by combo"));
      settings_->setVerifyCodeUpdateType(c.policy == 0 ? 2 : 0);  // start from another policy
      // No case expects this stored due time, so the check below shows the choice rewrote it: now
      // plus a day for policy 1, and -1 for the others.
      settings_->setNextUpdateVerifyCodeTime(12345);
      startLoggedOn();
      auto* combo = control<ui::Combo>("cb_updataSet");
      if (byLabel) {
        ui::testing::pressButton(control(c.label));
        ui::testing::releaseButton(control(c.label));
      } else {
        ASSERT_TRUE(ui::testing::pickItem(combo, c.policy));
      }
      // The stored policy is polled rather than checked once, so the store may happen during later
      // message processing.
      ASSERT_TRUE(processUntil([&] { return settings_->getVerifyCodeUpdateType() == c.policy; }));
      EXPECT_EQ(combo->currentSel(), c.policy);
      EXPECT_EQ(frame().verifyCodeUpdateType(), c.policy);
      EXPECT_EQ(settings_->getNextUpdateVerifyCodeTime(),
                c.policy == 1 ? static_cast<int32_t>(now_.load() + kDay) : -1);
      EXPECT_THAT(reports(), Contains(c.report));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(control(labels[i])->textColor(), i == c.policy ? 0xFF347BF6u : 0xFF2E323Du) << labels[i];
        EXPECT_EQ(control(marks[i])->bkImage(), i == c.policy ? "btn_check_14x14@2x.png" : "") << marks[i];
      }
      EXPECT_EQ(combo->foreImage(), "file='btn_combo_down_14x14@2x.png' source='1,0,30,30' dest='139,9,148,18'");
      destroyFrame();
    }
  }
}

TEST_F(MainFramePasswordTest, AfterEachSessionPolicyRenewsWhenTheLastControllerLeaves) {
  settings_->setVerifyCode("abc123");
  settings_->setVerifyCodeUpdateType(2);
  startLoggedOn();
  EXPECT_EQ(password(), "abc123");
  // The message is posted, then processed until the password changes; the renewal happens in the
  // window's handling of it.
  ui::postMessage(frame().hwnd(), base::UM_NO_CLIENTS, 0, 0);
  ASSERT_TRUE(processUntil([this] { return password() != "abc123"; }));
  EXPECT_THAT(password(), MatchesRegex(kPasswordForm));
  EXPECT_EQ(settings_->getVerifyCode(), password());
  EXPECT_EQ(tipText(), "连接密码已刷新");
  // The tip closes itself.
  EXPECT_TRUE(processUntil([this] { return !tipShown(); }));
}

TEST_F(MainFramePasswordTest, OtherPoliciesKeepThePasswordWhenTheLastControllerLeaves) {
  for (int policy : {0, 1}) {
    settings_->setVerifyCode("abc123");
    settings_->setVerifyCodeUpdateType(policy);
    settings_->setNextUpdateVerifyCodeTime(static_cast<int32_t>(now_.load() + kDay));
    startLoggedOn();
    // The message is sent synchronously, so the handler has run by the next line and any renewal
    // would already show.
    ui::sendMessage(frame().hwnd(), base::UM_NO_CLIENTS, 0, 0);
    EXPECT_EQ(password(), "abc123") << policy;
    destroyFrame();
  }
}

TEST_F(MainFramePasswordTest, TheRefreshButtonMakesANewPasswordWithATip) {
  settings_->setVerifyCode("abc123");
  settings_->setCodeVisibleState(false);
  startLoggedOn();
  // The refresh button is visible because the code visible state was set to false, which leaves
  // the field unmasked.
  ui::testing::click(control("btn_update"));
  EXPECT_THAT(password(), MatchesRegex(kPasswordForm));
  EXPECT_EQ(settings_->getVerifyCode(), password());
  EXPECT_EQ(tipText(), "连接密码已刷新");
  EXPECT_THAT(reports(), Contains(90105));
  // The button row keeps its 16-pixel gap after the field takes a new password.
  EXPECT_EQ(control("btn_show")->pos().left, control("et_checkCode")->pos().right + 16);
}

}  // namespace
}  // namespace test
