// Every layout of the skin builds and holds the controls its window needs.
#include <gtest/gtest.h>

#include "platform/resources.h"
#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/skin.h"

namespace {

// One row of the layout table: a skin file, its expected window size and the controls it must
// contain.
struct LayoutCase {
  const char* file;
  // Only cx is tested for zero, so a row with cx 0 skips the size check whatever its cy.
  ui::Size size;                                              // {0,0}: any
  // The kind string is compared with what Control::kind returns.
  std::vector<std::pair<const char*, const char*>> controls;  // name, kind
};

// The static local is built on the first call and then returned by reference for as long as the
// program runs.
const std::vector<LayoutCase>& layoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"window.xml",
       {},
       {{"btn_close", "Button"},        {"btn_min", "Button"},          {"btn_menu", "Button"},
        {"btn_copy", "Button"},         {"btn_update", "Button"},       {"btn_write", "Button"},
        {"btn_function", "Button"},     {"btn_show", "Button"},         {"btn_ok", "Button"},
        {"btn_cancel", "Button"},       {"btn_set", "Button"},          {"ctl_Zentri", "Control"},
        {"ctl_break", "Control"},       {"ctl_status", "Control"},      {"ctl_Manual", "Control"},
        {"ctl_Everyday", "Control"},    {"ctl_Control", "Control"},     {"lb_line", "Label"},
        {"lb_name", "Label"},           {"lb_version", "Label"},        {"lb_deviceCodeTip", "Label"},
        {"lb_checkCodeTip", "Label"},   {"lb_netTip1", "Label"},        {"lb_netTip2", "Label"},
        {"lb_secureTip", "Label"},      {"lb_sixCode", "Label"},        {"lb_check0", "Label"},
        {"lb_check1", "Label"},         {"lab_Manual", "Label"},        {"lab_Everyday", "Label"},
        {"lab_Control", "Label"},       {"et_checkCode", "Edit"},       {"ed_deviceCode", "Edit"},
        {"tab_netStatus", "TabLayout"}, {"cb_updataSet", "Combo"},      {"opt_check0", "Option"},
        {"opt_check1", "Option"},       {"list_0", "ListLabelElement"}, {"list_1", "ListLabelElement"},
        {"list_2", "ListLabelElement"}, {"Gif_connect", "GifAnim"}}},
      {"messageboxConnect.xml",
       {392, 252},
       {{"ctl_Icon", "Control"},
        {"lb_devicename", "Label"},
        {"lb_Ip", "Label"},
        {"btn_ok", "Button"},
        {"btn_no", "Button"},
        {"btn_close", "Button"}}},
      {"DeviceControlData.xml",
       {380, 148},
       {{"lb_PortData", "Label"},
        {"lb_Time", "Label"},
        {"lb_Ip", "Label"},
        {"btn_contractUp", "Button"},
        {"btn_contractDown", "Button"},
        {"btn_close", "Button"},
        {"btn_contract", "Button"},
        {"btn_expand", "Button"},
        {"ctl_Icon", "Control"},
        {"vly_data", "VerticalLayout"},
        {"vly_expand", "VerticalLayout"},
        {"vly_contract", "VerticalLayout"},
        {"vly_expandBtn", "VerticalLayout"},
        {"hly_data", "HorizontalLayout"}}},
      {"FileRecvDetailsWnd.xml", {380, 124}, {{"recv_file_details", "VerticalLayout"}, {"file_recv_list", "List"}}},
      {"messagebox.xml",
       {},
       {{"lab_title", "Label"},
        {"txt_tips", "Text"},
        {"lab_icon", "Label"},
        {"btn_ok", "Button"},
        {"btn_no", "Button"},
        {"btn_close", "Button"},
        {"btn_link", "Button"},
        {"setHideHVor", "Control"}}},
      {"copy.xml", {132, 38}, {{"lab_tip", "Label"}}},
      {"ToolTip.xml", {}, {{"lab_tip", "Label"}, {"lab_tip1", "Label"}}},
      {"setup.xml",
       {},
       {{"opt_check2", "Option"},
        {"opt_check3", "Option"},
        {"lb_check2", "Label"},
        {"lb_check3", "Label"},
        {"cb_agreement", "Combo"},
        {"list_http", "ListLabelElement"},
        {"list_socket", "ListLabelElement"},
        {"lab_http", "Label"},
        {"lab_socket", "Label"},
        {"ctl_http", "Control"},
        {"ctl_socket", "Control"},
        {"et_service", "Edit"},
        {"et_port", "Edit"},
        {"et_userName", "Edit"},
        {"et_passWord", "Edit"},
        {"btn_test", "Button"},
        {"lb_codeError", "Label"},
        {"lay_netset", "VerticalLayout"},
        {"btn_close", "Button"},
        {"btn_netSet", "Button"},
        {"tab_secureOrNet", "TabLayout"}}},
  };
  return cases;
}

// Each layout gets its own window. Its size is checked where the table gives one, and each listed
// control must be found with the listed kind.
TEST(SkinLayouts, EveryLayoutBuildsWithItsControls) {
  for (const LayoutCase& c : layoutCases()) {
    SCOPED_TRACE(c.file);
    test::TestWindow w(c.file);
    ASSERT_NE(w.create(0, "layout", 0, 0), 0u);
    if (c.size.cx) {
      ui::Rect r = w.windowRect();
      EXPECT_EQ(r.width(), c.size.cx);
      EXPECT_EQ(r.height(), c.size.cy);
    }
    for (auto [name, kind] : c.controls) {
      ui::Control* ctl = w.findControl(name);
      // ASSERT inside the loop ends the whole test at the first missing control, so later layouts
      // go unchecked.
      ASSERT_NE(ctl, nullptr) << name;
      EXPECT_EQ(ctl->kind(), kind) << name;
    }
  }
}

TEST(SkinLayouts, FontListHasElevenCjkFaces) {
  // The path uses a backslash; readSkinFile accepts this form as well as forward slashes.
  auto text = ui::readSkinFile("skin\\font.xml");
  ASSERT_TRUE(text);
  // Ids 0 through 10 make the eleven fonts. This is only a substring search for id="N", so it
  // checks neither order nor the attributes of each font.
  for (int id = 0; id <= 10; ++id) {
    EXPECT_NE(text->find("id=\"" + std::to_string(id) + "\""), std::string::npos) << id;
  }
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "fonts", 0, 0), 0u);
  // Font 4 (24 px bold) is larger than font 1 (12 px) and draws Chinese text.
  EXPECT_GT(w.measureText("赞特远控", 4).cx, w.measureText("赞特远控", 1).cx);
  EXPECT_GT(w.measureText("赞特远控", 1).cx, 0);
}

// Rectangles are in window coordinates. vly_data spans 0 to 344 and vly_contract 344 to 380, which
// together fill the 380-wide panel given in the layout table.
TEST(SkinLayouts, SessionPanelGeometryFollowsItsTable) {
  test::TestWindow w("DeviceControlData.xml");
  ASSERT_NE(w.create(0, "panel", 0, 0), 0u);
  struct Place {
    const char* name;
    ui::Rect pos;  // window coordinates
  } places[] = {
      {"vly_data", {0, 0, 344, 148}},
      {"ctl_Icon", {16, 20, 60, 64}},
      {"lb_PortData", {72, 22, 314, 40}},
      {"lb_Ip", {72, 44, 314, 62}},
      {"hly_data", {16, 80, 328, 129}},
      {"lb_Time", {32, 85, 216, 103}},
      {"btn_close", {272, 95, 312, 115}},
      {"vly_contract", {344, 0, 380, 148}},
      {"btn_contractUp", {344, 0, 378, 64}},
      {"btn_contract", {352, 64, 372, 84}},
      {"btn_contractDown", {344, 84, 378, 148}},
  };
  for (auto& p : places) {
    SCOPED_TRACE(p.name);
    ASSERT_NE(w.findControl(p.name), nullptr);
    EXPECT_EQ(w.findControl(p.name)->pos(), p.pos);
  }
  // The expanded view starts hidden, and the timer label starts at zero.
  EXPECT_FALSE(w.findControl("vly_expand")->isVisible());
  EXPECT_EQ(w.findControl("lb_Time")->text(), "00:00:00");
  EXPECT_EQ(w.findControl("btn_close")->text(), "断开");
}

// The tip label is 18 px tall and placed 10 px down in the 38 px high window, leaving 10 px below
// it. Its font index and colours are the literal values from the layout.
TEST(SkinLayouts, CopyTipLayoutIsAsGiven) {
  test::TestWindow w("copy.xml");
  ASSERT_NE(w.create(0, "copy", 0, 0), 0u);
  ui::Control* tip = w.findControl("lab_tip");
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text(), "连接码已复制");
  EXPECT_EQ(tip->font(), 0);
  EXPECT_EQ(tip->textColor(), 0xFFFFFFFFu);
  EXPECT_EQ(tip->pos(), (ui::Rect{0, 10, 132, 28}));
  EXPECT_EQ(tip->parent()->bkColor(), 0xCC000000u);
}

TEST(SkinLayouts, MainWindowComboItemsAndButtonTexts) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", 0, 0), 0u);
  auto* combo = w.findControl<ui::Combo>("cb_updataSet");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 3);
  // item(1) is the same control object that findControl returns for list_1, so combo items can be
  // found by name as well.
  EXPECT_EQ(combo->item(1), w.findControl("list_1"));
  test::TestWindow setup("setup.xml");
  ASSERT_NE(setup.create(0, "setup", 0, 0), 0u);
  EXPECT_EQ(setup.findControl("btn_test")->text(), "开启代理");
  // The first proxy choice reads HTTP and the second differs from it.
  EXPECT_EQ(setup.findControl<ui::Combo>("cb_agreement")->item(0)->text(), "HTTP");
  EXPECT_NE(setup.findControl<ui::Combo>("cb_agreement")->item(1)->text(), "HTTP");
}

TEST(SkinResources, SkinAndIconAreLinkedIn) {
  // Resources are looked up by type and id together: the same id under another type, or the next
  // id under the same type, yields nothing.
  EXPECT_GT(platform::findResource("RESZIP", 143).size(), 1000u);
  EXPECT_GT(platform::findResource("ICON", 125).size(), 100u);
  EXPECT_TRUE(platform::findResource("RESZIP", 144).empty());
  EXPECT_TRUE(platform::findResource("ICON", 143).empty());
}

// Both the junk bytes and a null pointer with zero length are refused. The skin loaded before
// stays in use and still serves files by forward-slash, backslash or bare name.
TEST(SkinResources, BadArchiveIsRefusedAndTheSkinStays) {
  const char junk[] = "not a zip archive at all";
  EXPECT_FALSE(ui::setSkinZip(junk, sizeof junk));
  EXPECT_FALSE(ui::setSkinZip(nullptr, 0));
  EXPECT_TRUE(ui::readSkinFile("skin/window.xml"));
  EXPECT_TRUE(ui::readSkinFile("skin\\messagebox.xml"));
  EXPECT_TRUE(ui::readSkinFile("copy.xml"));
  // A file the skin does not contain gives an empty result.
  EXPECT_FALSE(ui::readSkinFile("skin/nothing.xml"));
}

// A window whose layout is missing is never created: create returns 0 and isWindow is false.
TEST(SkinResources, MissingLayoutGivesNoWindow) {
  test::TestWindow w("no_such_layout.xml");
  EXPECT_EQ(w.create(0, "missing", 0, 0), 0u);
  EXPECT_FALSE(w.isWindow());
}

}  // namespace
