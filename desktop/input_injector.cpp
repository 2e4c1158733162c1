#include "desktop/input_injector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

// xcb's XKB header names a member `explicit`, which C++ reserves; spelling it
// differently while the header is read is how C++ users of xcb-xkb (Qt among
// them) include it. Only the event selection and the state query need it.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/logging.h"
#include "peer/key_code.h"

namespace desktop {
namespace {

// Spare keycodes kept bound to symbols the layout lacks. Enough for a burst
// of different foreign characters before the oldest binding is reused.
constexpr size_t kSpareKeys = 8;

// proto::MouseEvent::ButtonMask.
constexpr uint32_t kLeftButton = 1;
constexpr uint32_t kMiddleButton = 2;
constexpr uint32_t kRightButton = 4;
constexpr uint32_t kWheelUp = 8;
constexpr uint32_t kWheelDown = 16;
constexpr uint32_t kKnownButtons = kLeftButton | kMiddleButton | kRightButton | kWheelUp | kWheelDown;

enum LogKind {
  kImplausibleKeysym = 1,
  kNoKey = 2,
  kNoSpare = 4,
  kUnknownButtons = 8,
  kKeymapUnreadable = 16,
};

// The character a keysym types, or 0: Unicode keysyms carry it, the others
// (Latin-1, legacy Cyrillic, EuroSign...) xkbcommon knows.
uint32_t codePointOf(uint32_t keysym) {
  uint32_t codePoint = xkb_keysym_to_utf32(keysym);
  // Controls (Return, Tab, keypad Enter) are matched by keysym only.
  return codePoint >= 0x20 && codePoint != 0x7f ? codePoint : 0;
}

struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

}  // namespace

std::unique_ptr<InputInjector> InputInjector::create(X11Display* display, std::string* error) {
  if (!display->hasXkb()) {
    *error = "the X server lacks XKB; keys cannot be typed";
    return nullptr;
  }
  std::unique_ptr<InputInjector> injector(new InputInjector(display));
  injector->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!injector->context_) {
    *error = "cannot make an xkbcommon context";
    return nullptr;
  }
  xcb_connection_t* connection = display->connection();
  injector->deviceId_ = xkb_x11_get_core_keyboard_device_id(connection);
  if (injector->deviceId_ < 0) {
    *error = "the X server names no core keyboard";
    return nullptr;
  }
  if (!injector->readKeymap(error)) return nullptr;

  // A new keyboard (setxkbmap) or a changed mapping makes the keymap stale.
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const uint16_t newKeyboardDetails =
      XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
  const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                            XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                            XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details = {};
  details.affectNewKeyboard = newKeyboardDetails;
  details.newKeyboardDetails = newKeyboardDetails;
  xcb_generic_error_t* selectError = xcb_request_check(
      connection, xcb_xkb_select_events_aux_checked(connection, static_cast<xcb_xkb_device_spec_t>(injector->deviceId_),
                                                    events, 0, 0, mapParts, mapParts, &details));
  if (selectError) {
    free(selectError);
    *error = "cannot select XKB keymap events";
    return nullptr;
  }
  uint8_t xkbEventBase = display->xkbEventBase();
  InputInjector* self = injector.get();
  injector->handlerId_ = display->addEventHandler([self, xkbEventBase](const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != xkbEventBase) return false;
    return self->onEvent(event);
  });

  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, display->root()), nullptr);
  if (!geometry) {
    *error = "cannot read the root window's size";
    return nullptr;
  }
  injector->rootWidth_ = geometry->width;
  injector->rootHeight_ = geometry->height;
  free(geometry);
  return injector;
}

InputInjector::InputInjector(X11Display* display) : display_(display) {}

InputInjector::~InputInjector() {
  if (keymap_) {
    releaseAll();
    restoreSpares();
    xcb_flush(display_->connection());
  }
  if (handlerId_) display_->removeEventHandler(handlerId_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

bool InputInjector::onEvent(const xcb_generic_event_t* event) {
  // All XKB events share one number; the second byte says which.
  const auto* any = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
  if (any->xkbType != XCB_XKB_NEW_KEYBOARD_NOTIFY && any->xkbType != XCB_XKB_MAP_NOTIFY) return false;
  if (any->deviceID != deviceId_ && any->xkbType == XCB_XKB_MAP_NOTIFY) return false;
  // Read lazily: one setxkbmap sends several of these.
  keymapStale_ = true;
  ++keymapChanges_;
  return true;
}

bool InputInjector::readKeymap(std::string* error) {
  xcb_connection_t* connection = display_->connection();
  if (xkb_x11_get_core_keyboard_device_id(connection) >= 0) {
    deviceId_ = xkb_x11_get_core_keyboard_device_id(connection);
  }
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection, deviceId_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    *error = "cannot read the keyboard's keymap";
    return false;
  }
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  keymapStale_ = false;

  byKeysym_.clear();
  byCodePoint_.clear();
  std::vector<xkb_keycode_t> empty;
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= xkb_keymap_max_keycode(keymap); ++keycode) {
    // Core requests carry 8-bit keycodes.
    if (keycode < 8 || keycode > 255) continue;
    bool hasSymbols = false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &syms);
        for (int i = 0; i < count; ++i) {
          if (syms[i] == XKB_KEY_NoSymbol) continue;
          hasSymbols = true;
          byKeysym_[syms[i]].push_back({keycode, layout, level});
          if (uint32_t codePoint = codePointOf(syms[i])) byCodePoint_[codePoint].push_back({keycode, layout, level});
        }
      }
    }
    if (!hasSymbols) empty.push_back(keycode);
  }

  // Bindings of ours survive a mapping change of ours; a new keyboard drops
  // them (the key then has other symbols, or none again).
  std::vector<SpareKey> spares;
  for (const SpareKey& spare : spares_) {
    if (!spare.keysym) continue;
    auto it = byKeysym_.find(spare.keysym);
    if (it == byKeysym_.end()) continue;
    if (std::any_of(it->second.begin(), it->second.end(),
                    [&](const Slot& slot) { return slot.keycode == spare.keycode; })) {
      spares.push_back(spare);
    }
  }
  // The highest empty keycodes: no keyboard sends those.
  for (auto it = empty.rbegin(); it != empty.rend() && spares.size() < kSpareKeys; ++it) {
    spares.push_back({*it, 0, 0});
  }
  spares_ = std::move(spares);

  // The keys that give Shift and AltGr: the first with the symbol alone at
  // its first level.
  auto modifierKey = [this](uint32_t keysym) -> xkb_keycode_t {
    auto it = byKeysym_.find(keysym);
    if (it == byKeysym_.end()) return 0;
    for (const Slot& slot : it->second) {
      if (slot.level == 0) return slot.keycode;
    }
    return 0;
  };
  shiftKey_ = modifierKey(XKB_KEY_Shift_L);
  if (!shiftKey_) shiftKey_ = modifierKey(XKB_KEY_Shift_R);
  level3Key_ = modifierKey(XKB_KEY_ISO_Level3_Shift);
  shiftMods_ = shiftKey_ ? modsOfKey(shiftKey_) : 0;
  level3Mods_ = level3Key_ ? modsOfKey(level3Key_) : 0;
  return true;
}

xkb_mod_mask_t InputInjector::modsOfKey(xkb_keycode_t keycode) const {
  StatePtr state(xkb_state_new(keymap_));
  if (!state) return 0;
  xkb_state_update_key(state.get(), keycode, XKB_KEY_DOWN);
  return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
}

void InputInjector::moveMouse(int rootX, int rootY) {
  // Outside the size we know: the screen may have grown since.
  if (rootX >= rootWidth_ || rootY >= rootHeight_) {
    xcb_connection_t* connection = display_->connection();
    if (xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, display_->root()), nullptr)) {
      rootWidth_ = geometry->width;
      rootHeight_ = geometry->height;
      free(geometry);
    }
  }
  const int x = std::clamp(rootX, 0, std::max(rootWidth_ - 1, 0));
  const int y = std::clamp(rootY, 0, std::max(rootHeight_ - 1, 0));
  // Detail 0: absolute position on the root given.
  xcb_test_fake_input(display_->connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, display_->root(),
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  xcb_flush(display_->connection());
}

void InputInjector::fakeButton(uint8_t button, bool pressed) {
  xcb_test_fake_input(display_->connection(), pressed ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
}

void InputInjector::setButtons(uint32_t mask) {
  if (mask & ~kKnownButtons) logOnce(kUnknownButtons, "mouse button bits beyond left/middle/right/wheel ignored");
  static constexpr std::array<std::pair<uint32_t, uint8_t>, 3> kHeld = {
      {{kLeftButton, 1}, {kMiddleButton, 2}, {kRightButton, 3}}};
  for (const auto& [bit, button] : kHeld) {
    if ((mask & bit) != (buttons_ & bit)) fakeButton(button, (mask & bit) != 0);
  }
  buttons_ = mask & (kLeftButton | kMiddleButton | kRightButton);
  // A wheel step is a click of button 4 (away from the user) or 5.
  if (mask & kWheelUp) {
    fakeButton(4, true);
    fakeButton(4, false);
  }
  if (mask & kWheelDown) {
    fakeButton(5, true);
    fakeButton(5, false);
  }
  xcb_flush(display_->connection());
}

void InputInjector::fakeKey(xkb_keycode_t keycode, bool pressed) {
  xcb_test_fake_input(display_->connection(), pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<uint8_t>(keycode),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

bool InputInjector::loadServerState(xkb_state* state) {
  xcb_connection_t* connection = display_->connection();
  xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(
      connection, xcb_xkb_get_state(connection, static_cast<xcb_xkb_device_spec_t>(deviceId_)), nullptr);
  if (!reply) return false;
  xkb_state_update_mask(state, reply->baseMods, reply->latchedMods, reply->lockedMods,
                        static_cast<xkb_layout_index_t>(reply->baseGroup),
                        static_cast<xkb_layout_index_t>(reply->latchedGroup), reply->lockedGroup);
  free(reply);
  return true;
}

bool InputInjector::findKey(uint32_t keysym, xkb_state* state, xkb_keycode_t* keycode) {
  // The symbol itself first; then any symbol typing the same character
  // (U+20AC on a key with EuroSign), lowest level first.
  std::vector<Slot> candidates;
  if (auto it = byKeysym_.find(keysym); it != byKeysym_.end()) candidates = it->second;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Slot& a, const Slot& b) { return a.level < b.level; });
  if (uint32_t codePoint = codePointOf(keysym)) {
    if (auto it = byCodePoint_.find(codePoint); it != byCodePoint_.end()) {
      std::vector<Slot> more = it->second;
      std::stable_sort(more.begin(), more.end(), [](const Slot& a, const Slot& b) { return a.level < b.level; });
      candidates.insert(candidates.end(), more.begin(), more.end());
    }
  }
  for (const Slot& slot : candidates) {
    // Only the layout active now: switching layouts behind the user's back
    // would change what their own keyboard types.
    if (xkb_state_key_get_layout(state, slot.keycode) != slot.layout) continue;
    if (pressWithLevel(slot.keycode, keysym, state)) {
      *keycode = slot.keycode;
      return true;
    }
  }
  return false;
}

bool InputInjector::pressWithLevel(xkb_keycode_t keycode, uint32_t keysym, xkb_state* state) {
  const uint32_t codePoint = codePointOf(keysym);
  const xkb_mod_mask_t base = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
  const xkb_mod_mask_t latched = xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED);
  const xkb_mod_mask_t locked = xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED);
  const xkb_layout_index_t baseLayout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_DEPRESSED);
  const xkb_layout_index_t latchedLayout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_LATCHED);
  const xkb_layout_index_t lockedLayout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_LOCKED);
  const xkb_mod_mask_t controllable = shiftMods_ | level3Mods_;
  const xkb_mod_mask_t now = base & controllable;

  // Whether the key yields the symbol with |mods| held (the locks as they are).
  StatePtr trial(xkb_state_new(keymap_));
  if (!trial) return false;
  auto yields = [&](xkb_mod_mask_t mods) {
    xkb_state_update_mask(trial.get(), (base & ~controllable) | mods, latched, locked, baseLayout, latchedLayout,
                          lockedLayout);
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_state_key_get_syms(trial.get(), keycode, &syms);
    for (int i = 0; i < count; ++i) {
      if (syms[i] == keysym || (codePoint && codePointOf(syms[i]) == codePoint)) return true;
    }
    return false;
  };
  // The modifiers as they are first, then with the fewest keys changed.
  std::vector<xkb_mod_mask_t> tries = {now, 0};
  if (shiftKey_) tries.push_back(shiftMods_);
  if (level3Key_) tries.push_back(level3Mods_);
  if (shiftKey_ && level3Key_) tries.push_back(shiftMods_ | level3Mods_);
  const xkb_mod_mask_t* chosen = nullptr;
  for (const xkb_mod_mask_t& mods : tries) {
    if (yields(mods)) {
      chosen = &mods;
      break;
    }
  }
  if (!chosen) return false;

  const xkb_mod_mask_t add = *chosen & ~now;
  const xkb_mod_mask_t lift = now & ~*chosen;
  // Lift our own held keys that give a modifier in the way (a peer holding
  // Shift while typing a character its layout puts on AltGr here).
  std::vector<xkb_keycode_t> lifted;
  if (lift) {
    for (const auto& [heldSym, heldCode] : heldKeys_) {
      if (heldCode != keycode && (modsOfKey(heldCode) & lift) &&
          std::find(lifted.begin(), lifted.end(), heldCode) == lifted.end()) {
        fakeKey(heldCode, false);
        lifted.push_back(heldCode);
      }
    }
  }
  std::vector<xkb_keycode_t> added;
  if (add & shiftMods_) added.push_back(shiftKey_);
  if (add & level3Mods_) added.push_back(level3Key_);
  for (xkb_keycode_t modifier : added) fakeKey(modifier, true);
  fakeKey(keycode, true);
  for (auto it = added.rbegin(); it != added.rend(); ++it) fakeKey(*it, false);
  for (xkb_keycode_t modifier : lifted) fakeKey(modifier, true);
  return true;
}

bool InputInjector::key(uint32_t keysym, bool pressed) {
  if (!peer::isPlausibleKeysym(keysym)) {
    logOnce(kImplausibleKeysym, "key events with implausible keysyms dropped (first: " + std::to_string(keysym) + ")");
    return false;
  }
  xcb_connection_t* connection = display_->connection();
  if (!pressed) {
    auto it = heldKeys_.find(keysym);
    // A peer that pressed 'a' and lets go of 'A' (Shift came down between)
    // still means that key.
    if (it == heldKeys_.end()) it = heldKeys_.find(xkb_keysym_to_lower(keysym));
    if (it == heldKeys_.end()) it = heldKeys_.find(xkb_keysym_to_upper(keysym));
    if (it == heldKeys_.end()) return true;  // released already (releaseAll)
    const xkb_keycode_t keycode = it->second;
    fakeKey(keycode, false);
    heldKeys_.erase(it);
    restoreServerRepeat(keycode);
    xcb_flush(connection);
    return true;
  }

  std::string error;
  if (keymapStale_ && !readKeymap(&error)) {
    logOnce(kKeymapUnreadable, error);
    return false;
  }
  StatePtr state(xkb_state_new(keymap_));
  if (!state || !loadServerState(state.get())) return false;

  xkb_keycode_t keycode = 0;
  auto held = heldKeys_.find(keysym);
  // A repeated press goes to the same key.
  if (held != heldKeys_.end() && pressWithLevel(held->second, keysym, state.get())) {
    keycode = held->second;
  } else if (!findKey(keysym, state.get(), &keycode)) {
    if (!bindSpare(keysym)) return false;
    if (!readKeymap(&error)) {
      logOnce(kKeymapUnreadable, error);
      return false;
    }
    state.reset(xkb_state_new(keymap_));
    if (!state || !loadServerState(state.get()) || !findKey(keysym, state.get(), &keycode)) {
      logOnce(kNoKey, "no key could be had for keysym " + std::to_string(keysym) + "; such keys are dropped");
      return false;
    }
  }
  if (held == heldKeys_.end()) stopServerRepeat(keycode);
  heldKeys_[keysym] = keycode;
  xcb_flush(connection);
  return true;
}

void InputInjector::stopServerRepeat(xkb_keycode_t keycode) {
  if (std::find(repeatOff_.begin(), repeatOff_.end(), keycode) != repeatOff_.end()) return;
  xcb_connection_t* connection = display_->connection();
  xcb_get_keyboard_control_reply_t* control =
      xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
  if (!control) return;
  // Modifiers and keys the user set not to repeat are left alone.
  const bool repeats = (control->auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  free(control);
  if (!repeats) return;
  const uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_OFF};
  xcb_change_keyboard_control(connection, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
  repeatOff_.push_back(keycode);
}

void InputInjector::restoreServerRepeat(xkb_keycode_t keycode) {
  // Another held keysym may still be on the same key.
  for (const auto& entry : heldKeys_) {
    if (entry.second == keycode) return;
  }
  auto it = std::find(repeatOff_.begin(), repeatOff_.end(), keycode);
  if (it == repeatOff_.end()) return;
  repeatOff_.erase(it);
  const uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_ON};
  xcb_change_keyboard_control(display_->connection(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
}

bool InputInjector::bindSpare(uint32_t keysym) {
  // A free spare, else the one used longest ago that is not held down.
  SpareKey* pick = nullptr;
  for (SpareKey& spare : spares_) {
    const bool isHeld = std::any_of(heldKeys_.begin(), heldKeys_.end(),
                                    [&](const auto& entry) { return entry.second == spare.keycode; });
    if (isHeld) continue;
    if (!spare.keysym) {
      pick = &spare;
      break;
    }
    if (!pick || spare.lastUse < pick->lastUse) pick = &spare;
  }
  if (!pick) {
    logOnce(kNoSpare, "no spare keycode for a symbol the layout lacks; such keys are dropped");
    return false;
  }
  pick->keysym = keysym;
  pick->lastUse = ++useCounter_;
  // The symbol at both core levels, so Shift held does not change it.
  const std::array<xcb_keysym_t, 2> syms = {keysym, keysym};
  xcb_change_keyboard_mapping(display_->connection(), 1, static_cast<xcb_keycode_t>(pick->keycode), 2, syms.data());
  return true;
}

void InputInjector::restoreSpares() {
  const std::array<xcb_keysym_t, 2> none = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
  for (SpareKey& spare : spares_) {
    if (!spare.keysym) continue;
    xcb_change_keyboard_mapping(display_->connection(), 1, static_cast<xcb_keycode_t>(spare.keycode), 2, none.data());
    spare.keysym = 0;
  }
}

void InputInjector::releaseAll() {
  for (const auto& [keysym, keycode] : heldKeys_) fakeKey(keycode, false);
  heldKeys_.clear();
  for (xkb_keycode_t keycode : std::vector<xkb_keycode_t>(repeatOff_)) restoreServerRepeat(keycode);
  static constexpr std::array<std::pair<uint32_t, uint8_t>, 3> kHeld = {
      {{kLeftButton, 1}, {kMiddleButton, 2}, {kRightButton, 3}}};
  for (const auto& [bit, button] : kHeld) {
    if (buttons_ & bit) fakeButton(button, false);
  }
  buttons_ = 0;
  xcb_flush(display_->connection());
}

void InputInjector::logOnce(int kind, const std::string& text) {
  if (loggedKinds_ & static_cast<uint32_t>(kind)) return;
  loggedKinds_ |= static_cast<uint32_t>(kind);
  LOG(WARNING) << "input: " << text;
}

}  // namespace desktop
