// Puts a controlling peer's mouse and keyboard into the X session with XTEST,
// as if the local devices had moved.
//
// Keys arrive as keysyms (peer/key_code.h) and are typed through the live XKB
// keymap: the injector finds a key that carries the symbol in the active
// layout, holds or lifts Shift / AltGr as that key's level needs and puts
// them back at once. A symbol the layout lacks is bound for a while to a
// spare keycode (one without symbols); a few such bindings are kept, reused
// oldest first, because applications translate a key press with the mapping
// they fetch after the change, which may be later than the key's release.
// The keymap is read again when XKB reports a new keyboard or mapping
// (setxkbmap, a layout switch in the desktop's settings); the report comes
// through the X11Display's dispatch(), which the agent's loop calls.
//
// Thread: the desktop agent's main thread (the X11Display's). Owner: the
// agent; it borrows the X11Display, which must outlive it. Destruction
// releases whatever is still held and gives the spare keycodes back.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/x11_display.h"

namespace desktop {

class InputInjector {
 public:
  // Null with |*error| when the keyboard's keymap cannot be read (no XKB).
  static std::unique_ptr<InputInjector> create(X11Display* display, std::string* error);
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Absolute position in root coordinates (the caller maps from the peer's
  // view); clamped to the root window.
  void moveMouse(int rootX, int rootY);
  // |mask|: proto::MouseEvent::ButtonMask bits. Left, middle and right are
  // pressed or released where they differ from the last mask; each wheel bit
  // set is one click (button 4 up, 5 down). Unknown bits are ignored.
  void setButtons(uint32_t mask);
  // Presses or releases the key for |keysym|. False when it was dropped (not
  // a plausible keysym, or no key could be had for it).
  bool key(uint32_t keysym, bool pressed);
  // Releases every key and button still held through this injector (a
  // session that ends mid-drag or with a modifier down leaves none stuck).
  void releaseAll();

  // How many keymap changes XKB has reported (they are read on the next key;
  // tests wait on this after changing the layout).
  uint64_t keymapChanges() const { return keymapChanges_; }

 private:
  struct Slot {
    xkb_keycode_t keycode;
    xkb_layout_index_t layout;
    xkb_level_index_t level;
  };
  struct SpareKey {
    xkb_keycode_t keycode;
    uint32_t keysym = 0;  // bound to this now; 0: free
    uint64_t lastUse = 0;
  };

  explicit InputInjector(X11Display* display);
  bool readKeymap(std::string* error);
  bool onEvent(const xcb_generic_event_t* event);
  void fakeKey(xkb_keycode_t keycode, bool pressed);
  void fakeButton(uint8_t button, bool pressed);
  // The server's keyboard state now, into |state|.
  bool loadServerState(xkb_state* state);
  // Presses |keycode| so that it yields |keysym|; false when no modifier
  // combination makes it do so.
  bool pressWithLevel(xkb_keycode_t keycode, uint32_t keysym, xkb_state* state);
  // A key in the active layout that yields |keysym| at some level.
  bool findKey(uint32_t keysym, xkb_state* state, xkb_keycode_t* keycode);
  // The peer repeats a held key itself: the server's own repeat of a key we
  // hold is off until its release (else latency turns into extra letters).
  void stopServerRepeat(xkb_keycode_t keycode);
  void restoreServerRepeat(xkb_keycode_t keycode);
  bool bindSpare(uint32_t keysym);
  void restoreSpares();
  xkb_mod_mask_t modsOfKey(xkb_keycode_t keycode) const;
  void logOnce(int kind, const std::string& text);

  X11Display* display_;
  int handlerId_ = 0;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  int32_t deviceId_ = -1;
  bool keymapStale_ = false;
  uint64_t keymapChanges_ = 0;
  // Every symbol of the keymap (and the code point it types) -> the keys
  // carrying it.
  std::unordered_map<uint32_t, std::vector<Slot>> byKeysym_;
  std::unordered_map<uint32_t, std::vector<Slot>> byCodePoint_;
  xkb_keycode_t shiftKey_ = 0;
  xkb_keycode_t level3Key_ = 0;
  xkb_mod_mask_t shiftMods_ = 0;
  xkb_mod_mask_t level3Mods_ = 0;
  std::vector<SpareKey> spares_;
  uint64_t useCounter_ = 0;
  // Keys pressed through key() and not released yet: keysym -> keycode.
  std::map<uint32_t, xkb_keycode_t> heldKeys_;
  // Keys whose server repeat we turned off.
  std::vector<xkb_keycode_t> repeatOff_;
  uint32_t buttons_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  uint32_t loggedKinds_ = 0;
};

}  // namespace desktop
