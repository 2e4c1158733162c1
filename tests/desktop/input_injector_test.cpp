#include "desktop/input_injector.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/x11_display.h"
#include "peer/key_code.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_server.h"

namespace desktop {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// What an application sees: a window over the whole screen with the input
// focus, recording the key, button and motion events it gets. Key presses
// are turned into text the way a toolkit does: the keycode and the event's
// modifier state through the keyboard's current keymap.
class InputRecorder {
 public:
  struct Event {
    uint8_t type = 0;    // XCB_KEY_PRESS, XCB_BUTTON_RELEASE, ...
    uint8_t detail = 0;  // keycode or button
    int x = 0, y = 0;    // root position (motion)
  };

  static std::unique_ptr<InputRecorder> open(const std::string& display) {
    std::unique_ptr<InputRecorder> recorder(new InputRecorder);
    recorder->connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(recorder->connection_)) return nullptr;
    xcb_connection_t* c = recorder->connection_;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    recorder->window_ = xcb_generate_id(c);
    const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, recorder->window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, recorder->window_);
    xcb_flush(c);
    // The focus can go to a window only once it is viewable.
    bool mapped = false;
    test::waitUntil([&] {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) mapped = true;
        free(event);
      }
      return mapped;
    });
    if (!mapped) return nullptr;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, recorder->window_, XCB_CURRENT_TIME);
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      return nullptr;
    }
    recorder->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!recorder->reloadKeymap()) return nullptr;
    return recorder;
  }

  ~InputRecorder() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
    if (connection_) xcb_disconnect(connection_);
  }

  // Reads the keymap as it is now (after a layout change, or when a key
  // without symbols arrives: the injector bound one for the moment).
  bool reloadKeymap() {
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection_);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap_);
    return state_ != nullptr;
  }

  void poll() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        events_.push_back({type, key->detail, key->root_x, key->root_y});
        if (type == XCB_KEY_PRESS) text_ += translate(key->detail, key->state);
      } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        const auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
        events_.push_back({type, button->detail, button->root_x, button->root_y});
      } else if (type == XCB_MOTION_NOTIFY) {
        const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        events_.push_back({type, 0, motion->root_x, motion->root_y});
      }
      free(event);
    }
  }

  // Polls until |count| events of the kinds in |types| arrived (or time runs out).
  std::vector<Event> waitForEvents(size_t count, std::initializer_list<uint8_t> types) {
    std::vector<Event> matching;
    test::waitUntil([&] {
      poll();
      matching.clear();
      for (const Event& event : events_) {
        if (std::find(types.begin(), types.end(), event.type) != types.end()) matching.push_back(event);
      }
      return matching.size() >= count;
    });
    return matching;
  }

  bool waitForText(const std::string& expected) {
    return test::waitUntil([&] {
      poll();
      return text_.size() >= expected.size();
    });
  }

  const std::string& text() const { return text_; }
  const std::vector<Event>& events() const { return events_; }
  void clear() {
    events_.clear();
    text_.clear();
  }
  // For keys whose binding changes between presses (a spare keycode reused).
  void reloadOnEveryKey() { reloadOnEveryKey_ = true; }
  xkb_keymap* keymap() const { return keymap_; }
  xcb_connection_t* connection() const { return connection_; }

  // Whether any key of the current keymap carries |keysym|.
  bool keymapHas(xkb_keysym_t keysym) const {
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
      for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(keymap_, key); ++layout) {
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap_, key, layout); ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms);
          if (std::find(syms, syms + count, keysym) != syms + count) return true;
        }
      }
    }
    return false;
  }

 private:
  InputRecorder() = default;

  std::string translate(xcb_keycode_t keycode, uint16_t state) {
    // A key the keymap read earlier has no symbols for: a binding made since.
    if (reloadOnEveryKey_ || xkb_keymap_num_layouts_for_key(keymap_, keycode) == 0) reloadKeymap();
    // The core state: modifiers in the low byte, the XKB group in bits 13-14.
    xkb_state_update_mask(state_, state & 0xff, 0, 0, 0, 0, (state >> 13) & 3);
    char buffer[16] = {};
    xkb_state_key_get_utf8(state_, keycode, buffer, sizeof buffer);
    return buffer;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  std::vector<Event> events_;
  std::string text_;
  bool reloadOnEveryKey_ = false;
};

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    char buffer[8] = {};
    xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), buffer, sizeof buffer);
    out += buffer;
  }
  return out;
}

class InputInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(xvfb_.start(&why)) << why;
    std::string error;
    display_ = X11Display::open(xvfb_.display().c_str(), &error);
    ASSERT_TRUE(display_) << error;
    injector_ = InputInjector::create(display_.get(), &error);
    ASSERT_TRUE(injector_) << error;
    recorder_ = InputRecorder::open(xvfb_.display());
    ASSERT_TRUE(recorder_);
  }

  void TearDown() override {
    injector_.reset();
    recorder_.reset();
    display_.reset();
  }

  // Switches the server's layout the way a user does, and waits until the
  // injector heard of it.
  void setLayout(const std::string& layout) {
    const uint64_t before = injector_->keymapChanges();
    test::CommandResult result = test::runCommand({"/usr/bin/setxkbmap", "-display", xvfb_.display(), layout});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(test::waitUntil([&] {
      display_->dispatch();
      return injector_->keymapChanges() > before;
    }));
    ASSERT_TRUE(recorder_->reloadKeymap());
  }

  void typeText(const std::u32string& text) {
    for (char32_t c : text) {
      const uint32_t keysym = peer::keysymForCodePoint(c);
      EXPECT_TRUE(injector_->key(keysym, true)) << std::hex << keysym;
      EXPECT_TRUE(injector_->key(keysym, false)) << std::hex << keysym;
    }
  }

  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<X11Display> display_;
  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<InputRecorder> recorder_;
};

TEST_F(InputInjectorTest, MovesThePointerToRootPositionsClampedToTheScreen) {
  struct Case {
    int x, y;
    int expectX, expectY;
  };
  const Case cases[] = {
      {10, 20, 10, 20},
      {639, 479, 639, 479},
      {320, 240, 320, 240},
      // Beyond the screen and beyond 16 bits: the edge, never a wrapped value.
      {100000, 5, kWidth - 1, 5},
      {INT_MAX, INT_MAX, kWidth - 1, kHeight - 1},
      {-1, 30, 0, 30},
      {INT_MIN, INT_MIN, 0, 0},
      {70000, 65536 + 10, kWidth - 1, kHeight - 1},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    injector_->moveMouse(c.x, c.y);
    std::vector<InputRecorder::Event> motions = recorder_->waitForEvents(++expected, {XCB_MOTION_NOTIFY});
    ASSERT_EQ(motions.size(), expected) << c.x << "," << c.y;
    EXPECT_EQ(motions.back().x, c.expectX) << c.x << "," << c.y;
    EXPECT_EQ(motions.back().y, c.expectY) << c.x << "," << c.y;
  }
}

TEST_F(InputInjectorTest, ButtonsPressAndReleaseOnChangesAndTheWheelClicks) {
  struct Step {
    uint32_t mask;
    std::vector<std::pair<uint8_t, uint8_t>> events;  // type, button
  };
  constexpr uint8_t kDown = XCB_BUTTON_PRESS;
  constexpr uint8_t kUp = XCB_BUTTON_RELEASE;
  const Step steps[] = {
      {1, {{kDown, 1}}},
      {1, {}},  // unchanged: nothing
      {0, {{kUp, 1}}},
      {4, {{kDown, 3}}},
      {0, {{kUp, 3}}},
      {2, {{kDown, 2}}},
      {0, {{kUp, 2}}},
      {8, {{kDown, 4}, {kUp, 4}}},
      {16, {{kDown, 5}, {kUp, 5}}},
      // Left held while the wheel turns (a drag that scrolls), then let go
      // together with an unknown bit that must not count.
      {1 | 8, {{kDown, 1}, {kDown, 4}, {kUp, 4}}},
      {0x100, {{kUp, 1}}},
  };
  injector_->moveMouse(50, 50);
  size_t total = 0;
  for (const Step& step : steps) {
    injector_->setButtons(step.mask);
    total += step.events.size();
    // A motion after each step marks where the step's events end.
    injector_->moveMouse(60 + static_cast<int>(&step - steps), 50);
    std::vector<InputRecorder::Event> all = recorder_->waitForEvents(
        total + (&step - steps) + 2, {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_MOTION_NOTIFY});
    std::vector<std::pair<uint8_t, uint8_t>> buttons;
    for (const auto& event : all) {
      if (event.type != XCB_MOTION_NOTIFY) buttons.emplace_back(event.type, event.detail);
    }
    ASSERT_EQ(buttons.size(), total) << "mask " << step.mask;
    std::vector<std::pair<uint8_t, uint8_t>> tail(buttons.end() - static_cast<long>(step.events.size()), buttons.end());
    EXPECT_EQ(tail, step.events) << "mask " << step.mask;
  }
}

struct TypingCase {
  const char* name;
  const char* layout;
  std::vector<uint32_t> held;  // modifiers the peer holds while typing
  std::u32string text;
  std::u32string expected;
  bool capsLock = false;  // the host's Caps Lock on while typing
};

class InputInjectorTyping : public InputInjectorTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(InputInjectorTyping, TextArrivesAsTypedOnTheLiveLayout) {
  const TypingCase& c = GetParam();
  if (std::string(c.layout) != "us") {
    ASSERT_NO_FATAL_FAILURE(setLayout(c.layout));
  }
  if (c.capsLock) {
    ASSERT_TRUE(injector_->key(peer::keysym::kCapsLock, true));
    ASSERT_TRUE(injector_->key(peer::keysym::kCapsLock, false));
  }
  for (uint32_t modifier : c.held) ASSERT_TRUE(injector_->key(modifier, true));
  typeText(c.text);
  for (uint32_t modifier : c.held) ASSERT_TRUE(injector_->key(modifier, false));
  const std::string expected = utf8(c.expected);
  recorder_->waitForText(expected);
  EXPECT_EQ(recorder_->text(), expected);
  // Every key went up again: as many releases as presses.
  injector_->moveMouse(1, 1);
  recorder_->waitForEvents(1, {XCB_MOTION_NOTIFY});
  size_t presses = 0, releases = 0;
  for (const auto& event : recorder_->events()) {
    presses += event.type == XCB_KEY_PRESS;
    releases += event.type == XCB_KEY_RELEASE;
  }
  EXPECT_EQ(presses, releases);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InputInjectorTyping,
    ::testing::Values(TypingCase{"UsText", "us", {}, U"Hello, World! 123", U"Hello, World! 123"},
                      // The peer's Shift is lifted for characters that need none here.
                      TypingCase{"UsShiftHeld", "us", {peer::keysym::kShiftL}, U"1a!A", U"1a!A"},
                      // Caps Lock on at the host: Shift is added where it would turn a
                      // letter back to what the peer typed.
                      TypingCase{"UsCapsLock", "us", {}, U"aA1!", U"aA1!", true},
                      TypingCase{"GermanCapsLockShiftHeld", "de", {peer::keysym::kShiftL}, U"äÄ@", U"äÄ@", true},
                      // German: umlauts on their own keys, @ and € on AltGr, y and z swapped
                      // (the keymap of the moment is used, not the one at start).
                      TypingCase{"GermanText", "de", {}, U"zyZY äöüß@€", U"zyZY äöüß@€"},
                      TypingCase{"GermanShiftHeld", "de", {peer::keysym::kShiftL}, U"@Z", U"@Z"},
                      // Characters the layout lacks go through a spare keycode.
                      TypingCase{"UsMissingCharacters", "us", {}, U"ж✓Жa✓", U"ж✓Жa✓"},
                      TypingCase{"GermanMissingCharacters", "de", {peer::keysym::kShiftL}, U"жß", U"жß"}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(InputInjectorTest, SpareKeycodesAreGivenBackWhenTheInjectorGoes) {
  typeText(U"ж");
  ASSERT_TRUE(recorder_->waitForText(utf8(U"ж")));
  EXPECT_EQ(recorder_->text(), utf8(U"ж"));
  ASSERT_TRUE(recorder_->reloadKeymap());
  EXPECT_TRUE(recorder_->keymapHas(peer::keysymForCodePoint(U'ж')));
  injector_.reset();
  ASSERT_TRUE(recorder_->reloadKeymap());
  EXPECT_FALSE(recorder_->keymapHas(peer::keysymForCodePoint(U'ж')));
}

// More foreign characters than spare keycodes: the bindings used longest
// ago are reused, each character still arrives.
TEST_F(InputInjectorTest, SpareKeycodesAreReusedOldestFirst) {
  recorder_->reloadOnEveryKey();
  const std::u32string text = U"абвгдеёжзийклмн";
  std::string expected;
  for (char32_t c : text) {
    typeText(std::u32string(1, c));
    expected += utf8(std::u32string(1, c));
    ASSERT_TRUE(recorder_->waitForText(expected));
    ASSERT_EQ(recorder_->text(), expected);
  }
  // Those still bound are all different keys.
  std::vector<uint8_t> keycodes;
  for (const auto& event : recorder_->events()) {
    if (event.type == XCB_KEY_PRESS) keycodes.push_back(event.detail);
  }
  std::sort(keycodes.begin(), keycodes.end());
  keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
  EXPECT_LT(keycodes.size(), text.size());
  EXPECT_GT(keycodes.size(), 1u);
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOfHeldKeysAndButtons) {
  ASSERT_TRUE(injector_->key(peer::keysym::kShiftL, true));
  // Upper case, so the held Shift stays down (a lower-case x would lift it).
  ASSERT_TRUE(injector_->key('X', true));
  injector_->setButtons(1 | 4);
  std::vector<InputRecorder::Event> down = recorder_->waitForEvents(4, {XCB_KEY_PRESS, XCB_BUTTON_PRESS});
  ASSERT_EQ(down.size(), 4u);
  const uint8_t shiftKeycode = down[0].detail;
  const uint8_t xKeycode = down[1].detail;

  injector_->releaseAll();
  std::vector<InputRecorder::Event> up = recorder_->waitForEvents(4, {XCB_KEY_RELEASE, XCB_BUTTON_RELEASE});
  ASSERT_EQ(up.size(), 4u);
  std::vector<std::pair<uint8_t, uint8_t>> released;
  for (const auto& event : up) released.emplace_back(event.type, event.detail);
  std::sort(released.begin(), released.end());
  std::vector<std::pair<uint8_t, uint8_t>> expected = {
      {XCB_KEY_RELEASE, shiftKeycode}, {XCB_KEY_RELEASE, xKeycode}, {XCB_BUTTON_RELEASE, 1}, {XCB_BUTTON_RELEASE, 3}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(released, expected);

  // The peer's own releases that follow find nothing held: nothing is sent.
  EXPECT_TRUE(injector_->key(peer::keysym::kShiftL, false));
  injector_->setButtons(0);
  injector_->moveMouse(5, 5);
  recorder_->waitForEvents(1, {XCB_MOTION_NOTIFY});
  size_t releases = 0;
  for (const auto& event : recorder_->events()) {
    releases += event.type == XCB_KEY_RELEASE || event.type == XCB_BUTTON_RELEASE;
  }
  EXPECT_EQ(releases, 4u);
}

// Whether the server repeats |keycode| by itself while it is held.
bool serverRepeats(xcb_connection_t* connection, uint8_t keycode) {
  xcb_get_keyboard_control_reply_t* control =
      xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
  if (!control) return false;
  const bool repeats = (control->auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  free(control);
  return repeats;
}

TEST_F(InputInjectorTest, AHeldKeyIsNotRepeatedByTheServerAndItsReleaseMatchesEitherCase) {
  ASSERT_TRUE(injector_->key('a', true));
  std::vector<InputRecorder::Event> keys = recorder_->waitForEvents(1, {XCB_KEY_PRESS});
  ASSERT_EQ(keys.size(), 1u);
  const uint8_t keycode = keys[0].detail;
  // The peer sends its own repeats; the server's would add letters.
  display_->sync();  // the injector's requests are all in
  EXPECT_FALSE(serverRepeats(recorder_->connection(), keycode));

  ASSERT_TRUE(injector_->key(peer::keysym::kShiftL, true));
  ASSERT_TRUE(injector_->key('A', false));
  ASSERT_TRUE(injector_->key(peer::keysym::kShiftL, false));
  keys = recorder_->waitForEvents(4, {XCB_KEY_PRESS, XCB_KEY_RELEASE});
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[2].type, XCB_KEY_RELEASE);
  EXPECT_EQ(keys[2].detail, keycode);
  display_->sync();
  EXPECT_TRUE(serverRepeats(recorder_->connection(), keycode));
}

TEST_F(InputInjectorTest, ImplausibleKeysymsAreDropped) {
  for (uint32_t keysym : {0u, 0xffffffffu, 0x20000000u, 0xffffffu, 0x01000000u + 0xd800u, 0x01110000u, 0x1fu}) {
    EXPECT_FALSE(injector_->key(keysym, true)) << std::hex << keysym;
    EXPECT_FALSE(injector_->key(keysym, false)) << std::hex << keysym;
  }
  // Still typing afterwards, and nothing of the above arrived.
  typeText(U"ok");
  ASSERT_TRUE(recorder_->waitForText("ok"));
  EXPECT_EQ(recorder_->text(), "ok");
}

// The peers' rule for characters agrees with xkbcommon's everywhere: the
// same keysym, or (where xkbcommon knows a legacy keysym) one typing the
// same character; and nothing where xkbcommon has nothing.
TEST(KeyCode, CharactersMapLikeXkbcommon) {
  for (char32_t c = 0; c <= 0x110000; ++c) {
    const uint32_t ours = peer::keysymForCodePoint(c);
    const uint32_t theirs = xkb_utf32_to_keysym(static_cast<uint32_t>(c));
    if (ours == theirs) continue;
    if (ours == 0) {
      // Controls, surrogates and non-characters, which xkbcommon passes on
      // as Unicode keysyms no key carries.
      const uint32_t u = static_cast<uint32_t>(c);
      ASSERT_TRUE(u < 0x100 || (u >= 0xd800 && u <= 0xdfff) || (u >= 0xfdd0 && u <= 0xfdef) || (u & 0xfffe) == 0xfffe ||
                  u > 0x10ffff)
          << std::hex << u;
      continue;
    }
    ASSERT_TRUE(peer::isPlausibleKeysym(ours)) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(ours, peer::keysym::kUnicodeOffset + static_cast<uint32_t>(c));
    ASSERT_EQ(xkb_keysym_to_utf32(theirs), static_cast<uint32_t>(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(KeyCode, PlausibleKeysyms) {
  struct Case {
    uint32_t keysym;
    bool plausible;
  };
  const Case cases[] = {
      {0, false},          {0x1f, false},       {'a', true},         {0x7f, false},       {0xe4, true},
      {0x20ac, true},      {0x6d6, true},       {0xff0d, true},      {0xffe1, true},      {0xffffff, false},
      {0x01000100, true},  {0x010000e4, false}, {0x0100d800, false}, {0x0100fffe, false}, {0x0110ffff, false},
      {0x0110fffd, true},  {0x01110000, false}, {0x0fffffff, false}, {0x1008ff12, true},  {0x1fffffff, true},
      {0x20000000, false}, {0xffffffff, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer::isPlausibleKeysym(c.keysym), c.plausible) << std::hex << c.keysym;
  }
  static_assert(peer::keysymForCodePoint(U'a') == 'a');
  static_assert(peer::keysymForCodePoint(U'\r') == peer::keysym::kReturn);
  static_assert(peer::keysymForCodePoint(U'ж') == 0x01000436);
  static_assert(peer::keysymForCodePoint(0xd800) == 0);
}

}  // namespace
}  // namespace desktop
