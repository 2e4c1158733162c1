// Windows deleted or destroyed while their own handlers run: the toolkit
// never touches them afterwards (run under the sanitizers to see it), and the
// handler can tell with a WindowGuard.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

constexpr std::uint32_t kNoClients = ui::WM_USER + 8;  // the main window drops the panel

// What the session panel does on "断开": a confirmation box run modally,
// then the button again.
class Panel : public test::TestWindow {
 public:
  Panel() : TestWindow("DeviceControlData.xml", "DeviceControl") {}
  // Posted while the confirmation is up.
  std::function<void(ui::HWND box)> meanwhile;
  struct Outcome {
    bool returned = false;
    bool stillThere = false;
    int answer = -1;
  };
  Outcome* outcome = nullptr;

 protected:
  void notify(ui::Notify& n) override {
    TestWindow::notify(n);
    if (n.type != ui::NotifyType::kClick || !n.sender || n.sender->name() != "btn_close") return;
    ui::WindowGuard guard(this);
    Outcome* out = outcome;  // a local: |this| may be gone after the box
    n.sender->setEnabled(false);
    test::TestWindow box("messagebox.xml", "messagebox");
    ui::HWND h = box.create(0, "endMessageBox", 0x10CE0000, 0);
    if (meanwhile) meanwhile(h);
    int answer = box.showModal();
    out->returned = true;
    if (!guard) return;
    out->stillThere = true;
    out->answer = answer;
    n.sender->setEnabled(true);
  }
};

// The main window: deletes the panel when told that no client is left.
class Main : public test::TestWindow {
 public:
  Main() : TestWindow("window.xml") {}
  std::unique_ptr<Panel> panel;

 protected:
  ui::LRESULT handleCustomMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l, bool& handled) override {
    if (msg == kNoClients) {
      panel.reset();
      handled = true;
      return 0;
    }
    return TestWindow::handleCustomMessage(msg, w, l, handled);
  }
};

class LifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(main.create(0, "赞特远控_Lite", ui::WS_VISIBLE, 0), 0u);
    main.panel = std::make_unique<Panel>();
    panelHandle = main.panel->create(0, "DeviceControlData", ui::WS_VISIBLE, 0);
    ASSERT_NE(panelHandle, 0u);
    main.panel->outcome = &outcome;
  }
  Main main;
  ui::HWND panelHandle = 0;
  Panel::Outcome outcome;
};

TEST_F(LifetimeTest, PanelDeletedWhileItsConfirmationIsOpen) {
  // The last client leaves while the user still reads "确定结束本次远程服务？".
  main.panel->meanwhile = [this](ui::HWND box) {
    ui::postMessage(main.hwnd(), kNoClients);
    ui::postMessage(box, ui::WM_CLOSE, 1);
  };
  ui::testing::click(main.panel->findControl("btn_close"));
  EXPECT_TRUE(outcome.returned);
  EXPECT_FALSE(outcome.stillThere);
  EXPECT_EQ(main.panel, nullptr);
  EXPECT_FALSE(ui::isWindow(panelHandle));
  ui::testing::processEventsFor(30);  // whatever the toolkit deferred runs now
  EXPECT_TRUE(ui::isWindow(main.hwnd()));
}

TEST_F(LifetimeTest, PanelWhoseWindowIsClosedMeanwhileKeepsItsObject) {
  main.panel->meanwhile = [this](ui::HWND box) {
    ui::postMessage(panelHandle, ui::WM_CLOSE, 1);
    ui::postMessage(box, ui::WM_CLOSE, 1);
  };
  ui::testing::click(main.panel->findControl("btn_close"));
  EXPECT_TRUE(outcome.stillThere);
  EXPECT_FALSE(ui::isWindow(panelHandle));
  EXPECT_TRUE(main.panel->findControl("btn_close")->isEnabled());
}

TEST_F(LifetimeTest, CancelledConfirmationLeavesThePanelUsable) {
  main.panel->meanwhile = [](ui::HWND box) { ui::postMessage(box, ui::WM_CLOSE, 7); };
  ui::testing::click(main.panel->findControl("btn_close"));
  EXPECT_TRUE(outcome.stillThere);
  EXPECT_EQ(outcome.answer, 7);
  EXPECT_TRUE(main.panel->findControl("btn_close")->isEnabled());
  EXPECT_TRUE(main.panel->sawNote("click", "btn_close"));
}

TEST(Lifetime, AHandlerMayDeleteItsOwnWindowObjectOnAnyNotification) {
  // The toolkit is still inside the control that reported when the handler
  // deletes the window object.
  struct SelfDeleting : test::TestWindow {
    SelfDeleting() : TestWindow("setup.xml") {}
    std::string deleteOn;
    bool* deleted = nullptr;
    ~SelfDeleting() override { *deleted = true; }
    void notify(ui::Notify& n) override {
      if (ui::notifyTypeName(n.type) == deleteOn) delete this;
    }
  };
  struct Case {
    const char* type;
    std::function<void(SelfDeleting*)> act;
  } cases[] = {
      {"click", [](SelfDeleting* w) { ui::testing::click(w->findControl("btn_test")); }},
      // The sibling's deselection is reported first, in the middle of the group walk.
      {"selectchanged",
       [](SelfDeleting* w) {
         w->findControl<ui::Option>("opt_check2")->selected(true, false);
         ui::testing::click(w->findControl("opt_check3"));
       }},
      {"itemselect", [](SelfDeleting* w) { ui::testing::pickItem(w->findControl<ui::Combo>("cb_agreement"), 1); }},
      {"textchanged", [](SelfDeleting* w) { ui::testing::typeText(w->findControl<ui::Edit>("et_port"), "8"); }},
      {"killfocus",
       [](SelfDeleting* w) {
         ui::testing::click(w->findControl("et_port"));
         ui::testing::click(w->findControl("btn_test"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    bool deleted = false;
    auto* w = new SelfDeleting;
    w->deleted = &deleted;
    ui::HWND h = w->create(0, "self", ui::WS_VISIBLE, 0);
    ASSERT_NE(h, 0u);
    w->deleteOn = c.type;
    c.act(w);
    ASSERT_TRUE(ui::testing::processUntil([&] { return deleted; }));
    EXPECT_FALSE(ui::isWindow(h));
    ui::testing::processEventsFor(20);
  }
}

TEST(Lifetime, GuardTellsWhetherTheObjectExists) {
  auto w = std::make_unique<test::TestWindow>("copy.xml");
  ui::WindowGuard guard(w.get());
  EXPECT_TRUE(guard);
  w->create(0, "guarded", 0, 0);
  w->destroy();
  EXPECT_TRUE(guard) << "the window is gone, the object is not";
  w.reset();
  EXPECT_FALSE(guard);
  EXPECT_FALSE(ui::WindowGuard(nullptr));
}

}  // namespace
