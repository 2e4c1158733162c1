/*
 * Connects to the given X display, then open() creates an input-only, override-redirect window
 * over the root of the first screen, waits until it is mapped, gives it the focus and copies the
 * core keyboard mapping. poll() drains the events queued on the connection: button presses become
 * Press records and key presses become characters looked up in the copied mapping. open() has to
 * succeed before poll() sees any input, and the destructor closes the connection.
 */
#include "tests/viewer/core/x_input_recorder.h"

#include <cstdlib>

#include "tests/support/wait_until.h"

namespace test {

// xcb_connect returns a connection object even when it fails; open() checks its error state.
XInputRecorder::XInputRecorder(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}

XInputRecorder::~XInputRecorder() { xcb_disconnect(c_); }

bool XInputRecorder::open(int width, int height) {
  if (xcb_connection_has_error(c_)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  window_ = xcb_generate_id(c_);
  // The values follow the bit order of the value mask: override-redirect on, so no window manager
  // handles the window, then the events to report.
  const uint32_t values[] = {1,
                             XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c_, 0, window_, screen->root, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                    values);
  xcb_map_window(c_, window_);
  xcb_flush(c_);
  bool mapped = false;
  // Every event read while waiting is discarded, not only the map notification; open() returns
  // false if the window is not mapped in time.
  if (!waitUntil([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
          // Masking with 0x7f clears the bit that marks events sent with SendEvent.
          mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
          free(event);
        }
        return mapped;
      })) {
    return false;
  }
  // The focus is set only after mapping, since X refuses focus to a window that is not viewable.
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  const xcb_setup_t* setup = xcb_get_setup(c_);
  minKeycode_ = setup->min_keycode;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
  if (!mapping) return false;
  perKeycode_ = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  // The copy holds perKeycode_ keysyms for each keycode, from the minimum keycode up; poll()
  // indexes into it.
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
  free(mapping);
  // Round trip: the focus is set before the test goes on.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  return true;
}

void XInputRecorder::poll() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS) {
      const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
      // Root coordinates are kept, so each press gives a place on the whole screen.
      presses_.push_back({press->detail, press->root_x, press->root_y});
    } else if (type == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      const bool shifted = (key->state & XCB_MOD_MASK_SHIFT) != 0;
      // Column 0 holds the unshifted keysym and column 1 the shifted one. With minimum keycode 8
      // and 7 keysyms per keycode, keycode 38 with Shift reads index (38-8)*7+1=211. Caps Lock and
      // other modifiers are not considered.
      const std::size_t at = static_cast<std::size_t>(key->detail - minKeycode_) * perKeycode_ + (shifted ? 1 : 0);
      if (at < keysyms_.size() && keysyms_[at] >= 0x20 && keysyms_[at] <= 0x7e) {
        typed_ += static_cast<char>(keysyms_[at]);
      }
    }
    free(event);
  }
}

}  // namespace test
