// One connection to the X server of the user's session, with the extensions
// the desktop agent needs: MIT-SHM (capture), DAMAGE (what changed), XFIXES
// (cursor image, clipboard owner changes), RandR (monitors), XTEST (input)
// and XKB (the live keymap). Each part of the agent (capturer, cursor,
// input, clipboard) borrows the connection and takes the events meant for
// it from dispatch().
//
// Thread: the agent's main thread; every call on it (xcb itself is
// thread-safe, but the parts keep state). Owner: the agent (a test); the
// parts borrow it and must go first.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

class X11Display {
 public:
  // What a part does with an event: true when the event was its own.
  using EventHandler = std::function<bool(const xcb_generic_event_t* event)>;

  // Connects to |name| (null: $DISPLAY). Null, with |*error| saying why,
  // when there is no X server there or it lacks MIT-SHM, DAMAGE, XFIXES or
  // XTEST (RandR and XKB are optional: one screen, no keymap changes).
  static std::unique_ptr<X11Display> open(const char* name, std::string* error);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  // The file descriptor to wait on for events.
  int fd() const;
  // False once the server went away (a lost display ends the agent).
  bool alive() const;

  // The first event number of each extension (its events are base + kind).
  uint8_t damageEventBase() const { return damageEventBase_; }
  uint8_t xfixesEventBase() const { return xfixesEventBase_; }
  uint8_t randrEventBase() const { return randrEventBase_; }
  // XKB events all share this one number (xkbType tells them apart).
  uint8_t xkbEventBase() const { return xkbEventBase_; }
  bool hasRandr() const { return randrEventBase_ != 0; }
  bool hasXkb() const { return xkbEventBase_ != 0; }

  // Parts register for the events they want; dispatch() offers each queued
  // event to the handlers in registration order until one takes it. The
  // returned id unregisters.
  int addEventHandler(EventHandler handler);
  void removeEventHandler(int id);
  // Reads and dispatches every event queued; returns how many there were.
  int dispatch();

  // Round trip: every request sent so far has been handled by the server.
  void sync();

  // Adds |mask| (XCB_EVENT_MASK_...) to the events this connection takes
  // from the root window. X keeps one mask per client and window, so the
  // parts ask here and the display selects the union of their masks.
  void selectRootEvents(uint32_t mask);
  // The same for RandR's events on the root (XCB_RANDR_NOTIFY_MASK_...);
  // nothing without RandR.
  void selectRandrEvents(uint16_t mask);

 private:
  X11Display(xcb_connection_t* connection, xcb_screen_t* screen);

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  uint8_t damageEventBase_ = 0;
  uint8_t xfixesEventBase_ = 0;
  uint8_t randrEventBase_ = 0;
  uint8_t xkbEventBase_ = 0;
  uint32_t rootEventMask_ = 0;
  uint16_t randrEventMask_ = 0;
  int nextHandlerId_ = 1;
  std::vector<std::pair<int, EventHandler>> handlers_;
};

}  // namespace desktop
