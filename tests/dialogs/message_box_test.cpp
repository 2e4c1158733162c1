/*
 * Checks the message box dialogs and the small tip windows, mostly by running each box modally and
 * answering it from a timer. WhileModal holds the one pending action, and the fixture's
 * duringModal arms a timer on an owner window. The timer's tick fires inside the box's modal run,
 * finds the box and acts on it, which lets the blocked call return. Other cases create a
 * CMessageBox directly and inspect its controls after setup. SetUp fixes the work area and records
 * opened URLs, and TearDown undoes both along with the copy-tip layout choice.
 */
#include "dialogs/message_box.h"

#include <gtest/gtest.h>

#include <functional>

#include "dialogs/tool_tip.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace dialogs {

namespace {

// Runs |act| on the box titled "MessageBox" once it is up (from inside the
// modal run).
struct WhileModal {
  std::function<void(CMessageBox*)> act;
  // Polls until a "messagebox" window titled "MessageBox" exists and an action is armed; until
  // then each tick does nothing.
  static void tick(ui::HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
    ui::HWND box = ui::findWindow("messagebox", "MessageBox");
    if (!box || !current) return;
    // The action is taken out and current cleared before it runs, because the action may close the
    // box or start a nested modal run while the timer keeps firing; the later ticks then find
    // nothing to do.
    auto f = std::move(current->act);
    current = nullptr;
    if (f) f(static_cast<CMessageBox*>(ui::windowFromHandle(box)));
  }
  // Points at the running fixture's pending_, set by duringModal.
  static inline WhileModal* current = nullptr;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed 1920x1040 work area makes centred positions exact numbers.
    ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});
    ASSERT_NE(owner_.create(0, "owner", 0, 0), 0u);
    opened_.clear();
    // Opened links are recorded here instead of being opened.
    ui::setUrlOpenerForTesting([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    ui::setUrlOpenerForTesting(nullptr);
    ui::setWorkAreaForTesting(ui::Rect{});
    // Reset here too, so a case that fails midway does not leave later boxes on the copy layout.
    setUseCopyTipLayout(false);
  }
  // Arms a timer on the owner that acts on the box during its modal run.
  void duringModal(std::function<void(CMessageBox*)> act) {
    pending_.act = std::move(act);
    WhileModal::current = &pending_;
    // Must be armed before the modal call, which does not return until the box is answered.
    ui::setTimer(owner_.hwnd(), 77, 10, WhileModal::tick);
  }

  struct Owner : ui::WindowImplBase {
    std::string windowClassName() const override { return "Owner"; }
    std::string skinFile() const override { return "copy.xml"; }
  } owner_;
  WhileModal pending_;
  std::vector<std::string> opened_;
};

TEST_F(MessageBoxTest, ConfirmBoxAnswersByButton) {
  struct Case {
    const char* button;
    int result;
  } cases[] = {{"btn_ok", 6}, {"btn_no", 7}, {"btn_close", 7}};
  for (auto c : cases) {
    SCOPED_TRACE(c.button);
    // Capturing c by reference is fine: the action runs inside confirmBox in this same iteration.
    duringModal([&](CMessageBox* box) {
      EXPECT_EQ(box->findControl("btn_ok")->text(), "确认");
      EXPECT_EQ(box->findControl("btn_no")->text(), "取消");
      ui::testing::click(box->findControl(c.button));
    });
    EXPECT_EQ(confirmBox(owner_.hwnd(), "确定要退出吗？", "退出", 4), c.result);
    // By the time confirmBox returns, the box window is gone.
    EXPECT_EQ(ui::findWindow("", "MessageBox"), 0u);
  }
}

TEST_F(MessageBoxTest, KindZeroCrossGivesCloseAndOneButton) {
  CMessageBox box;
  ASSERT_NE(box.create(0, "MessageBox", 0x10CE0000, 0, 0, 0, 400, 200), 0u);
  box.setup("资源文件加载失败。", "温馨提示", 0, "好的");
  EXPECT_FALSE(box.findControl("btn_no")->isVisible());
  EXPECT_EQ(box.findControl("btn_ok")->text(), "好的");
  EXPECT_EQ(box.findControl("btn_ok")->padding(), (ui::Rect{332, 0, 0, 0}));
  EXPECT_EQ(box.findControl("lab_icon")->bkImage(), "file='image_remind_24x24@2x.png'");
  EXPECT_EQ(box.findControl("txt_tips")->text(), "资源文件加载失败。");
  EXPECT_EQ(box.findControl("lab_title")->text(), "温馨提示");
  box.centerWindow();
  duringModal([](CMessageBox* b) { ui::testing::click(b->findControl("btn_close")); });
  box.showModal();
  // With kind 0 the close button gives 8, whereas with kind 4 it gives the same 7 as btn_no.
  EXPECT_EQ(box.result(), 8);
}

TEST_F(MessageBoxTest, ClosedFromOutsideLeavesResultZero) {
  CMessageBox box;
  ui::HWND h = box.create(0, "MessageBox", 0x10CE0000, 0, 0, 0, 400, 200);
  box.setup("x", "y", 4);
  // WM_CLOSE closes the box without any button, so no result is set.
  duringModal([h](CMessageBox*) { ui::postMessage(h, ui::WM_CLOSE, 0, 0); });
  box.showModal();
  EXPECT_EQ(box.result(), 0);
}

TEST_F(MessageBoxTest, LinkBoxIsPlacedInTheMiddleAndKeepsItsSizeWhenCentred) {
  CMessageBox box;
  // Set before create, since the link box chooses its size while being set up.
  box.setLink("https://example.invalid/pro_remote.html");
  ASSERT_NE(box.create(0, "MessageBox", 0x10CE0000, 0, 0, 0, 400, 200), 0u);
  box.setup("当前版本过低", "版本更新", 1, "好的", "", "立即下载");
  // The 420x172 box is centred in the work area: (1920 - 420) / 2 = 750 and (1040 - 172) / 2 =
  // 434.
  EXPECT_EQ(box.windowRect(), (ui::Rect{750, 434, 750 + 420, 434 + 172}));
  box.centerWindow();
  EXPECT_EQ(box.windowRect().width(), 420);
  EXPECT_EQ(box.windowRect().height(), 172);
  EXPECT_FALSE(box.findControl("btn_no")->isVisible());
  EXPECT_FALSE(box.findControl("setHideHVor")->isVisible());
  EXPECT_TRUE(box.findControl("btn_link")->isVisible());
  EXPECT_EQ(box.findControl("btn_link")->text(), "立即下载");
  EXPECT_EQ(box.findControl("btn_ok")->padding(), (ui::Rect{228, 0, 0, 0}));
  // The buttons stay inside the smaller box.
  EXPECT_LE(box.findControl("btn_ok")->pos().right, 420);
  EXPECT_LE(box.findControl("btn_ok")->pos().bottom, 172);
}

TEST_F(MessageBoxTest, LinkButtonOpensThePageAndKeepsTheBoxOpen) {
  duringModal([this](CMessageBox* box) {
    ui::testing::click(box->findControl("btn_link"));
    // The link click opens the page but does not end the modal run; btn_ok then ends it.
    EXPECT_TRUE(box->isWindow());
    EXPECT_NE(ui::findWindow("", "MessageBox"), 0u);
    ASSERT_EQ(opened_.size(), 1u);
    ui::testing::click(box->findControl("btn_ok"));
  });
  EXPECT_EQ(showVersionTooLowDialog(owner_.hwnd()), 6);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], kDownloadPageUrl);
  EXPECT_NE(opened_[0].find("https://"), std::string::npos);
  EXPECT_NE(opened_[0].find("/pro_remote.html"), std::string::npos);
}

TEST_F(MessageBoxTest, IconsByKind) {
  struct Case {
    int kind;
    bool remind;
    const char* icon;
  } cases[] = {{4, false, "file='image_question_24x24@2x.png'"},
               {4, true, "file='image_remind_24x24@2x.png'"},
               {1, false, "file='image_remind_24x24@2x.png'"}};
  for (auto c : cases) {
    CMessageBox box;
    // Set before create, and it matters only for kind 4: kind 1 shows the remind icon either way.
    box.setRemindIcon(c.remind);
    ASSERT_NE(box.create(0, "proxyMessageBox", 0x10CE0000, 0, 0, 0, 400, 200), 0u);
    box.setup("请填写正确的代理信息", "设置", c.kind, "确认", "取消");
    EXPECT_EQ(box.findControl("lab_icon")->bkImage(), c.icon) << c.kind << c.remind;
  }
}

TEST_F(MessageBoxTest, CaptionDoubleClickIsSwallowed) {
  CMessageBox box;
  ui::HWND h = box.create(0, "MessageBox", 0x10CE0000, 0, 0, 0, 400, 200);
  box.setup("x", "y", 4);
  ui::Rect before = box.windowRect();
  // The point lies in the caption strip, so a double-click there would normally maximise or
  // restore.
  ui::testing::doubleClickAt(&box, ui::Point{100, 10});
  ui::testing::processEventsFor(20);
  EXPECT_TRUE(ui::isWindow(h));
  EXPECT_EQ(box.windowRect(), before);
  EXPECT_EQ(box.handleMessage(ui::WM_NCLBUTTONDBLCLK, 2, 0), 0);
}

TEST_F(MessageBoxTest, CopyTipFreesItselfAndTheNextBoxUsesTheOrdinaryLayout) {
  // The tip is a heap object owned by its window; only the handle comes back.
  ui::HWND tip = showCopyTipBox(owner_.hwnd(), "连接密码已刷新");
  ASSERT_NE(tip, 0u);
  auto* tipBox = static_cast<CMessageBox*>(ui::windowFromHandle(tip));
  EXPECT_EQ(tipBox->layoutFile(), "copy.xml");
  EXPECT_EQ(tipBox->findControl("lab_tip")->text(), "连接密码已刷新");
  EXPECT_EQ(ui::findWindow("", "CopyMessageBox"), tip);
  EXPECT_TRUE(useCopyTipLayout());

  duringModal([](CMessageBox* box) {
    // While the tip lives, a box made by confirmBox still uses the ordinary layout.
    EXPECT_EQ(box->layoutFile(), "messagebox.xml");
    EXPECT_NE(box->findControl("btn_ok"), nullptr);
    ui::testing::click(box->findControl("btn_ok"));
  });
  EXPECT_EQ(confirmBox(owner_.hwnd(), "确定要退出吗？", "退出", 4), 6);

  // The tip's timer closes it; the object goes with its window (ASan checks).
  ui::postMessage(tip, ui::WM_CLOSE, 0, 0);
  // When the window goes, the tip object is freed with it.
  ASSERT_TRUE(ui::testing::processUntil([&] { return !ui::isWindow(tip); }));
  EXPECT_EQ(ui::findWindow("", "CopyMessageBox"), 0u);
}

TEST_F(MessageBoxTest, DestructorClearsTheCopyTipChoice) {
  setUseCopyTipLayout(true);
  {
    CMessageBox box;
    // With the copy-tip choice set, the next box loads copy.xml and is 132 wide.
    ASSERT_NE(box.create(0, "CopyMessageBox", 0x90000000, 0x88), 0u);
    EXPECT_EQ(box.layoutFile(), "copy.xml");
    EXPECT_EQ(box.windowRect().width(), 132);
  }
  // The box's destructor cleared the choice.
  EXPECT_FALSE(useCopyTipLayout());
}

TEST_F(MessageBoxTest, ToolTipHidesOnCloseAndFreesItself) {
  ui::HWND h = showToolTip(owner_.hwnd(), 100, 120);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(ui::findWindow("ToolTip", "ToolTip"), h);
  auto* tip = ui::windowFromHandle(h);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_NE(tip->findControl("lab_tip"), nullptr);
  EXPECT_NE(tip->findControl("lab_tip1"), nullptr);
  ui::postMessage(h, ui::WM_CLOSE, 0, 0);
  // Closing frees the tooltip; the test only waits for its window to vanish.
  ASSERT_TRUE(ui::testing::processUntil([&] { return !ui::isWindow(h); }));
}

}  // namespace

}  // namespace dialogs
