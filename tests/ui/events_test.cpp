// Input on controls reaches the window's notification handler by name.
#include <gtest/gtest.h>

#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace {

// Each test builds its own setup.xml window; SetUp asserts a non-zero handle, so a layout that
// fails to build stops the test before any control is looked up.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(w.create(0, "events", 0, 0), 0u); }
  test::TestWindow w{"setup.xml"};
};

// Click notes carry the sender's name, so only the clicked button shows up, not its neighbour.
TEST_F(EventsTest, ClickReachesTheHandlerWithTheSendersName) {
  ui::testing::click(w.findControl("btn_test"));
  EXPECT_TRUE(w.sawNote("click", "btn_test"));
  EXPECT_FALSE(w.sawNote("click", "btn_close"));
}

// A disabled button takes the click but reports nothing.
TEST_F(EventsTest, DisabledButtonDoesNotClick) {
  w.findControl("btn_test")->setEnabled(false);
  ui::testing::click(w.findControl("btn_test"));
  EXPECT_FALSE(w.sawNote("click", "btn_test"));
}

// With rich events off, none of the three notes appears. Once they are on, the same calls give all
// three, mouseenter included, although no call simulates entering on its own.
TEST_F(EventsTest, RichEventsOnlyWhenSwitchedOn) {
  ui::Control* label = w.findControl("lab_http");
  ui::testing::pressButton(label);
  ui::testing::releaseButton(label);
  ui::testing::leave(label);
  EXPECT_FALSE(w.sawNote("buttondown", "lab_http"));
  EXPECT_FALSE(w.sawNote("mouseenter", "lab_http"));
  EXPECT_FALSE(w.sawNote("mouseleave", "lab_http"));

  label->setRichEvents(true);
  ui::testing::pressButton(label);
  ui::testing::releaseButton(label);
  ui::testing::leave(label);
  EXPECT_TRUE(w.sawNote("buttondown", "lab_http"));
  EXPECT_TRUE(w.sawNote("mouseenter", "lab_http"));
  EXPECT_TRUE(w.sawNote("mouseleave", "lab_http"));
}

TEST_F(EventsTest, RadioOptionReportsClickBeforeItChanges) {
  auto* two = w.findControl<ui::Option>("opt_check2");
  auto* three = w.findControl<ui::Option>("opt_check3");
  // opt_check2 is selected first so that the click on opt_check3 has a group member to deselect.
  two->selected(true, false);
  ui::testing::click(three);
  // The click note came first, then the group changed.
  ASSERT_GE(w.notes.size(), 2u);
  auto click =
      std::find(w.notes.begin(), w.notes.end(), std::make_pair(std::string("click"), std::string("opt_check3")));
  auto change = std::find(w.notes.begin(), w.notes.end(),
                          std::make_pair(std::string("selectchanged"), std::string("opt_check3")));
  ASSERT_NE(click, w.notes.end());
  ASSERT_NE(change, w.notes.end());
  // Iterator differences give each note's position, so this compares the order in which the notes
  // arrived, not just that both arrived.
  EXPECT_LT(click - w.notes.begin(), change - w.notes.begin());
  EXPECT_TRUE(three->isSelected());
  EXPECT_FALSE(two->isSelected());
}

// Each click flips the check box, and the click note is still reported.
TEST(CheckBoxEvents, CheckBoxToggles) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", 0, 0), 0u);
  auto* box = w.findControl<ui::Option>("opt_check0");
  EXPECT_FALSE(box->isSelected());
  ui::testing::click(box);
  EXPECT_TRUE(box->isSelected());
  ui::testing::click(box);
  EXPECT_FALSE(box->isSelected());
  EXPECT_TRUE(w.sawNote("click", "opt_check0"));
}

TEST_F(EventsTest, ComboDropsDownAndReportsANewItemOnly) {
  auto* combo = w.findControl<ui::Combo>("cb_agreement");
  // The layout starts the combo on item 0; the later checks about repeated selection rely on this.
  ASSERT_EQ(combo->currentSel(), 0);
  ui::testing::click(combo);
  EXPECT_TRUE(w.sawNote("predropdown", "cb_agreement"));
  EXPECT_TRUE(w.sawNote("dropdown", "cb_agreement"));
  EXPECT_TRUE(combo->isDropped());
  combo->closeDropDown();
  // Closing the drop-down finishes only after events are processed, so the test pumps until
  // isDropped turns false.
  ui::testing::processUntil([&] { return !combo->isDropped(); });

  // Notes are cleared so that the checks below see only what selectItem reports.
  w.notes.clear();
  EXPECT_TRUE(combo->selectItem(0));
  EXPECT_FALSE(w.sawNote("itemselect", "cb_agreement"));  // already selected
  // Selecting a different item reports itemselect and changes the text; in this layout item 1
  // reads SOCKS5.
  EXPECT_TRUE(combo->selectItem(1));
  EXPECT_TRUE(w.sawNote("itemselect", "cb_agreement"));
  EXPECT_EQ(combo->text(), "SOCKS5");
  w.notes.clear();
  // selectItem succeeds here yet leaves no note of any kind.
  EXPECT_TRUE(combo->selectItem(0, false, false));
  EXPECT_TRUE(w.notes.empty());
  // Index 5 is past the end of the list, so selectItem returns false.
  EXPECT_FALSE(combo->selectItem(5));
}

// pickItem goes through the open drop-down. Only list_socket has rich events, so only it reports
// mouseenter.
TEST_F(EventsTest, PickingAnItemInTheDropDownSelectsIt) {
  auto* combo = w.findControl<ui::Combo>("cb_agreement");
  w.findControl("list_socket")->setRichEvents(true);
  ASSERT_TRUE(ui::testing::pickItem(combo, 1));
  EXPECT_EQ(combo->currentSel(), 1);
  EXPECT_TRUE(w.sawNote("itemselect", "cb_agreement"));
  EXPECT_TRUE(w.sawNote("mouseenter", "list_socket"));
  EXPECT_FALSE(w.sawNote("mouseenter", "list_http"));  // rich events off
  ASSERT_TRUE(ui::testing::processUntil([&] { return !combo->isDropped(); }));
  w.notes.clear();
  // Picking the current item again still succeeds but reports no itemselect; index 7 is out of
  // range, so pickItem fails.
  ASSERT_TRUE(ui::testing::pickItem(combo, 1));  // the same item again
  EXPECT_FALSE(w.sawNote("itemselect", "cb_agreement"));
  EXPECT_FALSE(ui::testing::pickItem(combo, 7));
}

TEST_F(EventsTest, TypingReportsTextChangedButSetTextDoesNot) {
  auto* port = w.findControl<ui::Edit>("et_port");
  // Setting text from code reports no textchanged.
  port->setText("80");
  EXPECT_FALSE(w.sawNote("textchanged", "et_port"));
  // The edit is cleared first so that after typing it holds exactly "abc".
  port->setText("");
  ui::testing::typeText(port, "abc");
  int changes = 0;
  for (auto& [type, sender] : w.notes) changes += (type == "textchanged" && sender == "et_port");
  // Typing reports one textchanged per character: three letters give three notes.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(port->text(), "abc");
  // Typing gives the edit focus; clicking another edit then takes it away, which shows up as
  // killfocus.
  EXPECT_TRUE(w.sawNote("setfocus", "et_port"));
  ui::testing::click(w.findControl("et_service"));
  EXPECT_TRUE(w.sawNote("killfocus", "et_port"));
}

// et_passWord is in password mode from the layout. Once it is made read-only, typing leaves it
// empty and reports no change.
TEST_F(EventsTest, ReadOnlyAndPasswordEdits) {
  auto* pass = w.findControl<ui::Edit>("et_passWord");
  EXPECT_TRUE(pass->isPasswordMode());
  pass->setReadOnly(true);
  ui::testing::typeText(pass, "x");
  EXPECT_EQ(pass->text(), "");
  EXPECT_FALSE(w.sawNote("textchanged", "et_passWord"));
}

// A hidden button reports no click.
TEST_F(EventsTest, HiddenControlTakesNoClicks) {
  ui::Control* b = w.findControl("btn_test");
  b->setVisible(false);
  ui::testing::click(b);
  EXPECT_FALSE(w.sawNote("click", "btn_test"));
}

// The window's init step has run by the time create returns, and windowinit is the first note
// recorded.
TEST(WindowInit, InitRunsBeforeWindowInitNote) {
  test::TestWindow w("messagebox.xml");
  ASSERT_NE(w.create(0, "init", 0, 0), 0u);
  EXPECT_TRUE(w.initialised);
  ASSERT_FALSE(w.notes.empty());
  EXPECT_EQ(w.notes.front().first, "windowinit");
}

}  // namespace
