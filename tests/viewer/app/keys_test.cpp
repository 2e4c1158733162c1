// Keys typed into the remote screen reach the core as X keysyms, press and
// release, and the Send keys menu sends what the local desktop would keep.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include "peer/key_code.h"
#include "tests/viewer/app/viewer_harness.h"
#include "viewer/app/key_mapping.h"
#include "viewer/app/remote_view.h"

namespace {

namespace ks = peer::keysym;
using viewer::ui::KeyStroke;
using Strokes = std::vector<KeyStroke>;

// One tap of a key: a press, then a release of the same keysym.
Strokes click(uint32_t keysym) { return {{keysym, true}, {keysym, false}}; }

// Joins stroke lists in typing order; click('H') + click('i') gives four strokes: +H, -H, +i, -i.
Strokes operator+(Strokes a, const Strokes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Renders strokes as text like "+0x48 -0x48 ", so comparing two strings shows the whole sequence
// when a test fails.
std::string describe(const Strokes& strokes) {
  std::string text;
  // Sign, "0x", eight hex digits and a blank fit in 32 bytes; snprintf truncates rather than
  // overrun.
  char buffer[32];
  for (const KeyStroke& s : strokes) {
    std::snprintf(buffer, sizeof buffer, "%s0x%x ", s.pressed ? "+" : "-", s.keysym);
    text += buffer;
  }
  return text;
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = harness_.open();
    ASSERT_NE(window_, nullptr);
    view_ = window_->remoteView();
    // The offscreen platform's native key is no keysym; what a Wayland or
    // other non-X session would give.
    view_->setNativeKeysyms(false);
    view_->setFocus();
    test::settle();
    ASSERT_TRUE(view_->hasFocus());
    // Read after open(), because control() is null until the factory has made the first attempt's
    // control.
    control_ = harness_.sessions.control();
  }
  // Sends a key event as the window system would not (not spontaneous), so
  // shortcuts get their chance first, as for a real key.
  void sendNonSpontaneous(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // The event lives on the stack, and sendEvent delivers it before returning, so it need not
    // outlive the call.
    QKeyEvent event(type, key, modifiers, text);
    QApplication::sendEvent(view_, &event);
  }

  test::ViewerHarness harness_;
  viewer::ui::SessionWindow* window_ = nullptr;
  viewer::ui::RemoteView* view_ = nullptr;
  std::shared_ptr<test::ControlCalls> control_;
};

TEST_F(KeysTest, TypedKeysAreSentAsKeysymsPressAndRelease) {
  const struct {
    const char* what;
    std::function<void(QWidget*)> type;
    Strokes expected;
  } cases[] = {
      {"text", [](QWidget* w) { QTest::keyClicks(w, QStringLiteral("Hi!")); }, click('H') + click('i') + click('!')},
      {"shift and a capital",
       [](QWidget* w) { QTest::sendKeyEvent(QTest::Click, w, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier); },
       Strokes{{ks::kShiftL, true}, {'A', true}, {'A', false}, {ks::kShiftL, false}}},
      {"ctrl and a letter (its text is a control character)",
       [](QWidget* w) { QTest::sendKeyEvent(QTest::Click, w, Qt::Key_C, QString(QChar(0x03)), Qt::ControlModifier); },
       Strokes{{ks::kControlL, true}, {'c', true}, {'c', false}, {ks::kControlL, false}}},
      {"Return", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, click(ks::kReturn)},
      {"keypad Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier); }, click(ks::kKpEnter)},
      {"F1, F5, F12",
       [](QWidget* w) {
         QTest::keyClick(w, Qt::Key_F1);
         // F5 is expected as kF1 + 4, which holds only while the F keysyms are consecutive.
         QTest::keyClick(w, Qt::Key_F5);
         QTest::keyClick(w, Qt::Key_F12);
       },
       click(ks::kF1) + click(ks::kF1 + 4) + click(ks::kF12)},
      {"arrows",
       [](QWidget* w) {
         QTest::keyClick(w, Qt::Key_Left);
         QTest::keyClick(w, Qt::Key_Up);
         QTest::keyClick(w, Qt::Key_Right);
         QTest::keyClick(w, Qt::Key_Down);
       },
       click(ks::kLeft) + click(ks::kUp) + click(ks::kRight) + click(ks::kDown)},
      {"Tab stays in the view", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Tab); }, click(ks::kTab)},
      {"Escape, Backspace, Delete, Home",
       [](QWidget* w) {
         QTest::keyClick(w, Qt::Key_Escape);
         QTest::keyClick(w, Qt::Key_Backspace);
         QTest::keyClick(w, Qt::Key_Delete);
         QTest::keyClick(w, Qt::Key_Home);
       },
       click(ks::kEscape) + click(ks::kBackSpace) + click(ks::kDelete) + click(ks::kHome)},
      {"a Chinese character from an input method",
       [](QWidget* w) {
         // Key code 0 with only text, as an input method commits a character; the expected keysym
         // is kUnicodeOffset plus the code point 0x4e2d.
         QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("中"));
         QApplication::sendEvent(w, &press);
         QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QStringLiteral("中"));
         QApplication::sendEvent(w, &release);
       },
       click(ks::kUnicodeOffset + 0x4e2d)},
      {"a character beyond the basic plane",
       [](QWidget* w) { QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QStringLiteral("😀"), Qt::NoModifier); },
       click(ks::kUnicodeOffset + 0x1f600)},
      {"Latin-1 é", [](QWidget* w) { QTest::sendKeyEvent(QTest::Click, w, Qt::Key_Eacute, QStringLiteral("é"), {}); },
       click(0xe9)},
  };
  for (const auto& c : cases) {
    // control_ is shared by all cases, so each case clears it and compares only its own strokes.
    control_->keys.clear();
    c.type(view_);
    EXPECT_EQ(describe(control_->keys), describe(c.expected)) << c.what;
    // Tab especially would move the focus to the next widget if the view let Qt handle it.
    EXPECT_TRUE(view_->hasFocus()) << c.what << " moved the focus";
  }
}

TEST_F(KeysTest, AHeldKeyRepeatsItsPressAndReleasesUnderThePressKeysym) {
  QTest::sendKeyEvent(QTest::Press, view_, Qt::Key_A, QStringLiteral("a"), Qt::NoModifier);
  // The fifth argument marks the event as autorepeat. The expected strokes show that a repeated
  // press is passed on, giving 'a' pressed twice, while the autorepeat release is dropped.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
  QApplication::sendEvent(view_, &repeat);
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
  QApplication::sendEvent(view_, &repeatRelease);
  // Shift came down meanwhile: the release's text is "A", the PC pressed 'a'.
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
  QApplication::sendEvent(view_, &release);
  // The last release goes out as 'a', the keysym recorded at press, not as 'A' from its own text,
  // so the PC gets a release for the key it saw pressed.
  EXPECT_EQ(describe(control_->keys), describe({{'a', true}, {'a', true}, {'a', false}}));
}

TEST_F(KeysTest, KeysHeldWhenTheFocusLeavesAreReleasedOnThePc) {
  QTest::keyPress(view_, Qt::Key_Control);
  QTest::sendKeyEvent(QTest::Press, view_, Qt::Key_X, QStringLiteral("x"), Qt::ControlModifier);
  // Cleared after both presses, so only the releases caused by the focus loss are counted.
  control_->keys.clear();
  view_->clearFocus();
  test::settle();
  Strokes released = control_->keys;
  // The release order is not what is tested; sorting by keysym lets the expected list be written
  // in ascending keysym order.
  std::sort(released.begin(), released.end(),
            [](const KeyStroke& a, const KeyStroke& b) { return a.keysym < b.keysym; });
  EXPECT_EQ(describe(released), describe({{'x', false}, {ks::kControlL, false}}));
}

TEST_F(KeysTest, TheViewersShortcutsLeaveThePcsKeysAloneButF11TogglesFullScreen) {
  // Alt+S would open the Session menu; it goes to the PC instead.
  sendNonSpontaneous(QEvent::KeyPress, Qt::Key_S, Qt::AltModifier, QStringLiteral("s"));
  sendNonSpontaneous(QEvent::KeyRelease, Qt::Key_S, Qt::AltModifier, QStringLiteral("s"));
  EXPECT_EQ(describe(control_->keys), describe(click('s')));
  // No popup confirms that Alt+S went only to the PC and did not also open the Session menu.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  control_->keys.clear();
  ASSERT_FALSE(window_->fullScreenAction()->isChecked());
  // F11 is the viewer shortcut that stays: it checks the full-screen action, and the PC gets no
  // stroke for it.
  sendNonSpontaneous(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier, QString());
  test::settle();
  EXPECT_TRUE(window_->fullScreenAction()->isChecked());
  EXPECT_TRUE(window_->isFullScreen());
  EXPECT_TRUE(control_->keys.empty()) << describe(control_->keys);
  // Triggering the action again must leave full screen, so the toggle works in both directions.
  window_->fullScreenAction()->trigger();
  test::settle();
  EXPECT_FALSE(window_->isFullScreen());
}

TEST_F(KeysTest, SendKeysMenuSendsEachCombinationInOrder) {
  const QList<QAction*> actions = window_->keysMenu()->actions();
  // expected is indexed by menu position, so the menu must hold exactly these five actions in this
  // order.
  ASSERT_EQ(actions.size(), 5);
  // Modifiers are pressed first and released in reverse order; kF1 + 3 stands for F4, again
  // assuming consecutive F keysyms.
  const Strokes expected[] = {
      {{ks::kControlL, true},
       {ks::kAltL, true},
       {ks::kDelete, true},
       {ks::kDelete, false},
       {ks::kAltL, false},
       {ks::kControlL, false}},
      click(ks::kSuperL),
      {{ks::kAltL, true}, {ks::kTab, true}, {ks::kTab, false}, {ks::kAltL, false}},
      {{ks::kAltL, true}, {ks::kF1 + 3, true}, {ks::kF1 + 3, false}, {ks::kAltL, false}},
      click(ks::kPrint),
  };
  for (int i = 0; i < actions.size(); ++i) {
    control_->keys.clear();
    actions[i]->trigger();
    EXPECT_EQ(describe(control_->keys), describe(expected[i])) << actions[i]->text().toStdString();
  }
  // Only the first label is checked, pinning the entry users look for by name.
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Ctrl+Alt+Del"));
}

// A plain test: keysymForKeyEvent is called directly, and its second argument says whether the
// event's native key is to be taken as a keysym.
TEST(KeyMappingTest, NativeKeysymsAreTakenAsTheyAreOnX11) {
  // On xcb, nativeVirtualKey is the keysym: Shift_R stays right-handed and a
  // dead key keeps its own symbol.
  const struct {
    int qtKey;
    quint32 native;
    uint32_t expected;
  } cases[] = {{Qt::Key_Shift, 0xffe2, 0xffe2}, {Qt::Key_Dead_Acute, 0xfe51, 0xfe51}, {Qt::Key_A, 0x61, 0x61}};
  for (const auto& c : cases) {
    // The arguments after the text are native scan code 0, native virtual key and native modifiers
    // 0; only the virtual key carries the keysym.
    QKeyEvent event(QEvent::KeyPress, c.qtKey, Qt::NoModifier, 0, c.native, 0);
    EXPECT_EQ(viewer::ui::keysymForKeyEvent(event, true), c.expected);
  }
  // Without native keysyms the same Shift is the left one.
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0, 0xffe2, 0);
  // With native keysyms off, only the Qt key is used, and it does not tell Shift_R from Shift_L,
  // so 0xffe2 is ignored and the left one is sent.
  EXPECT_EQ(viewer::ui::keysymForKeyEvent(shift, false), ks::kShiftL);
  // A key that types nothing the PC knows is not sent.
  QKeyEvent unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier);
  EXPECT_EQ(viewer::ui::keysymForKeyEvent(unknown, false), ks::kNoSymbol);
}

}  // namespace
