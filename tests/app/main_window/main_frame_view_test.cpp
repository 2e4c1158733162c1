// What the user does in the main window: edit the password (its filter and
// acceptance rule), copy the code, show or mask the password, the check boxes
// and their labels, the buttons, the tooltip, the settings window, and what
// the window shows before logon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "app/main_window/main_frame.h"
#include "dialogs/setup_frame.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"

namespace test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Colours the tests compare against: kBlue marks the field while editing and the chosen policy
// label, kRed the border after a refused password, and kPale the field's border and backgrounds
// once editing ends.
constexpr ui::Color kBlue = 0xFF347BF6;
constexpr ui::Color kRed = 0xFFFF2628;
constexpr ui::Color kPale = 0xFFECF4FF;

// Fixture for what the user does in the main window's password row, check boxes and buttons, built
// on MainFrameTest's settings_, start helpers and reports().
class MainFrameViewTest : public MainFrameTest {
 protected:
  // Logged on with the stored password shown.
  void startShown(const std::string& stored = "k7m3p9") {
    settings_->setVerifyCode(stored);
    // A false visible state means the password starts in clear; the masking test's first click on
    // btn_show then masks it and stores true.
    settings_->setCodeVisibleState(false);
    startLoggedOn();
  }
  ui::Edit* field() { return control<ui::Edit>("et_checkCode"); }
  // Editing counts only when all three hold: the field writable and both OK and cancel visible, so
  // a half-opened edit reads as not editing.
  bool editing() { return !field()->isReadOnly() && visible("btn_ok") && visible("btn_cancel"); }
  void startEditing() {
    // Editing opens through btn_write as a user would; the assertion stops the test early if the
    // click did not open it.
    ui::testing::click(control("btn_write"));
    ASSERT_TRUE(editing());
  }
  // Clears the field and types |text| as the user would.
  void retype(const std::string& text) {
    // Clearing first makes each case start empty, so the field's filter sees only the characters
    // typed after it.
    field()->setText("");
    ui::testing::typeText(field(), text);
  }
};

TEST_F(MainFrameViewTest, EditingLooks) {
  startShown();
  ui::testing::click(control("btn_write"));
  EXPECT_TRUE(editing());
  // While editing, the show, refresh and write buttons hide, leaving only OK and cancel to act on
  // the field.
  for (const char* hidden : {"btn_show", "btn_update", "btn_write"}) EXPECT_FALSE(visible(hidden)) << hidden;
  // Width 98 and font 2 are the editing look; after OK or cancel the tests below expect font 8
  // again.
  EXPECT_EQ(field()->fixedWidth(), 98);
  EXPECT_EQ(field()->font(), 2);
  EXPECT_EQ(field()->borderColor(), kBlue);
  EXPECT_EQ(field()->bkColor(), 0xFFFFFFFFu);
  EXPECT_EQ(field()->nativeBkColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(field()->isFocused());
  EXPECT_THAT(reports(), Contains(90106));
}

TEST_F(MainFrameViewTest, TypingDropsEverythingButLettersAndDigitsAtOnce) {
  startShown();
  startEditing();
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {{"ab-12", "ab12"}, {"a b 1", "ab1"}, {"Zz 9-", "Zz9"}, {"-", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    retype(c.typed);
    EXPECT_EQ(field()->text(), c.shown);
  }
  // Emptied by the user: the hint shows; typing again hides it.
  retype("a");
  // userEdited stands for the user emptying the field, which shows the lb_sixCode hint but keeps
  // the border blue; only a refused OK turns it red.
  field()->userEdited("");
  EXPECT_TRUE(visible("lb_sixCode"));
  EXPECT_EQ(field()->borderColor(), kBlue);
  ui::testing::typeText(field(), "q");
  EXPECT_FALSE(visible("lb_sixCode"));
  EXPECT_EQ(field()->borderColor(), kBlue);
}

TEST_F(MainFrameViewTest, AcceptingAnEditedPassword) {
  // Five characters are refused, and so are letters only and digits only; the one mixing upper and
  // lower case letters with digits is accepted.
  struct Case {
    const char* typed;
    bool accepted;
  } cases[] = {
      {"ab12c", false},   // five characters
      {"abcdef", false},  // letters only
      {"123456", false},  // digits only
      {"Zz1234", true},   // upper and lower case with digits
  };
  startShown("k7m3p9");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A refused password leaves editing open, so editing is reopened only on the first pass or
    // after an accepted case.
    if (!editing()) startEditing();
    retype(c.typed);
    ui::testing::click(control("btn_ok"));
    // Both outcomes put font 8 back on the field, even when editing stays open.
    EXPECT_EQ(field()->font(), 8);
    if (c.accepted) {
      EXPECT_FALSE(editing());
      EXPECT_EQ(settings_->getVerifyCode(), c.typed);
      EXPECT_EQ(field()->text(), c.typed);
      EXPECT_TRUE(field()->isReadOnly());
      EXPECT_FALSE(visible("lb_sixCode"));
      for (const char* shown : {"btn_show", "btn_update", "btn_write"}) EXPECT_TRUE(visible(shown)) << shown;
      // Accepted: border, control background and native background all return to kPale with the
      // field read-only.
      EXPECT_EQ(field()->borderColor(), kPale);
      EXPECT_EQ(field()->bkColor(), kPale);
      EXPECT_EQ(field()->nativeBkColor(), kPale);
      // btn_show sits 16 pixels after the field's right edge, the gap each layout check in these
      // tests uses.
      EXPECT_EQ(control("btn_show")->pos().left, field()->pos().right + 16);
    } else {
      // Refused: the hint shows, the border is red and the stored password is still the old one.
      EXPECT_TRUE(editing()) << "a refused password stays in the field";
      EXPECT_TRUE(visible("lb_sixCode"));
      EXPECT_EQ(field()->borderColor(), kRed);
      EXPECT_EQ(settings_->getVerifyCode(), "k7m3p9");
    }
  }
}

TEST_F(MainFrameViewTest, CancelRestoresTheStoredPasswordEvenAfterClearing) {
  startShown("k7m3p9");
  // Taken before editing, so the row can be compared after cancel even though editing widens the
  // field to 98.
  const ui::Rect before = field()->pos();
  startEditing();
  // Emptying the field just before cancel checks that cancel takes the password from settings, not
  // from the field.
  field()->userEdited("");
  EXPECT_TRUE(visible("lb_sixCode"));
  ui::testing::click(control("btn_cancel"));
  EXPECT_FALSE(editing());
  EXPECT_EQ(field()->text(), "k7m3p9");
  EXPECT_EQ(settings_->getVerifyCode(), "k7m3p9");
  EXPECT_FALSE(visible("lb_sixCode"));
  EXPECT_EQ(field()->font(), 8);
  EXPECT_EQ(field()->borderColor(), kPale);
  // The row is as it was before editing, the buttons after the field.
  EXPECT_EQ(field()->pos(), before);
  EXPECT_EQ(control("btn_show")->pos().left, field()->pos().right + 16);
}

TEST_F(MainFrameViewTest, CopyPutsTheCodeAndTheInvitationOnTheClipboard) {
  startShown();
  // Emptying the clipboard first makes the check fail if the click wrote nothing.
  ui::setClipboardText("");
  ui::testing::click(control("btn_copy"));
  EXPECT_EQ(ui::clipboardText(),
            std::string("我的连接码:123 456 789\n使用赞特远控即可对我发起远程协助\n赞特远控下载地址:") +
                app::kProductPageUrl);
  // The confirmation opens as a separate window named CopyMessageBox.
  ui::WindowImplBase* tip = ui::windowFromHandle(ui::findWindow("", "CopyMessageBox"));
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->findControl("lab_tip")->text(), "连接码已复制");
  EXPECT_THAT(reports(), Contains(90103));
  // A second copy replaces the tip, which then closes itself.
  ui::testing::click(control("btn_copy"));
  // After the second click the tip must be gone within processUntil's wait.
  EXPECT_TRUE(processUntil([] { return ui::findWindow("", "CopyMessageBox") == 0; }));
}

TEST_F(MainFrameViewTest, MaskingIsStoredAndSwitchesTheButtons) {
  startShown();
  struct Step {
    bool masked;
    const char* part;
    const char* tip;
  } steps[] = {{true, "source='32,0,64,32'", "显示连接密码"}, {false, "source='64,0,96,32'", "隐藏连接密码"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.masked);
    ui::testing::click(control("btn_show"));
    EXPECT_EQ(field()->showsMasked(), step.masked);
    EXPECT_EQ(settings_->getCodeVisibleState(), step.masked);
    EXPECT_EQ(control("btn_show")->bkImage(),
              std::string("file='image_copy_visible_refresh_edit_80x64@2x.png' ") + step.part);
    EXPECT_EQ(control("btn_show")->toolTip(), step.tip);
    // While masked, refresh and write are hidden; they return with the password in clear.
    EXPECT_EQ(visible("btn_update"), !step.masked);
    EXPECT_EQ(visible("btn_write"), !step.masked);
    if (step.masked) {
      // Masked, the field narrows to a fixed 57 pixels.
      EXPECT_EQ(field()->pos().width(), 57);
    }
    EXPECT_EQ(control("btn_show")->pos().left, field()->pos().right + 16);
  }
  EXPECT_THAT(reports(), Contains(90104));
}

// Showing the password in clear widens the field to its text and moves the
// buttons to 16 pixels after it, also when the masked field was already as
// wide as the text, or just the buttons' gap narrower than it needs.
TEST_F(MainFrameViewTest, ShowingThePasswordFitsTheFieldAndTheButtonsToItsText) {
  startShown("k7m3p9");
  // Measured in the field's own font; the clear field must be this plus 12 pixels of padding.
  const int measured = frame().measureText("k7m3p9", field()->font()).cx;
  ASSERT_GT(measured, 45) << "six characters are wider than six bullets";
  struct Case {
    const char* name;
    int maskedWidth;
  } cases[] = {{"as wide as the text", measured}, {"the gap narrower than needed", measured + 12 - 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::testing::click(control("btn_show"));
    ASSERT_TRUE(field()->showsMasked());
    // The masked row as it may stand: the field that wide, the buttons
    // 16 pixels after it.
    field()->setFixedWidth(c.maskedWidth);
    frame().layoutNow();
    // The shift moves all three buttons so btn_show stands 16 after the field, building the case's
    // masked row whatever layoutNow chose.
    const int shift = field()->pos().right + 16 - control("btn_show")->pos().left;
    for (const char* name : {"btn_show", "btn_update", "btn_write"}) {
      const ui::Rect r = control(name)->pos();
      control(name)->setPos(ui::Rect{r.left + shift, r.top, r.right + shift, r.bottom});
    }
    ui::testing::click(control("btn_show"));
    ASSERT_FALSE(field()->showsMasked());
    // Unmasking must set the width to measured plus 12 and move the buttons, even when they
    // already stood close to the right place.
    EXPECT_EQ(field()->fixedWidth(), measured + 12) << "the text and its padding";
    EXPECT_EQ(control("btn_show")->pos().left, field()->pos().right + 16);
    // btn_update follows btn_show 32 pixels further on.
    EXPECT_EQ(control("btn_update")->pos().left, control("btn_show")->pos().left + 32);
  }
}

TEST_F(MainFrameViewTest, CheckBoxesAndTheirLabelsStoreTheirSettings) {
  // Agree_Verify starts false so opt_check1 starts unselected.
  settings_->setAgree_Verify(false);
  start();
  // opt_check0 starts selected (Enter_VerifyCode defaults to true), opt_check1 not.
  struct Case {
    // Each row is the state after that press and carries over to the next: clicking opt_check0
    // clears Enter_VerifyCode, then its label sets it back.
    const char* pressed;
    bool byLabel;
    bool enterVerifyCode;
    bool agreeVerify;
    int report;
  } cases[] = {
      {"opt_check0", false, false, false, 90107},
      {"lb_check0", true, true, false, 90107},
      {"opt_check1", false, true, true, 90108},
      {"lb_check1", true, true, false, 90108},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed);
    // Labels are pressed and released rather than clicked; a label toggles its box just as the box
    // does, so lb_check1 clears what opt_check1 set.
    if (c.byLabel) {
      ui::testing::pressButton(control(c.pressed));
      ui::testing::releaseButton(control(c.pressed));
    } else {
      ui::testing::click(control(c.pressed));
    }
    EXPECT_EQ(settings_->getEnter_VerifyCode(), c.enterVerifyCode);
    EXPECT_EQ(settings_->getAgree_Verify(), c.agreeVerify);
    EXPECT_EQ(control<ui::Option>("opt_check0")->isSelected(), c.enterVerifyCode);
    EXPECT_EQ(control<ui::Option>("opt_check1")->isSelected(), c.agreeVerify);
    // The last report must be the id of the box pressed, whether by box or by label.
    EXPECT_EQ(reports().back(), c.report);
  }
}

TEST_F(MainFrameViewTest, BeforeLogonTheWindowShowsWhatItRead) {
  struct Case {
    const char* enterVerifyCode;  // as stored; null: missing
    bool agreeVerify;
    int policy;
  } cases[] = {{nullptr, false, 0}, {"false", true, 1}, {"true", false, 2}};
  // Label i belongs to policy i: only the chosen one is blue, the others 0xFF2E323D.
  const char* labels[] = {"lab_Manual", "lab_Everyday", "lab_Control"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    // Each case gets its own folder and Settings, so a missing setting.cfg really is missing.
    TempDir folder;
    if (c.enterVerifyCode) {
      folder.writeFile("config/setting.cfg", std::string("[sys]\nEnter_VerifyCode=") + c.enterVerifyCode + "\n");
    }
    settings::Settings settings(folder.path());
    settings.setAgree_Verify(c.agreeVerify);
    settings.setVerifyCodeUpdateType(c.policy);
    // These settings replace the fixture's; with no signalling the window stays before logon.
    dependencies().settings = &settings;
    dependencies().signalling = nullptr;
    start();
    // A missing key reads as true.
    const bool enter = !c.enterVerifyCode || std::string(c.enterVerifyCode) == "true";
    EXPECT_EQ(control<ui::Option>("opt_check0")->isSelected(), enter);
    // Starting writes the key back either way, so even the missing case leaves
    // Enter_VerifyCode=true in the file.
    EXPECT_NE(folder.readFile("config/setting.cfg").find(enter ? "Enter_VerifyCode=true" : "Enter_VerifyCode=false"),
              std::string::npos)
        << "the key is always written";
    EXPECT_EQ(control<ui::Option>("opt_check1")->isSelected(), c.agreeVerify);
    EXPECT_EQ(control<ui::Combo>("cb_updataSet")->currentSel(), c.policy);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(control(labels[i])->textColor(), i == c.policy ? kBlue : 0xFF2E323Du);
    EXPECT_EQ(text("lb_version"), "(1.0.32)");
    EXPECT_EQ(text("lb_secureTip"), "正在连接服务器...");
    // Before logon the password buttons, copy and the status icon stay hidden while the connecting
    // animation shows.
    for (const char* hidden : {"btn_update", "btn_write", "btn_show", "btn_copy", "ctl_status"}) {
      EXPECT_FALSE(visible(hidden)) << hidden;
    }
    EXPECT_TRUE(visible("Gif_connect"));
    EXPECT_TRUE(reports().empty()) << "showing what was stored is no choice of the user's";
    // Destroying the frame each round lets the next start() build a new one on that round's
    // settings.
    destroyFrame();
  }
}

TEST_F(MainFrameViewTest, ButtonsDoWhatTheySayAndReport) {
  std::vector<std::string> opened;
  // The opener records the URL instead of opening it, and returns true as success.
  ui::setUrlOpenerForTesting([&opened](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  startShown();
  ui::testing::click(control("btn_function"));
  EXPECT_THAT(opened, ElementsAre(app::kProductPageUrl));

  // The window is shown first so that minimising can be observed.
  frame().showWindow(ui::SW_SHOW);
  ui::testing::click(control("btn_min"));
  EXPECT_TRUE(frame().isMinimized());
  EXPECT_THAT(reports(), Contains(90102));
}

TEST_F(MainFrameViewTest, TheHelpButtonShowsItsTooltipWhileTheMouseIsOverIt) {
  start();
  frame().showWindow(ui::SW_SHOW);
  // Hovering btn_set must bring up a visible ToolTip window; leaving must remove it within
  // processUntil's wait.
  ui::testing::hover(control("btn_set"));
  ui::HWND tip = ui::findWindow("ToolTip", "ToolTip");
  ASSERT_NE(tip, 0u);
  EXPECT_TRUE(ui::windowFromHandle(tip)->isVisible());
  ui::testing::leave(control("btn_set"));
  EXPECT_TRUE(processUntil([] { return ui::findWindow("ToolTip", "ToolTip") == 0; }));
}

TEST_F(MainFrameViewTest, TheComboArrowFollowsTheDropDown) {
  start();
  frame().showWindow(ui::SW_SHOW);
  auto* combo = control<ui::Combo>("cb_updataSet");
  ui::testing::click(combo);
  ASSERT_TRUE(combo->isDropped());
  // While dropped the arrow uses sprite part 30..60; after item 1 is picked it uses 1..30, with
  // dest unchanged.
  EXPECT_EQ(combo->foreImage(), "file='btn_combo_down_14x14@2x.png' source='30,0,60,30' dest='139,9,148,18'");
  ASSERT_TRUE(ui::testing::pickItem(combo, 1));
  EXPECT_EQ(combo->foreImage(), "file='btn_combo_down_14x14@2x.png' source='1,0,30,30' dest='139,9,148,18'");
}

TEST_F(MainFrameViewTest, TheSettingsWindowOpensClosesAndOpensAgainLeavingTheMainWindowUsable) {
  startShown();
  frame().showWindow(ui::SW_SHOW);
  // The settings window object exists before the menu is pressed, and each opening must show this
  // same object.
  dialogs::CSetupFrame* setup = frame().setupWindow();
  ASSERT_NE(setup, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bool mainDisabledMeanwhile = false;
    // The settings window runs modally inside the click, so checking and closing happen from this
    // callback; the main window must be disabled while it is up.
    whenWindowAppears("设置", [&](ui::HWND window) {
      ui::WindowImplBase* w = ui::windowFromHandle(window);
      EXPECT_EQ(w, setup) << "the same window object every time";
      EXPECT_TRUE(w->isVisible());
      mainDisabledMeanwhile = !frame().isEnabled();
      ui::testing::click(w->findControl("btn_close"));
    });
    ui::testing::click(control("btn_menu"));
    // No window action may still be waiting once the click returns.
    EXPECT_FALSE(pendingWindowAction());
    EXPECT_TRUE(mainDisabledMeanwhile);
    EXPECT_FALSE(setup->isVisible());
    EXPECT_TRUE(frame().isEnabled());
  }
  const std::vector<int> sent = reports();
  // Two rounds, so each of the two report ids is counted exactly twice.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 90101), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 90201), 2);
  // The main window still takes clicks.
  ui::testing::click(control("btn_copy"));
  EXPECT_NE(ui::findWindow("", "CopyMessageBox"), 0u);
}

}  // namespace
}  // namespace test
